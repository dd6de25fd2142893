"""Proxies that ask for a logon, end to end under Wine: a loopback proxy (auth_proxy) that
checks the launcher's NTLMv2 response against its own password, and takes Basic.

Wine's NTLM runs Samba's ntlm_auth (Debian's winbind). There is no domain logon in the
prefix, so a domain-password credential for the proxy's host stands for the logged-on
user's network credentials, as Wine reads it. The launcher must log on as that user over
plain HTTP and through a CONNECT tunnel, also when the proxy closes the connection after
its first 407; a wrong password ends in the prompt and, cancelled, in the usual failure.
Basic takes the credential an admin seeded with the launcher's target name, or asks with
Windows' credential prompt: typed and ticked, it is kept in the store once the proxy took
it; cancelled, the download fails the usual way. After all of it no file of the prefix
holds the password in clear.
"""
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import auth_proxy  # noqa: E402
import corva_wine  # noqa: E402
import launcher_log  # noqa: E402
import launcher_run  # noqa: E402
import loopback_http  # noqa: E402
import proxy_settings  # noqa: E402
from packages import make_package  # noqa: E402
from ui_driver import UiDriver  # noqa: E402
from launcher_texts import ERROR_URL, PROXY_LOGON_CAPTION, PROXY_LOGON_MESSAGE  # noqa: E402

PACKAGE_PATH = "/Trevalion_1.2.3.4.zip"
USER = "alice"
PASSWORD = "Corva-Proxy-1"
DOMAIN = "CORVA"


