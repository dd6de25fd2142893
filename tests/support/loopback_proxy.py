"""A real HTTP proxy for end-to-end tests: Debian's tinyproxy on 127.0.0.1 (see
loopback_server.py), its log in a file the test reads.
"""
from loopback_server import LoopbackServer


class TinyProxy(LoopbackServer):
    name = "tinyproxy"
    start_limit = 10.0

    @property
    def log_path(self):
        return self.folder / "tinyproxy.log"

    def command(self):
        self.log_path.unlink(missing_ok=True)
        config = self.folder / "tinyproxy.conf"
        config.write_text(f'Port {self.port}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 20\n'
                          f'LogFile "{self.log_path}"\nLogLevel Info\n')
        return ["tinyproxy", "-d", "-c", str(config)]

    def ready(self):
        """tinyproxy says it listens; one whose port a test beside it took ends at once."""
        return self.log_path.exists() and b"Accepting connections" in self.log_path.read_bytes()

    def requests(self):
        """The request lines tinyproxy logged, e.g. "GET http://h/p HTTP/1.1",
        "CONNECT localhost:443 HTTP/1.1"."""
        if not self.log_path.exists():
            return []
        lines = self.log_path.read_text(errors="replace").splitlines()
        return [line.split("): ", 1)[1] for line in lines if "Request (file descriptor" in line and "): " in line]
