"""An office's caching proxy for end-to-end tests: Debian's Squid on 127.0.0.1 with the
refresh rules of the squid.conf Debian installs, a memory cache only, its access log in a
file the test reads; stopped when the test leaves it and after a bounded lifetime at the
latest.
"""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from loopback_proxy import free_port

STOCK_CONFIG = Path("/etc/squid/squid.conf")


def stock_refresh_rules():
    """The refresh_pattern lines of Debian's squid.conf, as an office that kept them has them."""
    return [line for line in STOCK_CONFIG.read_text().splitlines() if line.startswith("refresh_pattern")]


class Squid:
    def __init__(self, lifetime=300.0):
        self.folder = Path(tempfile.mkdtemp(prefix="corva-squid-"))
        os.chmod(self.folder, 0o777)  # Squid started by root works as the proxy account
        self.port = None
        self.access_log = self.folder / "access.log"
        self.lifetime = lifetime
        self._process = None
        self._timer = None

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def __enter__(self):
        # A port taken by a test beside this one before Squid bound it: another port.
        for _ in range(3):
            self.port = free_port()
            if self._start():
                return self
            self.stop_process()
        output = (self.folder / "cache.log").read_text(errors="replace")[-2000:]
        self.stop()
        raise RuntimeError(f"squid did not start:\n{output}")

    def _start(self):
        config = self.folder / "squid.conf"
        config.write_text("\n".join([
            f"http_port 127.0.0.1:{self.port}",
            "http_access allow localhost",
            "http_access deny all",
            "cache_mem 64 MB",
            "maximum_object_size_in_memory 16 MB",
            f"access_log stdio:{self.access_log} squid",
            f"cache_log {self.folder / 'cache.log'}",
            f"pid_filename {self.folder / 'squid.pid'}",
            f"coredump_dir {self.folder}",
            "visible_hostname corva-test-squid",
            "shutdown_lifetime 0 seconds",
            *stock_refresh_rules(),
        ]) + "\n")
        # A service name of its own: Squid names its shared memory after it.
        self._process = subprocess.Popen(["squid", "-N", "-n", f"corva{self.port}", "-f", str(config)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._timer = threading.Timer(self.lifetime, self._process.terminate)
        self._timer.daemon = True
        self._timer.start()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self._process.poll() is None:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return True
            time.sleep(0.1)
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

    def answers(self, url):
        """How Squid answered each request for url, in order: "TCP_MISS/200",
        "TCP_MEM_HIT/200", "TCP_REFRESH_MODIFIED/200", ... The log is written as each
        request ends, so the last one may take a moment."""
        if not self.access_log.exists():
            return []
        answers = []
        for line in self.access_log.read_text(errors="replace").splitlines():
            fields = line.split()
            if len(fields) >= 7 and fields[6] == url:
                answers.append(fields[3])
        return answers


def served_from_cache(answer):
    """Whether Squid's answer gave the body from its cache, without the origin sending it."""
    return re.match(r"TCP_(MEM_)?HIT/|TCP_REFRESH_UNMODIFIED/|TCP_IMS_HIT/", answer) is not None
