"""A real HTTP proxy for end-to-end tests: Debian's tinyproxy on 127.0.0.1 with a port
picked here (another when a test beside it took that one first), its log in a file the test reads, stopped when the test leaves it and after
a bounded lifetime at the latest.
"""
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path


def free_port():
    """A loopback port nothing listens on (at the time it is asked)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class TinyProxy:
    def __init__(self, lifetime=300.0):
        self.folder = Path(tempfile.mkdtemp(prefix="corva-proxy-"))
        self.port = free_port()
        self.log_path = self.folder / "tinyproxy.log"
        self.config = self.folder / "tinyproxy.conf"
        self.lifetime = lifetime
        self._process = None
        self._timer = None

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def __enter__(self):
        # The port was free when picked; a test running beside this one may take it first, and
        # tinyproxy then ends at once: it starts again on another port.
        for _ in range(3):
            if self._start():
                return self
            self.stop_process()
            self.port = free_port()
        self.stop()
        raise RuntimeError("tinyproxy did not start")

    def _start(self):
        """Whether tinyproxy, started with a config for self.port, says it listens there."""
        self.log_path.unlink(missing_ok=True)
        self.config.write_text(f'Port {self.port}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 20\n'
                               f'LogFile "{self.log_path}"\nLogLevel Info\n')
        self._process = subprocess.Popen(["tinyproxy", "-d", "-c", str(self.config)], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        self._timer = threading.Timer(self.lifetime, self._process.terminate)
        self._timer.daemon = True
        self._timer.start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self._process.poll() is None:
            if self.log_path.exists() and b"Accepting connections" in self.log_path.read_bytes():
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
        """The request lines tinyproxy logged, e.g. "GET http://h/p HTTP/1.1",
        "CONNECT localhost:443 HTTP/1.1"."""
        if not self.log_path.exists():
            return []
        lines = self.log_path.read_text(errors="replace").splitlines()
        return [line.split("): ", 1)[1] for line in lines if "Request (file descriptor" in line and "): " in line]
