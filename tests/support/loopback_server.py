"""Real server programs for end-to-end tests (a proxy, a web server, a cache) on 127.0.0.1:
each started with a configuration for a port picked here (another when a test beside it
took that one first), its files in a folder of its own, stopped when the test leaves it and
after a bounded lifetime at the latest.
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


def accepts_connections(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


class LoopbackServer:
    """A subclass names the program (`command`, which writes its configuration for
    self.port into self.folder) and what it says when it did not start (`start_failure`);
    `ready` is when it takes connections unless it says otherwise."""
    name = "server"
    start_limit = 30.0

    def __init__(self, lifetime=300.0):
        self.folder = Path(tempfile.mkdtemp(prefix=f"corva-{self.name}-"))
        self.port = free_port()
        self.lifetime = lifetime
        self._process = None
        self._timer = None

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def command(self):
        raise NotImplementedError

    def ready(self):
        return accepts_connections(self.port)

    def start_failure(self):
        return ""

    def __enter__(self):
        for _ in range(3):
            if self._start():
                return self
            self.stop_process()
            self.port = free_port()
        failure = self.start_failure()
        self.stop()
        raise RuntimeError(f"{self.name} did not start{':' if failure else ''}\n{failure}")

    def _start(self):
        self._process = subprocess.Popen(self.command(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._timer = threading.Timer(self.lifetime, self._process.terminate)
        self._timer.daemon = True
        self._timer.start()
        deadline = time.monotonic() + self.start_limit
        while time.monotonic() < deadline and self._process.poll() is None:
            if self.ready():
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
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait(timeout=10)
