#!/usr/bin/env python3
"""Checks auth_proxy.py without Wine: Basic, the 407's framing and the NTLMv2 check over
Python sockets, and, where winbind's ntlm_auth is installed, Samba's own NTLM client
against the proxy's challenge.

usage: python3 tests/support/auth_proxy_selftest.py [-v]
"""
import base64
import http.server
import shutil
import socket
import subprocess
import threading
import unittest

from auth_proxy import AuthProxy, nt_hash, ntlmv2_verifies

USER, PASSWORD, DOMAIN = "alice", "Corva-Proxy-1", "CORVA"


class Origin(http.server.ThreadingHTTPServer):
    """A loopback web server that answers "hello" and keeps the headers it was sent."""

    def __init__(self):
        self.headers_seen = []
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                origin.headers_seen.append(dict(self.headers))
                self.send_response(200)
                self.send_header("Content-Length", "5")
                self.end_headers()
                self.wfile.write(b"hello")

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.daemon_threads = True
        self.port = self.server_address[1]

    def __enter__(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.shutdown()
        self.server_close()


def read_response(sock):
    """(status, [(name, value)], body) of one response, framed as its head says."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError(f"closed inside a head: {data!r}")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
    names = {name.lower(): value for name, value in headers}
    if "content-length" in names:
        body = receive_until(sock, body, lambda got: len(got) >= int(names["content-length"]))
    elif names.get("transfer-encoding") == "chunked":
        body = dechunk(receive_until(sock, body, lambda got: got.endswith(b"0\r\n\r\n")))
    elif "connection established" not in lines[0].lower():  # a body that ends with the connection
        body = receive_until(sock, body, lambda got: False)
    return int(lines[0].split(" ")[1]), headers, body


def receive_until(sock, got, done):
    while not done(got):
        chunk = sock.recv(4096)
        if not chunk:
            break
        got += chunk
    return got


def dechunk(data):
    body = b""
    while True:
        size_line, data = data.split(b"\r\n", 1)
        size = int(size_line, 16)
        if size == 0:
            return body
        body, data = body + data[:size], data[size + 2:]


def is_closed(sock):
    sock.settimeout(5)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


def send(sock, method, target, authorization=None):
    lines = [f"{method} {target} HTTP/1.1", f"Host: {target.split('/')[2] if '//' in target else target}"]
    if authorization:
        lines.append(f"Proxy-Authorization: {authorization}")
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def offers(headers):
    return [value for name, value in headers if name.lower() == "proxy-authenticate"]


class BasicTest(unittest.TestCase):
    def test_get_with_the_right_password_reaches_the_origin_without_the_proxy_header(self):
        with Origin() as origin, AuthProxy(schemes=["Basic"], user=USER, password=PASSWORD) as proxy:
            with socket.create_connection(("127.0.0.1", proxy.port), timeout=10) as sock:
                send(sock, "GET", f"http://127.0.0.1:{origin.port}/x", basic(USER, PASSWORD))
                status, _, body = read_response(sock)
                self.assertEqual((status, body), (200, b"hello"))
            self.assertNotIn("Proxy-Authorization", origin.headers_seen[0])
            self.assertEqual(origin.headers_seen[0]["Connection"], "close")
            self.assertEqual([entry["result"] for entry in proxy.entries()], ["accepted"])

    def test_refusals_offer_every_scheme_in_order(self):
        cases = [("no header", None, "no-auth"), ("wrong password", basic(USER, "wrong"), "refused"),
                 ("wrong user", basic("bob", PASSWORD), "refused"), ("not base64", "Basic ***", "refused"),
                 ("Digest answer", 'Digest username="alice"', "refused"),
                 ("scheme not offered", "Bearer abc", "refused")]
        schemes = ["Negotiate", "NTLM", "Basic", "Digest"]
        with Origin() as origin, AuthProxy(schemes=schemes, user=USER, password=PASSWORD) as proxy:
            for name, authorization, result in cases:
                with self.subTest(name), socket.create_connection(("127.0.0.1", proxy.port), timeout=10) as sock:
                    send(sock, "GET", f"http://127.0.0.1:{origin.port}/x", authorization)
                    status, headers, _ = read_response(sock)
                    self.assertEqual(status, 407)
                    self.assertEqual([offer.split(" ")[0] for offer in offers(headers)], schemes)
                    self.assertIn('Basic realm="corva"', offers(headers))
                    self.assertEqual(proxy.entries()[-1]["result"], result)
            self.assertEqual(origin.headers_seen, [])

    def test_connect_with_the_right_password_tunnels(self):
        with Origin() as origin, AuthProxy(schemes=["Basic"], user=USER, password=PASSWORD) as proxy:
            with socket.create_connection(("127.0.0.1", proxy.port), timeout=10) as sock:
                send(sock, "CONNECT", f"127.0.0.1:{origin.port}", basic(USER, PASSWORD))
                self.assertEqual(read_response(sock)[0], 200)
                sock.sendall(b"GET /through HTTP/1.1\r\nHost: x\r\n\r\n")
                status, _, body = read_response(sock)
                self.assertEqual((status, body), (200, b"hello"))
            self.assertEqual(proxy.entries()[0]["method"], "CONNECT")

    def test_a_host_off_the_loopback_is_never_reached(self):
        with AuthProxy(schemes=["Basic"], user=USER, password=PASSWORD) as proxy:
            with socket.create_connection(("127.0.0.1", proxy.port), timeout=10) as sock:
                send(sock, "GET", "http://192.0.2.1/x", basic(USER, PASSWORD))
                self.assertEqual(read_response(sock)[0], 502)


class FramingTest(unittest.TestCase):
    def test_framing_and_whether_the_connection_stays(self):
        cases = [("length", False, False), ("chunked", False, False), ("none", False, True),
                 ("length", True, True), ("chunked", True, True)]
        for framing, close_first, closed in cases:
            with self.subTest(framing=framing, close_after_first_407=close_first), \
                    AuthProxy(schemes=["Basic"], framing_407=framing, close_after_first_407=close_first) as proxy, \
                    socket.create_connection(("127.0.0.1", proxy.port), timeout=10) as sock:
                send(sock, "GET", "http://127.0.0.1:9/x")
                status, headers, body = read_response(sock)
                self.assertEqual((status, body.startswith(b"<html>")), (407, True))
                names = {name.lower(): value for name, value in headers}
                self.assertEqual("content-length" in names, framing == "length")
                self.assertEqual("transfer-encoding" in names, framing == "chunked")
                self.assertEqual(names.get("proxy-connection"), "close" if close_first else None)
                if closed:
                    self.assertTrue(is_closed(sock))
                else:
                    send(sock, "GET", "http://127.0.0.1:9/x")
                    self.assertEqual(read_response(sock)[0], 407)
                    self.assertEqual([entry["connection"] for entry in proxy.entries()], [1, 1])


class Ntlmv2Test(unittest.TestCase):
    # The worked example of MS-NLMP 4.2.4: user "User", domain "Domain", password
    # "Password", server challenge 0123456789abcdef, client challenge aa..aa, time zero,
    # the challenge's target info (NetBIOS domain "Domain", server "Server").
    SERVER_CHALLENGE = bytes.fromhex("0123456789abcdef")
    NT_PROOF = bytes.fromhex("68cd0ab851e51c96aabc927bebef6a1c")

    def blob(self):
        def pair(av_id, text):
            value = text.encode("utf-16-le")
            return av_id.to_bytes(2, "little") + len(value).to_bytes(2, "little") + value

        target_info = pair(2, "Domain") + pair(1, "Server") + bytes(4)
        return b"\x01\x01" + bytes(6) + bytes(8) + b"\xaa" * 8 + bytes(4) + target_info + bytes(4)

    def test_the_published_example(self):
        response = self.NT_PROOF + self.blob()
        cases = [("the example", "Password", "User", response, True),
                 ("user in another case", "Password", "USER", response, True),
                 ("wrong password", "password", "User", response, False),
                 ("other user", "Password", "Other", response, False),
                 ("proof changed", "Password", "User", bytes(16) + self.blob(), False),
                 ("NTLMv1 length", "Password", "User", response[:24], False),
                 ("anonymous", "Password", "User", b"", False)]
        for name, password, user, nt_response, verifies in cases:
            with self.subTest(name):
                self.assertEqual(ntlmv2_verifies(nt_hash(password), user, "Domain", self.SERVER_CHALLENGE,
                                                 nt_response), verifies)


class SambaClient:
    """winbind's ntlm_auth as an NTLM client; the password goes in over its pipe."""

    def __init__(self, user, domain, password):
        self.process = subprocess.Popen(
            ["ntlm_auth", "--helper-protocol=ntlmssp-client-1", f"--username={user}", f"--domain={domain}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.ask("PW " + base64.b64encode(password.encode()).decode(), "OK")

    def ask(self, line, *answers):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        word, _, rest = self.process.stdout.readline().strip().partition(" ")
        if word not in answers:
            raise AssertionError(f"ntlm_auth answered {word} {rest!r} to {line[:2]}")
        return rest

    def negotiate(self):
        return self.ask("YR", "YR")

    def authenticate(self, challenge):
        # Samba 4.17 says AF (done, with a last token) where older ones said KK.
        return self.ask("TT " + challenge, "KK", "AF")

    def close(self):
        self.process.communicate(timeout=10)


def spnego_wrapped(token):
    """A NegTokenInit around an NTLMSSP token: enough for a proxy that looks inside."""
    ntlm = base64.b64decode(token)

    def der(tag, content):
        assert len(content) < 0x10000
        return bytes([tag, 0x82]) + len(content).to_bytes(2, "big") + content

    mech = bytes.fromhex("060a2b06010401823702020a")  # 1.3.6.1.4.1.311.2.2.10, NTLMSSP
    init = der(0xa0, der(0x30, der(0xa0, der(0x30, mech)) + der(0xa2, der(0x04, ntlm))))
    spnego_oid = bytes.fromhex("06062b0601050502")
    return base64.b64encode(der(0x60, spnego_oid + init)).decode()


@unittest.skipUnless(shutil.which("ntlm_auth"), "winbind's ntlm_auth is not installed")
class SambaClientTest(unittest.TestCase):
    def handshake(self, proxy, origin_port, scheme, password, user=USER.upper(), wrap=False, type3_elsewhere=False):
        client = SambaClient(user, "client-domain", password)
        try:
            target = f"http://127.0.0.1:{origin_port}/x"
            with socket.create_connection(("127.0.0.1", proxy.port), timeout=10) as sock:
                first = client.negotiate()
                send(sock, "GET", target, f"{scheme} {spnego_wrapped(first) if wrap else first}")
                status, headers, _ = read_response(sock)
                self.assertEqual(status, 407)
                offer_scheme, challenge = offers(headers)[0].split(" ")
                self.assertEqual(offer_scheme, scheme)
                third = client.authenticate(challenge)
                if type3_elsewhere:
                    sock.close()
                    sock = socket.create_connection(("127.0.0.1", proxy.port), timeout=10)
                with sock:
                    send(sock, "GET", target, f"{scheme} {third}")
                    return read_response(sock)[0]
        finally:
            client.close()

    def test_handshakes(self):
        cases = [("NTLM, right password", "NTLM", PASSWORD, {}, 200, "accepted"),
                 ("NTLM, wrong password", "NTLM", "wrong", {}, 407, "refused"),
                 ("NTLM, other user with the password", "NTLM", PASSWORD, {"user": "bob"}, 407, "refused"),
                 ("Negotiate, raw", "Negotiate", PASSWORD, {}, 200, "accepted"),
                 ("Negotiate, SPNEGO-wrapped", "Negotiate", PASSWORD, {"wrap": True}, 200, "accepted"),
                 ("type 3 on another connection", "NTLM", PASSWORD, {"type3_elsewhere": True}, 407, "refused")]
        with Origin() as origin, AuthProxy(schemes=["Negotiate", "NTLM"], user=USER, password=PASSWORD,
                                           domain=DOMAIN) as proxy:
            for name, scheme, password, options, status, result in cases:
                with self.subTest(name):
                    before = len(proxy.entries())
                    self.assertEqual(self.handshake(proxy, origin.port, scheme, password, **options), status)
                    entries = proxy.entries()[before:]
                    self.assertEqual([(entry["ntlm_type"], entry["result"]) for entry in entries],
                                     [(1, "challenge"), (3, result)])
                    self.assertEqual(entries[0]["wrapped"], options.get("wrap", False))
            self.assertTrue(all("Proxy-Authorization" not in seen for seen in origin.headers_seen))


if __name__ == "__main__":
    unittest.main()
