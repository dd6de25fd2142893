"""A web server for end-to-end tests as sites run one: Debian's nginx on 127.0.0.1 (see
loopback_server.py) serving a folder, with the lines a test adds inside its server block
and an access log the test reads.
"""
import getpass
from pathlib import Path

from loopback_server import LoopbackServer


class Nginx(LoopbackServer):
    name = "nginx"
    start_limit = 10.0

    def __init__(self, root, server_lines=(), lifetime=300.0):
        super().__init__(lifetime)
        self.root = Path(root)
        self.server_lines = list(server_lines)
        self.access_log = self.folder / "access.log"

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def command(self):
        config = self.folder / "nginx.conf"
        temp = "\n".join(f"  {kind}_temp_path {self.folder / kind};"
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        lines = "\n".join(f"    {line}" for line in self.server_lines)
        config.write_text(f"""daemon off;
user {getpass.getuser()};
worker_processes 1;
pid {self.folder / 'nginx.pid'};
error_log {self.folder / 'error.log'};
events {{ worker_connections 64; }}
http {{
{temp}
  log_format requests '$request_method $uri $status';
  access_log {self.access_log} requests;
  server {{
    listen 127.0.0.1:{self.port};
    root {self.root};
{lines}
  }}
}}
""")
        return ["nginx", "-p", str(self.folder), "-c", str(config)]

    def start_failure(self):
        log = self.folder / "error.log"
        return log.read_text(errors="replace")[-2000:] if log.exists() else ""

    def requests(self):
        """Each request that reached the server, in order, as "GET /path 200"."""
        if not self.access_log.exists():
            return []
        return self.access_log.read_text(errors="replace").splitlines()
