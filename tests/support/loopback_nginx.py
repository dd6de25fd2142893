"""A web server for end-to-end tests as sites run one: Debian's nginx on 127.0.0.1 serving
a folder, with the lines a test adds inside its server block and an access log the test
reads; stopped when the test leaves it and after a bounded lifetime at the latest.
"""
import getpass
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from loopback_proxy import free_port


class Nginx:
    def __init__(self, root, server_lines=(), lifetime=300.0):
        self.root = Path(root)
        self.server_lines = list(server_lines)
        self.folder = Path(tempfile.mkdtemp(prefix="corva-nginx-"))
        self.access_log = self.folder / "access.log"
        self.port = None
        self.lifetime = lifetime
        self._process = None
        self._timer = None

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def __enter__(self):
        for _ in range(3):  # a port a test beside this one took first: another one
            self.port = free_port()
            if self._start():
                return self
            self.stop_process()
        errors = (self.folder / "error.log").read_text(errors="replace")[-2000:]
        self.stop()
        raise RuntimeError(f"nginx did not start:\n{errors}")

    def _start(self):
        config = self.folder / "nginx.conf"
        temp = {name: self.folder / name for name in ("body", "proxy", "fastcgi", "uwsgi", "scgi")}
        config.write_text(f"""
daemon off;
user {getpass.getuser()};
worker_processes 1;
pid {self.folder / 'nginx.pid'};
error_log {self.folder / 'error.log'};
events {{ worker_connections 64; }}
http {{
  client_body_temp_path {temp['body']};
  proxy_temp_path {temp['proxy']};
  fastcgi_temp_path {temp['fastcgi']};
  uwsgi_temp_path {temp['uwsgi']};
  scgi_temp_path {temp['scgi']};
  log_format requests '$request_method $uri $status';
  access_log {self.access_log} requests;
  server {{
    listen 127.0.0.1:{self.port};
    root {self.root};
    {chr(10).join(self.server_lines)}
  }}
}}
""")
        self._process = subprocess.Popen(["nginx", "-p", str(self.folder), "-c", str(config)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._timer = threading.Timer(self.lifetime, self._process.terminate)
        self._timer.daemon = True
        self._timer.start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self._process.poll() is None:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return True
            time.sleep(0.05)
        return False

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self.stop_process()
        shutil.rmtree(self.folder, ignore_errors=True)

    def stop_process(self):
        if self._timer:
            self._timer.cancel()
        if self._process and self._process.poll() is None:
            self._process.terminate()
            self._process.wait(timeout=10)

    def requests(self):
        """Each request that reached the server, in order, as "GET /path 200"."""
        if not self.access_log.exists():
            return []
        return self.access_log.read_text(errors="replace").splitlines()
