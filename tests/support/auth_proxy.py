"""A forward HTTP proxy for end-to-end tests that asks for a logon: 127.0.0.1 only, an
ephemeral port, a bounded number of connections and a bounded lifetime.

Its 407s offer the schemes a test names, in that order. It takes Basic, and NTLM under
"NTLM" or "Negotiate" (a raw NTLMSSP token, or one found inside a SPNEGO token), checking
the client's NTLMv2 response against its own password. The NTLM challenge belongs to the
connection that asked for it and is used once. Digest is offered but never taken.

An accepted request goes on and ends its connection: an absolute-form request is sent to
its loopback origin without the proxy's headers and with Connection: close, and the
answer is relayed until the origin closes; a CONNECT to a loopback host is tunnelled
until either side closes. Every request is recorded in `log` for the test to assert.
"""
import base64
import hmac
import os
import selectors
import socket
import struct
import subprocess
import threading
import time
from urllib.parse import urlsplit

from loopback_http import LoopbackListener

REALM = "corva"
LOOPBACK_HOSTS = {"127.0.0.1", "localhost"}
HOP_BY_HOP = {"proxy-authorization", "proxy-connection", "connection", "keep-alive"}
BODY_407 = b"<html><body><h1>407 Proxy Authentication Required</h1></body></html>\n"

NTLMSSP = b"NTLMSSP\0"
NEGOTIATE_UNICODE = 0x00000001
REQUEST_TARGET = 0x00000004
NEGOTIATE_SIGN = 0x00000010
NEGOTIATE_NTLM = 0x00000200
ALWAYS_SIGN = 0x00008000
TARGET_TYPE_DOMAIN = 0x00010000
EXTENDED_SESSIONSECURITY = 0x00080000
TARGET_INFO = 0x00800000
NEGOTIATE_VERSION = 0x02000000
NEGOTIATE_128 = 0x20000000
KEY_EXCH = 0x40000000
NEGOTIATE_56 = 0x80000000
CHALLENGE_FLAGS = (NEGOTIATE_UNICODE | REQUEST_TARGET | NEGOTIATE_NTLM | ALWAYS_SIGN | TARGET_TYPE_DOMAIN
                   | TARGET_INFO | NEGOTIATE_VERSION)
ECHOED_FLAGS = NEGOTIATE_SIGN | EXTENDED_SESSIONSECURITY | NEGOTIATE_128 | KEY_EXCH | NEGOTIATE_56
# Windows 10 (build 19041), NTLM revision 15: the VERSION field of a challenge.
SERVER_VERSION = struct.pack("<BBH3xB", 10, 0, 19041, 15)
CHALLENGE_HEADER_SIZE = 56
AUTHENTICATE_HEADER_SIZE = 64
# NTProofStr and the fixed part of the blob (types, reserved, timestamp, client challenge).
NTLMV2_RESPONSE_MIN = 16 + 28
FILETIME_UNIX_EPOCH = 11644473600
AV_EOL, AV_NB_COMPUTER, AV_NB_DOMAIN, AV_DNS_COMPUTER, AV_DNS_DOMAIN, AV_TIMESTAMP = 0, 1, 2, 3, 4, 7


def nt_hash(password):
    """MD4 of the UTF-16LE password, from the openssl tool (its legacy provider holds MD4)."""
    return subprocess.run(["openssl", "dgst", "-md4", "-binary", "-provider", "legacy", "-provider", "default"],
                          input=password.encode("utf-16-le"), capture_output=True, check=True).stdout


def _hmac_md5(key, data):
    return hmac.new(key, data, "md5").digest()


def ntlm_message_type(message):
    """1, 2 or 3 for an NTLMSSP message, None for anything else."""
    if not message.startswith(NTLMSSP) or len(message) < 12:
        return None
    kind = struct.unpack_from("<I", message, 8)[0]
    return kind if kind in (1, 2, 3) else None


def _target_info(domain, computer):
    def pair(av_id, value):
        return struct.pack("<HH", av_id, len(value)) + value

    dns_domain = f"{domain.lower()}.test"
    filetime = int((time.time() + FILETIME_UNIX_EPOCH) * 10_000_000)
    return b"".join([
        pair(AV_NB_DOMAIN, domain.encode("utf-16-le")),
        pair(AV_NB_COMPUTER, computer.encode("utf-16-le")),
        pair(AV_DNS_DOMAIN, dns_domain.encode("utf-16-le")),
        pair(AV_DNS_COMPUTER, f"{computer.lower()}.{dns_domain}".encode("utf-16-le")),
        pair(AV_TIMESTAMP, struct.pack("<Q", filetime)),
        pair(AV_EOL, b""),
    ])


