"""HTTPS and the system proxy under Wine, end to end: the packed launcher installs a
package served over TLS by a loopback server whose certificate comes from a test CA made
for the run and trusted in the throw-away prefix; certificates it must not trust, and a
redirect from https to http, fail with the message and the error page; so does a TLS
stream cut without close_notify, while one ended by close_notify installs. Through a real
proxy (tinyproxy on 127.0.0.1, named in the prefix's Internet Settings) plain and https
downloads install and the proxy's log shows them; a bypassed host is reached directly.
The launcher asks WinHTTP which proxy serves a URL: a PAC script from a loopback server
sends one host through the proxy and another direct, and a PAC URL that never answers
ends in a direct download. Where Wine's winhttp lacks a piece Windows has, the test says
so and is skipped (CORVA_E2E_WINE_GAPS=1 runs it anyway, to check a newer Wine).
"""
import contextlib
import os
import ssl
import subprocess
import sys
import threading
import time
import unittest
from datetime import datetime
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import corva_wine  # noqa: E402
import launcher_log  # noqa: E402
import launcher_run  # noqa: E402
import loopback_http  # noqa: E402
import loopback_proxy  # noqa: E402
import loopback_server  # noqa: E402
import proxy_settings  # noqa: E402
from packages import make_package  # noqa: E402
from ui_driver import UiDriver, UiTimeout  # noqa: E402
from launcher_texts import ERROR_URL  # noqa: E402

PACKAGE_PATH = "/Trevalion_1.2.3.4.zip"
# A server that has sent its close_notify waits this long for the launcher's: longer than a
# test waits for the launcher to end, so a launcher that waits for the server fails.
CLOSE_NOTIFY_WAIT = 150
RUN_WINE_GAPS = os.environ.get("CORVA_E2E_WINE_GAPS") == "1"