class ProxyLogon(launcher_run.LauncherTest):
    folder = "e2e_proxy_logon"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not shutil.which("ntlm_auth"):
            raise RuntimeError("ntlm_auth (Debian's winbind) is missing: scripts/setup.sh installs it")
        cls.package = make_package(cls.client)
        cls.certificates = loopback_http.TestCertificates()
        cls.wine.trust_ca(cls.certificates.ca_der)
        shutil.copy(corva_wine.tool_exe("credentials"), cls.wine.tools_dir / "credentials.exe")

    @classmethod
    def tearDownClass(cls):
        cls.certificates.close()
        cls.scan_for_password()

    @classmethod
    def scan_for_password(cls):
        """No file the runs left in the prefix (the store, the registry, the log, the install
        folder) holds the password as text, in UTF-8 or UTF-16."""
        needles = [PASSWORD.encode("utf-8"), PASSWORD.encode("utf-16-le")]
        # Wine's registry files write binary values as "hex:43,00,..." over wrapped lines.
        needles += [",".join(f"{byte:02x}" for byte in needle).encode("ascii") for needle in list(needles)]
        found = []
        for path in cls.wine.prefix.rglob("*"):
            if path.is_file() and not path.is_symlink() and path.stat().st_size < 64 * 1024 * 1024:
                data = path.read_bytes()
                if path.suffix == ".reg":
                    data = data.replace(b"\\\n", b"").replace(b" ", b"")
                found += [str(path) for needle in needles if needle in data]
        if found:
            raise AssertionError(f"the password is in clear in {found}")

    def setUp(self):
        super().setUp()
        self.credentials("delete", "domain", "127.0.0.1")
        self.credentials("delete", "generic", self.target())

    def tearDown(self):
        proxy_settings.clear(self.wine)
        self.credentials("delete", "domain", "127.0.0.1")
        self.credentials("delete", "generic", self.target())

    # -- helpers ------------------------------------------------------------------------

    proxy_port = 0

    def target(self):
        return f"CorvaTrevalion/proxy/127.0.0.1:{self.proxy_port}"

    def credentials(self, *args):
        code, out, err = self.wine.run("C:\\corva\\credentials.exe", list(args))
        return code, out.strip()

    def logon_as(self, password, user=f"{DOMAIN}\\{USER}"):
        """The logged-on user's network credentials for the proxy's host, as Wine reads them."""
        code, out = self.credentials("write", "domain", "127.0.0.1", user, password)
        self.assertEqual(code, 0, out)

    def serve_package(self, tls=None):
        return launcher_run.serve_files({PACKAGE_PATH: self.package}, tls=tls)

    def run_through(self, proxy, server, while_running=None):
        """Runs the launcher with `proxy` as the manual proxy; `while_running(ui)` answers
        what it shows. Returns the exit code."""
        ProxyLogon.proxy_port = proxy.port
        proxy_settings.use_proxy(self.wine, proxy.address)
        code = None

        def watch(process):
            nonlocal code
            if while_running:
                while_running(UiDriver(self.wine))
            code = process.wait(120)

        super().run_launcher({"UpdateUrl": server.url(PACKAGE_PATH), "ErrorUrl": ERROR_URL}, while_running=watch)
        return code

    def requests(self):
        return [line.details for line in launcher_log.read(self.wine) if line.event == "request"]

    def assert_prompt(self, prompt, proxy):
        """Windows' credential prompt, owned by the launcher, naming the proxy."""
        self.assertTrue(prompt["owner_is_launcher"], prompt)
        self.assertEqual(prompt["caption"], PROXY_LOGON_CAPTION)
        self.assertIn(PROXY_LOGON_MESSAGE.replace("%s", f"127.0.0.1:{proxy.port}"), prompt["labels"], prompt)

    def cancel_prompt_then_fail(self, prompts):
        """A while_running: cancels the credential prompt, then answers the failure box;
        notes each prompt's caption in `prompts`."""
        def answer(ui):
            prompt = ui.wait_message_box(timeout=60)
            prompts.append(prompt)
            ui.press("Cancel")
            prompts.append(launcher_run.answer_box(self.wine).get("text"))
        return answer

    # -- NTLM and Negotiate with the user's logon -----------------------------------------

    def test_logon_through_plain_http_and_a_tunnel(self):
        cases = [
            # The first row is the one the 32-bit step runs: secur32's NTLM and crypt32's
            # chain check in one start.
            ("a tunnel, NTLM", ["NTLM", "Basic"], True, False, "ntlm"),
            ("plain http, Negotiate preferred", ["Negotiate", "NTLM", "Basic"], False, False, "negotiate"),
            ("a proxy that closes after its first 407", ["NTLM"], False, True, "ntlm"),
            ("a tunnel through a proxy that closes after its first 407", ["Negotiate"], True, True, "negotiate"),
        ]
        for name, schemes, https, closes, scheme in corva_wine.rows(cases, under_qemu=1):
            with self.subTest(name):
                self.setUp()
                self.logon_as(PASSWORD)
                tls = self.certificates.server_context("localhost") if https else None
                with auth_proxy.AuthProxy(schemes=schemes, user=USER, password=PASSWORD, domain=DOMAIN,
                                          close_after_first_407=closes) as proxy, self.serve_package(tls) as server:
                    self.assertEqual(self.run_through(proxy, server), 0)
                    log = proxy.entries()
                    self.assertEqual(len(server.requests), 1, f"proxy: {log}\n{launcher_run.last_run(self.wine)}")
                    self.assertNotIn("proxy-authorization", [n.lower() for n, _ in server.requests[0].headers])
                self.assert_installed()
                results = [(entry["auth_scheme"], entry["ntlm_type"], entry["result"]) for entry in log]
                self.assertEqual(results[-2:], [(schemes[0], 1, "challenge"), (schemes[0], 3, "accepted")], log)
                self.assertEqual(results[0], (None, None, "no-auth"), log)
                self.assertEqual(len(log), 3, log)
                request = self.requests()[-1]
                self.assertEqual((request["status"], request["proxy-auth"]), ("200", scheme), request)
                self.tearDown()

    def test_a_wrong_logon_ends_in_the_prompt_and_cancel_fails(self):
        self.logon_as("not-the-password")
        prompts = []
        with auth_proxy.AuthProxy(schemes=["NTLM"], user=USER, password=PASSWORD, domain=DOMAIN) as proxy, \
                self.serve_package() as server:
            self.assertEqual(self.run_through(proxy, server, self.cancel_prompt_then_fail(prompts)), 0)
            log = proxy.entries()
            self.assertEqual(server.requests, [])
        self.assert_prompt(prompts[0], proxy)
        self.assert_download_failed(prompts[1])
        self.assertEqual([entry["result"] for entry in log], ["no-auth", "challenge", "refused"], log)
        self.assert_failure_logged("proxy-auth", status="407")

    def test_a_wrong_logon_then_the_typed_identity_logs_on(self):
        """The prompt's name and password go to NTLM as an explicit identity."""
        self.logon_as("not-the-password")

        def type_it(ui):
            ui.wait_message_box(timeout=60)
            ui.fill_credentials(f"{DOMAIN}\\{USER}", PASSWORD)
            ui.press("OK")

        with auth_proxy.AuthProxy(schemes=["NTLM"], user=USER, password=PASSWORD, domain=DOMAIN) as proxy, \
                self.serve_package() as server:
            self.assertEqual(self.run_through(proxy, server, type_it), 0)
            log = proxy.entries()
        self.assert_installed()
        self.assertEqual([(entry["ntlm_type"], entry["result"]) for entry in log],
                         [(None, "no-auth"), (1, "challenge"), (3, "refused"), (1, "challenge"), (3, "accepted")], log)
        self.assertEqual(self.credentials("read", "generic", self.target())[0], 1, "kept only when asked")

    # -- Basic --------------------------------------------------------------------------

    def test_basic_with_the_credential_an_admin_seeded(self):
        with auth_proxy.AuthProxy(schemes=["Digest", "Basic"], user=USER, password=PASSWORD) as proxy, \
                self.serve_package() as server:
            ProxyLogon.proxy_port = proxy.port
            code, out = self.credentials("write", "generic", self.target(), USER, PASSWORD)
            self.assertEqual(code, 0, out)
            self.assertEqual(self.run_through(proxy, server), 0)
            log = proxy.entries()
        self.assert_installed()
        self.assertEqual([(entry["auth_scheme"], entry["result"]) for entry in log],
                         [(None, "no-auth"), ("Basic", "accepted")], log)

    def test_basic_without_a_credential_prompts_and_cancel_fails(self):
        prompts = []
        with auth_proxy.AuthProxy(schemes=["Basic"], user=USER, password=PASSWORD) as proxy, \
                self.serve_package() as server:
            self.assertEqual(self.run_through(proxy, server, self.cancel_prompt_then_fail(prompts)), 0)
            self.assertEqual(server.requests, [])
        self.assert_prompt(prompts[0], proxy)
        self.assert_download_failed(prompts[1])
        self.assert_failure_logged("proxy-auth", status="407")

    def test_basic_typed_and_kept_once_the_proxy_took_it(self):
        def type_it(ui):
            ui.wait_message_box(timeout=60)
            ui.fill_credentials(USER, PASSWORD, remember=True)
            ui.press("OK")

        with auth_proxy.AuthProxy(schemes=["Basic"], user=USER, password=PASSWORD) as proxy, \
                self.serve_package() as server:
            self.assertEqual(self.run_through(proxy, server, type_it), 0)
            log = proxy.entries()
        self.assert_installed()
        self.assertEqual([entry["result"] for entry in log], ["no-auth", "accepted"], log)
        code, out = self.credentials("read", "generic", self.target())
        self.assertEqual((code, out), (0, f"user={USER} password-bytes={2 * len(PASSWORD)}"))

    def test_a_proxy_that_keeps_refusing_ends_in_bounded_time(self):
        """A Basic credential the proxy refuses, typed again and refused again: given up
        after the second refusal, the usual failure."""
        shown = []

        def type_wrong_twice(ui):
            for _ in range(2):
                shown.append(ui.wait_message_box(timeout=60))
                ui.fill_credentials(USER, "wrong", remember=True)
                ui.press("OK")
            shown.append(launcher_run.answer_box(self.wine).get("text"))

        with auth_proxy.AuthProxy(schemes=["Basic"], user=USER, password=PASSWORD) as proxy, \
                self.serve_package() as server:
            self.assertEqual(self.run_through(proxy, server, type_wrong_twice), 0)
            log = proxy.entries()
        self.assert_download_failed(shown[-1])
        self.assertEqual([(entry["result"], entry.get("user")) for entry in log],
                         [("no-auth", None), ("refused", USER), ("refused", USER)], log)
        self.assertEqual(self.credentials("read", "generic", self.target())[0], 1, "a refused credential is not kept")


if __name__ == "__main__":
    unittest.main()