def challenge_message(server_challenge, negotiate_message, domain, computer="PROXY"):
    """A CHALLENGE_MESSAGE (type 2) answering negotiate_message, naming domain as its target."""
    asked = struct.unpack_from("<I", negotiate_message, 12)[0] if len(negotiate_message) >= 16 else 0
    flags = CHALLENGE_FLAGS | (asked & ECHOED_FLAGS)
    target_name = domain.encode("utf-16-le")
    target_info = _target_info(domain, computer)
    info_offset = CHALLENGE_HEADER_SIZE + len(target_name)
    return b"".join([
        NTLMSSP, struct.pack("<I", 2),
        struct.pack("<HHI", len(target_name), len(target_name), CHALLENGE_HEADER_SIZE),
        struct.pack("<I", flags), server_challenge, bytes(8),
        struct.pack("<HHI", len(target_info), len(target_info), info_offset),
        SERVER_VERSION, target_name, target_info,
    ])


def parse_authenticate_message(message):
    """(user, domain, NtChallengeResponse) of an AUTHENTICATE_MESSAGE (type 3), or None
    when it is not one or a field lies outside it."""
    if ntlm_message_type(message) != 3 or len(message) < AUTHENTICATE_HEADER_SIZE:
        return None
    fields = []
    for at in (20, 28, 36):  # NtChallengeResponse, DomainName, UserName
        length, _, offset = struct.unpack_from("<HHI", message, at)
        if offset + length > len(message):
            return None
        fields.append(message[offset:offset + length])
    nt_response, domain, user = fields
    flags = struct.unpack_from("<I", message, 60)[0]
    encoding = "utf-16-le" if flags & NEGOTIATE_UNICODE else "latin-1"
    return user.decode(encoding, "replace"), domain.decode(encoding, "replace"), nt_response


def ntlmv2_verifies(password_hash, user, domain, server_challenge, nt_response):
    """Whether nt_response is an NTLMv2 answer to server_challenge by someone who holds the
    password behind password_hash (its NT hash), for the user and domain the client named.
    An NTLMv1 response (24 bytes) or an anonymous (empty) one never is."""
    blob = nt_response[16:]
    if len(nt_response) < NTLMV2_RESPONSE_MIN or not blob.startswith(b"\x01\x01"):
        return False
    key = _hmac_md5(password_hash, (user.upper() + domain).encode("utf-16-le"))
    return hmac.compare_digest(_hmac_md5(key, server_challenge + blob), nt_response[:16])


def _decode_base64(text):
    try:
        return base64.b64decode(text, validate=True)
    except ValueError:
        return None


class _Connection:
    def __init__(self, number):
        self.number = number
        self.challenge = None  # the server challenge last sent on this connection, until used
        self.sent_407 = False