def serve_pac(script, asked_at=None):
    """Answers the PAC script; notes in `asked_at` (a list) when each request came."""
    def handler(conn, request):
        if asked_at is not None:
            asked_at.append(time.time())
        body = script.encode("ascii")
        conn.sendall(f"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                     f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode("latin-1") + body)
        return False

    return handler


def never_answer(release):
    """Takes the request and answers nothing until `release` is set (60 s at most)."""
    def handler(conn, request):
        release.wait(60)
        return False

    return handler


def redirect_to(location):
    def handler(conn, request):
        conn.sendall(f"HTTP/1.1 302 Found\r\nLocation: {location}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                     .encode("latin-1"))
        return False

    return handler


def serve_until_close(body, ending):
    """A handler that sends body read up to the end of the TLS stream, then ends the stream:
    "cut" closes the connection without close_notify, "close_notify" sends one and waits for
    the launcher's answer (or its close) before closing."""

    def handler(conn, request):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\n\r\n" + body)
        if ending == "close_notify":
            conn.settimeout(CLOSE_NOTIFY_WAIT)
            try:
                conn.unwrap()
            except OSError:  # Wine's Schannel does not answer: the launcher just closes
                pass
        return False

    return handler


class HttpsAndProxy(launcher_run.LauncherTest):
    folder = "e2e_https_proxy"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.package = make_package(cls.client)
        cls.certificates = loopback_http.TestCertificates()
        cls.wine.trust_ca(cls.certificates.ca_der)

    @classmethod
    def tearDownClass(cls):
        cls.certificates.close()

    def tearDown(self):
        proxy_settings.clear(self.wine)

    def use_proxy(self, server, bypass="", settings=corva_wine.INTERNET_SETTINGS):
        proxy_settings.use_proxy(self.wine, server, bypass, settings)

    def use_pac(self, pac_url):
        proxy_settings.use_pac(self.wine, pac_url)

    def serve_package(self, tls=None):
        return launcher_run.serve_files({PACKAGE_PATH: self.package}, tls=tls)

    def trusted(self):
        return self.certificates.server_context("localhost")

    # -- running ------------------------------------------------------------------------

    def run_launcher(self, update_url, expect_failure=False):
        """Packs and runs the launcher for update_url; answers the failure box when one is
        expected. Returns the box's text, or None."""
        box = None

        def watch(process):
            nonlocal box
            if expect_failure:
                box = launcher_run.answer_box(self.wine).get("text")
            else:
                self.wait_without_message_box(process, UiDriver(self.wine))
            self.assertEqual(process.wait(120), 0, f"the launcher's exit code; Wine printed:\n{process.wine_log()}")

        super().run_launcher({"UpdateUrl": update_url, "ErrorUrl": ERROR_URL}, while_running=watch)
        return box

    def wait_without_message_box(self, process, ui):
        """Until the launcher ends: a message box, where none is expected, fails the test at
        once with its text, instead of a wait for a button nobody presses."""
        # Under qemu an update over HTTPS takes a minute or two.
        limit = 120 if corva_wine.TIME_FACTOR == 1 else 300
        deadline = time.monotonic() + limit
        while process.poll() is None:
            try:
                text = ui.wait_message_box(timeout=0).get("text")
            except UiTimeout:
                if time.monotonic() < deadline:
                    # The next look in 2 s, or none once the launcher has ended.
                    with contextlib.suppress(subprocess.TimeoutExpired):
                        process.wait(2 / corva_wine.TIME_FACTOR)
                    continue
                self.fail(f"the launcher did not end within {limit} s;\n"
                          f"{launcher_run.where_it_stood(self.wine, process)}")
            self.fail(f"the launcher shows {text!r};\n{launcher_run.where_it_stood(self.wine, process)}")

    # -- HTTPS --------------------------------------------------------------------------

    def test_https_package_installs(self):
        with self.serve_package(self.trusted()) as server:
            self.run_launcher(server.url(PACKAGE_PATH))
            self.assertEqual([r.target for r in server.requests], [PACKAGE_PATH], launcher_run.last_run(self.wine))
        self.assert_installed()
        corva_wine.report(f"{server.url(PACKAGE_PATH)}: the package's program installed and started")

    def test_http_redirected_to_https_installs(self):
        with self.serve_package(self.trusted()) as secure, \
                loopback_http.ScriptedServer(redirect_to(secure.url(PACKAGE_PATH)), max_requests=2) as plain:
            self.run_launcher(plain.url("/latest.zip"))
        self.assert_installed()

    def test_servers_it_cannot_trust_fail(self):
        tls_1_1_only = self.trusted()
        tls_1_1_only.minimum_version = ssl.TLSVersion.TLSv1
        tls_1_1_only.maximum_version = ssl.TLSVersion.TLSv1_1
        tls_1_1_only.set_ciphers("DEFAULT:@SECLEVEL=0")
        cases = [
            # name, the server's TLS, the failure's word in the log, and the verdict's code
            ("self-signed certificate", self.certificates.server_context("self-signed"), "certificate",
             {"code": "0x800B0109"}),  # CERT_E_UNTRUSTEDROOT
            ("certificate for another host", self.certificates.server_context("other-host"), "certificate",
             {"code": "0x800B010F"}),  # CERT_E_CN_NO_MATCH
            ("TLS 1.1 at most", tls_1_1_only, "tls", {}),
        ]
        for name, context, kind, code in cases:
            with self.subTest(name):
                self.setUp()
                with self.serve_package(context) as server:
                    box = self.run_launcher(server.url(PACKAGE_PATH), expect_failure=True)
                    self.assertEqual(server.requests, [])
                self.assert_download_failed(box)
                self.assert_failure_logged(kind, host="localhost", **code)

    def test_redirect_from_https_to_http_fails(self):
        with self.serve_package() as plain, \
                loopback_http.ScriptedServer(redirect_to(plain.url(PACKAGE_PATH)), max_requests=2,
                                             tls=self.trusted()) as secure:
            box = self.run_launcher(secure.url("/latest.zip"), expect_failure=True)
            self.assertEqual(plain.requests, [])
        self.assert_download_failed(box)

    def serve_until_close(self, body, ending):
        handler = loopback_http.route({PACKAGE_PATH: serve_until_close(body, ending)})
        return loopback_http.ScriptedServer(handler, max_requests=2, lifetime=CLOSE_NOTIFY_WAIT + 30,
                                            tls=self.trusted())

    def test_stream_cut_without_close_notify_fails(self):
        cases = [
            ("cut inside the package", self.package[:len(self.package) // 2]),
            ("cut where the package ends", self.package),
        ]
        for name, body in cases:
            with self.subTest(name):
                self.setUp()
                with self.serve_until_close(body, "cut") as server:
                    box = self.run_launcher(server.url(PACKAGE_PATH), expect_failure=True)
                    self.assertEqual(len(server.requests), 1)
                self.assert_download_failed(box)

    def test_close_notify_ends_the_package(self):
        with self.serve_until_close(self.package, "close_notify") as server:
            self.run_launcher(server.url(PACKAGE_PATH))
            self.assertEqual(len(server.requests), 1)
        self.assert_installed()

    # -- the system proxy ---------------------------------------------------------------

    def test_through_the_proxy_plain_and_https_install(self):
        cases = [
            ("one proxy for every scheme", lambda proxy: proxy.address),
            ("a proxy per scheme", lambda proxy: f"http={proxy.address};https={proxy.address}"),
        ]
        for name, servers in cases:
            for tls in (None, self.trusted()):
                with self.subTest(name, https=bool(tls)):
                    self.setUp()
                    with loopback_proxy.TinyProxy() as proxy, self.serve_package(tls) as server:
                        self.use_proxy(servers(proxy))
                        self.run_launcher(server.url(PACKAGE_PATH))
                        expected = (f"CONNECT localhost:{server.port} HTTP/1.1" if tls
                                    else f"GET {server.url(PACKAGE_PATH)} HTTP/1.1")
                        self.assertEqual(proxy.requests(), [expected])
                    self.assert_installed()

    def test_a_proxy_asking_for_an_unknown_logon_fails(self):
        """A proxy that answers 407 to everything, asking for a scheme the launcher does not
        speak: the usual failure without a prompt, and the log names it."""
        def ask_for_credentials(conn, request):
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"corp\", "
                         b"nonce=\"0123\"\r\n"
                         b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            return False

        for tls in (None, self.trusted()):
            with self.subTest(https=bool(tls)):
                self.setUp()
                with loopback_http.ScriptedServer(ask_for_credentials, max_requests=2) as proxy, \
                        self.serve_package(tls) as server:
                    self.use_proxy(f"127.0.0.1:{proxy.port}")
                    box = self.run_launcher(server.url(PACKAGE_PATH), expect_failure=True)
                    self.assertEqual(server.requests, [])
                self.assert_download_failed(box)
                self.assert_failure_logged("proxy-auth", status="407", host="localhost" if tls else "127.0.0.1")
                requests = [line.details for line in launcher_log.read(self.wine) if line.event == "request"]
                self.assertEqual([request["route"] for request in requests], [f"proxy:127.0.0.1:{proxy.port}"])

    def test_bypassed_host_goes_direct(self):
        with loopback_proxy.TinyProxy() as proxy, self.serve_package(self.trusted()) as server:
            self.use_proxy(proxy.address, "*.example;<local>")
            self.run_launcher(server.url(PACKAGE_PATH))
            self.assertEqual(proxy.requests(), [])
            self.assertEqual(len(server.requests), 1)
        self.assert_installed()

    # -- automatic configuration and machine policy -------------------------------------

    def test_pac_script_chooses_the_proxy_per_host(self):
        cases = [
            ("the PAC script names the proxy for localhost", self.trusted(), True),
            ("the PAC script sends 127.0.0.1 direct", None, False),
        ]
        for name, tls, proxied in cases:
            with self.subTest(name):
                self.setUp()
                with loopback_proxy.TinyProxy() as proxy, self.serve_package(tls) as server:
                    script = ('function FindProxyForURL(url, host) {\n'
                              f'  if (host == "localhost") return "PROXY {proxy.address}";\n'
                              '  return "DIRECT";\n}\n')
                    asked_at = []
                    with loopback_http.ScriptedServer(serve_pac(script, asked_at), max_requests=10) as pac:
                        self.use_pac(pac.url("/proxy.pac"))
                        self.run_launcher(server.url(PACKAGE_PATH))
                        self.assertIn("/proxy.pac", [r.target for r in pac.requests])
                    # The proxy question is asked while the window's first half second
                    # passes: the script came before the update started.
                    update = next(line for line in launcher_log.read(self.wine) if line.event == "update")
                    self.assertLess(asked_at[0], datetime.fromisoformat(update.time).timestamp(), update.text)
                    expected = [f"CONNECT localhost:{server.port} HTTP/1.1"] if proxied else []
                    self.assertEqual(proxy.requests(), expected)
                    self.assertEqual(len(server.requests), 1)
                self.assert_installed()

    def test_pac_url_that_never_answers_goes_direct(self):
        release = threading.Event()
        try:
            with self.serve_package() as server, \
                    loopback_http.ScriptedServer(never_answer(release), max_requests=10) as pac:
                self.use_pac(pac.url("/proxy.pac"))
                self.run_launcher(server.url(PACKAGE_PATH))
                self.assertIn("/proxy.pac", [r.target for r in pac.requests])
                self.assertEqual(len(server.requests), 1)
        finally:
            release.set()
        self.assert_installed()

    @unittest.skipUnless(RUN_WINE_GAPS, "Wine 8's winhttp keeps only the first proxy of a PAC answer (its "
                         "parse_script_result cuts \"PROXY dead; PROXY live; DIRECT\" at the first ';'), so the "
                         "launcher tries the dead proxy alone and the download fails; Windows returns the list")
    def test_pac_answer_with_a_dead_proxy_first_uses_the_next(self):
        with loopback_proxy.TinyProxy() as proxy, self.serve_package() as server:
            dead = loopback_server.free_port()
            script = ('function FindProxyForURL(url, host) {\n'
                      f'  return "PROXY 127.0.0.1:{dead}; PROXY {proxy.address}; DIRECT";\n}}\n')
            with loopback_http.ScriptedServer(serve_pac(script), max_requests=10) as pac:
                self.use_pac(pac.url("/proxy.pac"))
                self.run_launcher(server.url(PACKAGE_PATH))
            self.assertEqual(proxy.requests(), [f"GET {server.url(PACKAGE_PATH)} HTTP/1.1"])
        self.assert_installed()

    @unittest.skipUnless(RUN_WINE_GAPS, "Wine 8's WinHttpGetIEProxyConfigForCurrentUser reads the user's "
                         "DefaultConnectionSettings only: with ProxySettingsPerUser = 0 it ignores the "
                         "machine's proxy and the launcher goes direct; Windows applies the machine's")
    def test_machine_proxy_settings_by_policy(self):
        with loopback_proxy.TinyProxy() as proxy, self.serve_package() as server:
            self.wine.reg_add(proxy_settings.PROXY_POLICY, "ProxySettingsPerUser", "REG_DWORD", 0)
            self.use_proxy(proxy.address, settings=proxy_settings.MACHINE_SETTINGS)
            self.run_launcher(server.url(PACKAGE_PATH))
            self.assertEqual(proxy.requests(), [f"GET {server.url(PACKAGE_PATH)} HTTP/1.1"])
        self.assert_installed()


if __name__ == "__main__":
    unittest.main()
