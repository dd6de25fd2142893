"""An office's caching proxy between the launcher and the release server, as offices have
one: Debian's Squid with the refresh rules Debian installs, named in the prefix's proxy
settings, in front of nginx, which serves packages as the admin guide says and the release
file at nginx's defaults (a month-old file with a Last-Modified and no Cache-Control, which
those rules keep fresh for days). A release published while the cache holds the one before
is seen at the next start, and a second desktop of the office gets the package from the
cache, not from the server.
"""
import http.client
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import launcher_run  # noqa: E402
import proxy_settings  # noqa: E402
from launcher_texts import ERROR_URL  # noqa: E402
from loopback_nginx import Nginx  # noqa: E402
from loopback_squid import Squid, served_from_cache  # noqa: E402
from packages import make_package  # noqa: E402

RELEASE_PATH = "/trevalion/release"
MEMORY_KEY = r"HKCU\Software\CorvaSoft\Trevalion"
PACKER = corva_wine.host_tool("corva_pack", "packer")
# The admin guide's line for packages, as it stands there.
PACKAGE_LINE = 'location ~ ^/trevalion/.+\\.zip$ { add_header Cache-Control "public, max-age=31536000, immutable" always; }'
MONTH = 30 * 86400


def packer(*args):
    return subprocess.run([str(PACKER), *map(str, args)], check=True, capture_output=True, text=True).stdout


def fetch_through(proxy, url):
    """The body a plain client, which asks the cache for no check, gets through proxy."""
    host, port = proxy.address.split(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=30)
    try:
        connection.request("GET", url)
        return connection.getresponse().read()
    finally:
        connection.close()


class OfficeCache(launcher_run.LauncherTest):
    folder = "e2e_office_cache"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.key = cls.root / "site.key"
        cls.public_key = packer("keygen", cls.key).strip()

    def setUp(self):
        super().setUp()
        self.wine.reg_delete(MEMORY_KEY)  # what the desktop's launcher remembered

    def tearDown(self):
        proxy_settings.clear(self.wine)

    def publish(self, site, version, serial, age):
        """A package of a client of its own, which ends with its version, and its signed
        release, published in site, both files `age` seconds old."""
        program = self.client + f"\0{version}".encode()
        package = site / f"Trevalion_{version}.zip"
        package.write_bytes(make_package(program, folder="Trevalion"))
        release = site / "release"
        release.unlink(missing_ok=True)
        packer("release", "--key", self.key, "--serial", serial, package, release)
        stamp = time.time() - age
        for path in (package, release):
            os.utime(path, (stamp, stamp))

    def start_desktop(self, nginx):
        """One start of the launcher; returns the version of the client it left in place."""
        settings = {"UpdateUrl": nginx.url(RELEASE_PATH), "PackagePublicKey": self.public_key, "ErrorUrl": ERROR_URL}
        self.assertEqual(self.run_launcher(settings), 0)
        self.assertEqual(self.wine.recorded_urls(), [], "no error page")
        return (self.wine.install_dir / "Trevalion.exe").read_bytes().rsplit(b"\0", 1)[-1].decode()

    def test_a_new_release_is_seen_at_the_next_start_and_a_second_desktop_gets_the_package_from_the_cache(self):
        www = self.root / "www"
        site = www / "trevalion"
        site.mkdir(parents=True, exist_ok=True)
        with Nginx(www, [PACKAGE_LINE]) as nginx, Squid() as squid:
            proxy_settings.use_proxy(self.wine, squid.address)
            self.publish(site, "1.2.3.4", 1, age=MONTH)
            self.assertEqual(self.start_desktop(nginx), "1.2.3.4")
            cached_release = (site / "release").read_bytes()

            self.publish(site, "1.2.3.5", 2, age=0)
            self.assertEqual(fetch_through(squid, nginx.url(RELEASE_PATH)), cached_release,
                             "a request that asks for no check gets the release before from the cache")
            self.assertEqual(self.start_desktop(nginx), "1.2.3.5")

            self.setUp()  # another desktop of the office, at its first start
            self.assertEqual(self.start_desktop(nginx), "1.2.3.5")

            package_url = nginx.url("/trevalion/Trevalion_1.2.3.5.zip")
            deadline = time.monotonic() + 10
            while len(squid.answers(package_url)) < 2 and time.monotonic() < deadline:
                time.sleep(0.1)
            answers = squid.answers(package_url)
            reached_the_server = nginx.requests()
        corva_wine.report(f"the cache's answers for the new package: {answers}")
        self.assertEqual(len(answers), 2, answers)
        self.assertFalse(served_from_cache(answers[0]), answers)
        self.assertTrue(served_from_cache(answers[1]), answers)
        self.assertEqual([line for line in reached_the_server if "Trevalion_1.2.3.5.zip" in line],
                         ["GET /trevalion/Trevalion_1.2.3.5.zip 200"], "the package left the server once")
        self.assertEqual(len([line for line in reached_the_server if line.startswith(f"GET {RELEASE_PATH} ")]), 3,
                         f"every start's release request reached the server: {reached_the_server}")