class AuthProxy(LoopbackListener):
    close_when_done = True

    def __init__(self, schemes=("Negotiate", "NTLM", "Basic"), user="alice", password="Corva-Proxy-1",
                 domain="CORVA", close_after_first_407=False, framing_407="length", lifetime=300.0,
                 max_connections=200):
        if framing_407 not in ("length", "chunked", "none"):
            raise ValueError(f"framing_407: {framing_407!r}")
        super().__init__(lifetime)
        self.schemes = list(schemes)
        self.user = user
        self.password = password
        self.domain = domain
        self.close_after_first_407 = close_after_first_407
        self.framing_407 = framing_407
        self.max_connections = max_connections
        self.password_hash = nt_hash(password)
        self.log = []  # one dict per request, appended under _lock
        self.connections = 0
        self._lock = threading.Lock()

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def entries(self):
        """A copy of the log, safe to read while connections are still served."""
        with self._lock:
            return [dict(entry) for entry in self.log]

    def _accepting(self):
        return self.connections < self.max_connections

    def _accepted(self, conn):
        self.connections += 1
        threading.Thread(target=self._handle, args=(conn, _Connection(self.connections)), daemon=True).start()

    def _handle(self, conn, connection):
        conn.settimeout(60)
        try:
            with conn:
                for request in self._requests(conn):
                    entry, challenge = self._authenticate(connection, request.header("Proxy-Authorization"))
                    with self._lock:
                        self.log.append(dict(entry, connection=connection.number, method=request.method,
                                             target=request.target))
                    if entry["result"] == "accepted":
                        self._proceed(conn, request)
                        return
                    first = not connection.sent_407
                    connection.sent_407 = True
                    close = self.close_after_first_407 and first and challenge is None
                    self._send_407(conn, [challenge] if challenge else self._offers(), close)
                    if close or self.framing_407 == "none":
                        return
        except OSError:
            pass

    def _authenticate(self, connection, header):
        """The log fields for a request with this Proxy-Authorization value, and for an NTLM
        negotiation the Proxy-Authenticate value that carries the challenge."""
        scheme, _, credentials = (header or "").strip().partition(" ")
        entry = {"auth_scheme": scheme or None, "ntlm_type": None, "wrapped": False, "result": "refused"}
        offered = {name.lower(): name for name in self.schemes}
        if not scheme:
            return dict(entry, result="no-auth"), None
        if scheme.lower() not in offered or scheme.lower() == "digest":
            return entry, None
        token = _decode_base64(credentials.strip())
        if token is None:
            return entry, None
        if scheme.lower() == "basic":
            expected = f"{self.user}:{self.password}".encode("utf-8")
            user = token.partition(b":")[0].decode("utf-8", "replace")
            return dict(entry, user=user, result="accepted" if hmac.compare_digest(token, expected) else "refused"), None
        at = token.find(NTLMSSP)  # above zero: wrapped in SPNEGO
        message = token[at:] if at >= 0 else b""
        kind = ntlm_message_type(message)
        entry.update(ntlm_type=kind, wrapped=at > 0)
        if kind == 1:
            connection.challenge = os.urandom(8)
            reply = challenge_message(connection.challenge, message, self.domain)
            return dict(entry, result="challenge"), f"{offered[scheme.lower()]} {base64.b64encode(reply).decode()}"
        if kind == 3 and connection.challenge is not None:
            server_challenge, connection.challenge = connection.challenge, None
            if self._verifies(server_challenge, message):
                return dict(entry, result="accepted"), None
        return entry, None

    def _verifies(self, server_challenge, message):
        parsed = parse_authenticate_message(message)
        if parsed is None:
            return False
        user, domain, nt_response = parsed
        return user.lower() == self.user.lower() and ntlmv2_verifies(self.password_hash, user, domain,
                                                                     server_challenge, nt_response)

    def _offers(self):
        offers = []
        for scheme in self.schemes:
            if scheme.lower() == "basic":
                offers.append(f'{scheme} realm="{REALM}"')
            elif scheme.lower() == "digest":
                offers.append(f'{scheme} realm="{REALM}", nonce="{os.urandom(16).hex()}"')
            else:
                offers.append(scheme)
        return offers

    def _send_407(self, conn, offers, close):
        """A 407 framed as the test asked; with framing "none" its body ends with the
        connection, and no header says so."""
        head = ["HTTP/1.1 407 Proxy Authentication Required"]
        head += [f"Proxy-Authenticate: {offer}" for offer in offers]
        head.append("Content-Type: text/html")
        body = BODY_407
        if self.framing_407 == "length":
            head.append(f"Content-Length: {len(body)}")
        elif self.framing_407 == "chunked":
            head.append("Transfer-Encoding: chunked")
            body = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
        if close:
            head += ["Connection: close", "Proxy-Connection: close"]
        conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)

    def _proceed(self, conn, request):
        rest = request.raw.split(b"\r\n\r\n", 1)[1]
        if request.method == "CONNECT":
            host, _, port = request.target.rpartition(":")
            first = b"HTTP/1.1 200 Connection established\r\n\r\n"
        else:
            url = urlsplit(request.target)
            host, port = url.hostname or "", url.port or 80
            if url.scheme != "http":
                host = ""
            path = (url.path or "/") + (f"?{url.query}" if url.query else "")
            lines = [f"{request.method} {path} HTTP/1.1"]
            lines += [f"{name}: {value}" for name, value in request.headers if name.lower() not in HOP_BY_HOP]
            lines.append("Connection: close")
            first = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        if host.lower() not in LOOPBACK_HOSTS:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        try:
            origin = socket.create_connection((host, int(port)), timeout=10)
        except (OSError, ValueError):
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        with origin:
            origin.settimeout(60)
            if request.method == "CONNECT":
                conn.sendall(first)
                origin.sendall(rest)
            else:
                origin.sendall(first + rest)
            _relay(conn, origin)


def _relay(one, other):
    """Copies bytes both ways until either side closes or both stay quiet for a minute."""
    with selectors.DefaultSelector() as selector:
        selector.register(one, selectors.EVENT_READ, other)
        selector.register(other, selectors.EVENT_READ, one)
        while True:
            events = selector.select(timeout=60)
            if not events:
                return
            for key, _ in events:
                data = key.fileobj.recv(65536)
                if not data:
                    return
                key.data.sendall(data)
