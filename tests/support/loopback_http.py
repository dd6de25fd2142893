"""Scripted HTTP servers for end-to-end tests: 127.0.0.1 only, an ephemeral port, a
bounded number of requests and a bounded lifetime, so a test can never leave a server
behind or wait on one for ever.

A handler gets the connection and the parsed request and writes the whole response
itself, so a test can send exactly the bytes (or the faults) it is about. Given an
ssl.SSLContext, a server speaks HTTPS and its URLs name https://localhost.
"""
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path


@dataclass
class Request:
    method: str
    target: str
    headers: list = field(default_factory=list)  # [(name, value)] in arrival order
    raw: bytes = b""

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


def read_request(conn, limit=65536):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > limit:
            return None
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    lines = head.split("\r\n")
    method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name, value.strip()))
    return Request(method, target, headers, data)


class LoopbackListener:
    """A listening socket on 127.0.0.1 with an ephemeral port, and a thread that accepts
    while the server is entered, for `lifetime` seconds at most and while `_accepting()`
    allows; each connection goes to `_accepted(conn)`. With `close_when_done` the socket
    closes when accepting ends, so a further client is refused at once instead of waiting
    in the backlog."""

    close_when_done = False

    def __init__(self, lifetime):
        self.lifetime = lifetime
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self._sock.close()

    def _serve(self):
        deadline = time.monotonic() + self.lifetime
        while not self._stop.is_set() and time.monotonic() < deadline and self._accepting():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self._accepted(conn)
        if self.close_when_done:
            self._stop.set()
            self._sock.close()

    def _requests(self, conn):
        """The requests arriving on `conn`, until it closes or the server stops."""
        while not self._stop.is_set():
            request = read_request(conn)
            if request is None:
                return
            yield request

    def _accepting(self):
        return True

    def _accepted(self, conn):
        raise NotImplementedError


class ScriptedServer(LoopbackListener):
    def __init__(self, handler, max_requests=50, lifetime=180.0, tls=None):
        super().__init__(lifetime)
        self.handler = handler
        self.max_requests = max_requests
        self.tls = tls
        self.requests = []

    def url(self, path="/package.zip"):
        if self.tls:
            return f"https://localhost:{self.port}{path}"
        return f"http://127.0.0.1:{self.port}{path}"

    def _accepting(self):
        return len(self.requests) < self.max_requests

    def _accepted(self, conn):
        threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        conn.settimeout(60)
        if self.tls:
            try:
                conn = self.tls.wrap_socket(conn, server_side=True)
            except OSError:  # the client refused the handshake, or spoke no TLS
                conn.close()
                return
        try:
            with conn:
                for request in self._requests(conn):
                    self.requests.append(request)
                    keep_open = self.handler(conn, request)
                    if not keep_open:
                        return
        except OSError:
            pass


def _send_body(conn, body, chunk_size, delay, stop_after=None):
    sent = 0
    while sent < len(body):
        if stop_after is not None and sent >= stop_after:
            return
        piece = body[sent:sent + chunk_size]
        conn.sendall(piece)
        sent += len(piece)
        if delay:
            time.sleep(delay)


class CountingConnection:
    """A server connection that counts the bytes it sends (for benchmarks)."""

    def __init__(self, conn, tally):
        self._conn, self._tally = conn, tally

    def sendall(self, data):
        self._tally[0] += len(data)
        return self._conn.sendall(data)

    def __getattr__(self, name):
        return getattr(self._conn, name)


def serve_bytes(body, chunk_size=65536, delay=0.0, mode="length", status=200, extra_headers=()):
    """A handler that sends body: mode "length" (Content-Length), "close" (no length, ends
    with the connection) or "chunked" (one chunk per chunk_size piece)."""

    def handler(conn, request):
        head = f"HTTP/1.1 {status} OK\r\n"
        if mode == "length":
            head += f"Content-Length: {len(body)}\r\n"
        elif mode == "chunked":
            head += "Transfer-Encoding: chunked\r\n"
        for name, value in extra_headers:
            head += f"{name}: {value}\r\n"
        head += "Content-Type: application/zip\r\nConnection: close\r\n\r\n"
        conn.sendall(head.encode("latin-1"))
        if mode == "chunked":
            for at in range(0, len(body), chunk_size):
                piece = body[at:at + chunk_size]
                conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
                if delay:
                    time.sleep(delay)
            conn.sendall(b"0\r\n\r\n")
        else:
            _send_body(conn, body, chunk_size, delay)
        return False

    return handler


def serve_status(code, body=b"", reason="Error"):
    def handler(conn, request):
        conn.sendall(f"HTTP/1.1 {code} {reason}\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n"
                     .encode("latin-1") + body)
        return False

    return handler


def route(table, default=None):
    """Dispatch on the request path: {"/a.zip": handler, ...}."""

    def handler(conn, request):
        path = request.target.split("?", 1)[0]
        chosen = table.get(path, default or serve_status(404, b"not found", "Not Found"))
        return chosen(conn, request)

    return handler


class TestCertificates:
    """The certificates of tests/support/make_test_certs.sh, made afresh in a folder of
    their own: a test CA (ca.der for Windows' store) and server certificates issued by it
    for localhost and for another host, and a self-signed one."""

    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="corva-certs-"))
        subprocess.run([str(Path(__file__).with_name("make_test_certs.sh")), str(self.folder)], check=True)
        self.ca_der = self.folder / "ca.der"

    def server_context(self, name):
        """A server-side context presenting the certificate `name` ("localhost",
        "other-host", "self-signed")."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.folder / f"{name}.pem", self.folder / f"{name}.key")
        return context

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)
