"""An office's caching proxy for end-to-end tests: Debian's Squid on 127.0.0.1 (see
loopback_server.py) with the refresh rules of the squid.conf Debian installs, a memory
cache only, its access log in a file the test reads.
"""
import os
import re
from pathlib import Path

from loopback_server import LoopbackServer

STOCK_CONFIG = Path("/etc/squid/squid.conf")


def stock_refresh_rules():
    """The refresh_pattern lines of Debian's squid.conf, as an office that kept them has them."""
    return [line for line in STOCK_CONFIG.read_text().splitlines() if line.startswith("refresh_pattern")]


class Squid(LoopbackServer):
    name = "squid"

    def __init__(self, lifetime=300.0):
        super().__init__(lifetime)
        os.chmod(self.folder, 0o777)  # Squid started by root works as the proxy account
        self.access_log = self.folder / "access.log"

    def command(self):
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
        return ["squid", "-N", "-n", f"corva{self.port}", "-f", str(config)]

    def start_failure(self):
        log = self.folder / "cache.log"
        return log.read_text(errors="replace")[-2000:] if log.exists() else ""

    def answers(self, url):
        """How Squid answered each request for url, in order: "TCP_MISS/200",
        "TCP_MEM_HIT/200", "TCP_REFRESH_MODIFIED/200", ... A line is written as its request
        ends."""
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
