"""Signed releases under Wine, as a site that publishes them meets them: the launcher
carries only the public key, reads the release file, installs the package it names, and
when the installed program already is the release's, starts it after that one request,
touching nothing, also while the program runs. A tampered package, a release signed by
another key and a missing release fail the download; a pinned launcher whose program is
current asks nothing at all.

Releases for a fleet: a replayed older release is refused and the installed client kept; a
desktop left out of a staged rollout keeps the client it accepted; a key retired by an
accepted release signs nothing more; and an up-to-date start takes the program's digest
from the per-user memo without reading the program.

Machine policy: a policy UpdateUrl names a release signed with the packed key, and a
policy RolloutBucket puts pilot machines first and the last ones last in every rollout.

Outages: with the client of a release this user accepted installed, a release server that
is down, never answers or answers 404 or 503, a release signed by another key, an expired
release and a package that cannot be fetched start that client as an up-to-date start
does, no box, the failure in the log; with no accepted client, the failed-download course.

Delta updates: a desktop with the program a release's patch starts from downloads the
patch, not the package, and rebuilds the new program; a missing patch, a corrupt one and
an installed program that is not the patch's source (its digest taken from the memo) each
get the full package in the same run, without a box, and the patch is not tried again for
that release. A start after a run killed during the rebuild removes its leftovers and
patches again.
"""
import hashlib
import os
import socket
import subprocess
import sys
import time
import unittest
from pathlib import Path

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import launcher_log  # noqa: E402
import launcher_run  # noqa: E402
import loopback_http  # noqa: E402
import machine_policy  # noqa: E402
from loopback_server import free_port  # noqa: E402
from packages import make_package  # noqa: E402
from launcher_texts import DOWNLOAD_FAILED, ERROR_URL  # noqa: E402

RELEASE_PATH = "/site/release"
MEMORY_KEY = r"HKCU\Software\CorvaSoft\Trevalion"
PACKER = corva_wine.host_tool("corva_pack", "packer")


def package_of(program):
    return make_package(program, folder="Trevalion", readme="Trevalion\r\n")


def packer(*args):
    return subprocess.run([str(PACKER), *map(str, args)], check=True, capture_output=True, text=True).stdout


class Releases(launcher_run.LauncherTest):
    folder = "e2e_release"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        (cls.root / "keys").mkdir()
        cls.key = cls.root / "keys" / "site.key"
        cls.public_key = packer("keygen", cls.key).strip()
        cls.other_key = cls.root / "keys" / "other.key"
        cls.other_public_key = packer("keygen", cls.other_key).strip()

    def setUp(self):
        super().setUp()
        self.wine.reg_delete(MEMORY_KEY)  # what earlier tests' launchers remembered
        self.requests = []

    def publish(self, name, program, key=None, options=()):
        """{path: bytes} of a package holding program and its release, signed with key, with
        the packer's options (--serial, --rollout, --retire)."""
        package = self.work / name
        package.write_bytes(package_of(program))
        release = self.work / "release"
        release.unlink(missing_ok=True)  # a release file of its own, whatever the serial
        packer("release", "--key", key or self.key, *options, package, release)
        patches = {"/site/" + patch.name: patch.read_bytes() for patch in self.work.glob("*.patch")}
        return {RELEASE_PATH: release.read_bytes(), "/site/" + name: package.read_bytes(), **patches}

    def run_launcher(self, files, settings=None, pack_args=(), expect_box=False, keys=None, policy=None):
        """Serves files, packs a launcher for the release (its PackagePublicKey `keys`, the
        site's key unless given) and runs it; returns its exit code and the box it showed
        (answered with OK, or with the button expect_box names), if any. policy: machine
        policy's text values, "{release}" there the release file's URL."""
        boxes = []
        with launcher_run.serve_files(files) as server:
            if policy:
                machine_policy.set_policy(self.wine, {name: value.format(release=server.url(RELEASE_PATH))
                                                      for name, value in policy.items()})
            settings = settings or {"UpdateUrl": server.url(RELEASE_PATH), "PackagePublicKey": keys or self.public_key}
            settings = {"ErrorUrl": ERROR_URL, "ServerUrl": "srv:9068", **settings}
            code = super().run_launcher(
                settings, pack_args=pack_args,
                while_running=(lambda process: boxes.append(launcher_run.answer_box(
                    self.wine, expect_box if isinstance(expect_box, str) else "OK"))) if expect_box else None)
            self.requests += [request.target for request in server.requests]
        return code, (boxes[0] if boxes else None)

    def installed(self):
        folder = self.wine.install_dir
        return {p.name: p.read_bytes() for p in folder.iterdir()} if folder.exists() else {}

    def client_started(self, wait=30):
        return self.record.starts(wait)

    def hold_as_running(self, path):
        """Holds path open as a running program's file is held: read sharing only."""
        flag = self.root / "release-lock.flag"
        flag.unlink(missing_ok=True)
        locker = self.wine.start(corva_wine.tool_exe("file_locker"),
                                 ["--share-read", self.wine.win_path(path), self.wine.win_path(flag)])
        deadline = time.monotonic() + 30
        while "locked" not in locker.stdout():
            self.assertIsNone(locker.poll(), "file_locker ended")
            self.assertLess(time.monotonic(), deadline, "file_locker did not lock")
            time.sleep(0.1)

        def release():
            flag.write_bytes(b"")
            locker.wait(30)
        self.addCleanup(release)
        return release

    def test_installs_a_release_then_starts_a_current_client_after_one_request(self):
        first = self.client + b"\0release 1"
        files = self.publish("client-1.zip", first)
        code, box = self.run_launcher(files)
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, [RELEASE_PATH, "/site/client-1.zip"])
        self.assertEqual(self.installed(), {"Trevalion.exe": first})
        self.assertEqual(len(self.client_started()), 1)

        # The same release again, the program running: only the release file is asked for,
        # nothing in the folder changes, no box, and the client starts.
        target = self.wine.install_dir / "Trevalion.exe"
        before = {p.name: p.stat().st_mtime_ns for p in self.wine.install_dir.iterdir()}
        let_go = self.hold_as_running(target)
        self.record.clear()
        self.requests.clear()
        code, box = self.run_launcher(files)
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, [RELEASE_PATH])
        self.assertEqual({p.name: p.stat().st_mtime_ns for p in self.wine.install_dir.iterdir()}, before)
        starts = self.client_started()
        self.assertEqual(len(starts), 1)
        self.assertEqual(starts[0]["args"], "http://srv:9068")
        let_go()

        second = self.client + b"\0release 2"
        files = self.publish("client-2.zip", second)
        self.record.clear()
        self.requests.clear()
        code, box = self.run_launcher(files)
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, [RELEASE_PATH, "/site/client-2.zip"])
        self.assertEqual(self.installed(), {"Trevalion.exe": second})
        self.assertEqual(len(self.client_started()), 1)

    def test_a_release_it_cannot_trust_fails_the_download(self):
        old = self.client + b"\0installed"
        new = self.client + b"\0new"
        good = self.publish("client-3.zip", new)
        tampered = dict(good, **{"/site/client-3.zip": package_of(new + b"tampered")})
        cases = [
            # name, files served, the failure's word in the log
            ("a tampered package", tampered, "size"),
            ("signed by another key", self.publish("client-3.zip", new, key=self.other_key), "release-signature"),
            ("no release file", {"/site/client-3.zip": good["/site/client-3.zip"]}, "status"),
            ("a release cut short", dict(good, **{RELEASE_PATH: good[RELEASE_PATH][:-20]}), "release-malformed"),
        ]
        for name, files, kind in cases:
            with self.subTest(name):
                self.setUp()
                self.install_program(old)
                code, box = self.run_launcher(files, expect_box=True)
                self.assertEqual(code, 0)
                self.assertEqual((box.get("text"), box.get("caption")), (DOWNLOAD_FAILED, "提示"))
                self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])
                self.assertEqual(self.installed(), {"Trevalion.exe": old})
                self.assertEqual(self.client_started(wait=1), [])
                self.assert_failure_logged(kind, host="127.0.0.1")

    def test_a_pinned_launcher_whose_program_is_current_asks_nothing(self):
        program = self.client + b"\0pinned"
        files = self.publish("client-4.zip", program)
        package = self.work / "client-4.zip"
        self.install_program(program)
        code, box = self.run_launcher(files, settings={"UpdateUrl": "http://127.0.0.1:9/site/client-4.zip"},
                                      pack_args=["--package", str(package)])
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, [])
        self.assertEqual(self.installed(), {"Trevalion.exe": program})
        self.assertEqual(len(self.client_started()), 1)


    def assert_refused(self, files, installed, keys=None):
        """The failed-download course: the box, the error page, the installed client kept
        and not started, and no package asked for."""
        self.record.clear()
        self.requests.clear()
        self.wine.clear_recorded_urls()
        code, box = self.run_launcher(files, expect_box=True, keys=keys)
        self.assertEqual(code, 0)
        self.assertEqual((box.get("text"), box.get("caption")), (DOWNLOAD_FAILED, "提示"))
        self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])
        self.assertEqual(self.requests, [RELEASE_PATH])
        self.assertEqual(self.installed(), {"Trevalion.exe": installed})
        self.assertEqual(self.client_started(wait=1), [])

    def assert_starts(self, files, requests, installed, keys=None):
        self.record.clear()
        self.requests.clear()
        code, box = self.run_launcher(files, keys=keys)
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, requests)
        self.assertEqual(self.installed(), {"Trevalion.exe": installed})
        self.assertEqual(len(self.client_started()), 1)

    def assert_starts_after_failure(self, kind, installed, files=None, settings=None, requests=(RELEASE_PATH,),
                                    keys=None):
        """The accepted client starts as an up-to-date start does (no box, no error page, exit
        0) after one failure of kind, which the log names beside its own decision word;
        returns the run's log lines."""
        self.record.clear()
        self.requests.clear()
        self.wine.clear_recorded_urls()
        launcher_log.clear(self.wine)
        code, box = self.run_launcher(files or {}, settings=settings, keys=keys)
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, list(requests))
        self.assertEqual(self.installed(), {"Trevalion.exe": installed})
        starts = self.client_started()
        self.assertEqual([start["args"] for start in starts], ["http://srv:9068"])
        self.assertEqual(self.wine.recorded_urls(wait=1), [])
        self.assert_failure_logged(kind)
        run = launcher_log.runs(launcher_log.read(self.wine))[0]
        decisions = [line.details.get("result") for line in run if line.event == "decision"]
        self.assertEqual(decisions[-1], "accepted-after-failure", [line.text for line in run])
        return run

    def refuse_the_installed_client(self):
        """What this user accepted is another program than the installed one."""
        self.wine.reg_add(MEMORY_KEY, "AcceptedProgramSha256", "REG_SZ", "0" * 64)

    def test_a_replayed_older_release_is_refused_and_the_client_kept(self):
        old = self.client + b"\0release 50"
        new = self.client + b"\0release 100"
        replay = self.publish("client-50.zip", old, options=["--serial", "50"])
        current = self.publish("client-100.zip", new, options=["--serial", "100"])
        self.assert_starts(current, [RELEASE_PATH, "/site/client-100.zip"], new)
        # The client accepted with the newer release starts; without it, the download fails.
        self.assert_starts_after_failure("release-older", new, replay)
        self.refuse_the_installed_client()
        self.assert_refused(replay, new)
        # An admin rolls back by publishing the older package with a higher serial.
        rollback = self.publish("client-50.zip", old, options=["--serial", "101"])
        self.assert_starts(rollback, [RELEASE_PATH, "/site/client-50.zip"], old)

    def test_a_desktop_left_out_of_a_rollout_keeps_the_client_it_accepted(self):
        first = self.client + b"\0rollout 1"
        second = self.client + b"\0rollout 2"
        self.assert_starts(self.publish("client-r1.zip", first, options=["--serial", "10"]),
                           [RELEASE_PATH, "/site/client-r1.zip"], first)
        none = self.publish("client-r2.zip", second, options=["--serial", "11", "--rollout", "0"])
        self.assert_starts(none, [RELEASE_PATH], first)
        every = self.publish("client-r2.zip", second, options=["--serial", "12", "--rollout", "100"])
        self.assert_starts(every, [RELEASE_PATH, "/site/client-r2.zip"], second)

        # A client this user never accepted is no reason to stay out.
        self.setUp()
        self.install_program(first)
        self.assert_starts(none, [RELEASE_PATH, "/site/client-r2.zip"], second)

    def test_a_policy_update_url_names_a_release_signed_with_the_packed_key(self):
        self.addCleanup(machine_policy.clear_policy, self.wine)
        program = self.client + b"\0policy release"
        packed = {"UpdateUrl": "http://127.0.0.1:9/packed/release", "PackagePublicKey": self.public_key}
        code, box = self.run_launcher(self.publish("client-p.zip", program), settings=packed,
                                      policy={"UpdateUrl": "{release}"})
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, [RELEASE_PATH, "/site/client-p.zip"])
        self.assertEqual(self.installed(), {"Trevalion.exe": program})
        # Signed by a key the launcher was not packed with: refused, as from the packed URL.
        # The client this user accepted starts; without one, the download fails.
        other = self.publish("client-p.zip", program + b"!", key=self.other_key)
        self.requests.clear()
        launcher_log.clear(self.wine)
        code, box = self.run_launcher(other, settings=packed, policy={"UpdateUrl": "{release}"})
        self.assertEqual((code, box), (0, None))
        self.assertEqual(self.requests, [RELEASE_PATH])
        self.assertEqual(self.installed(), {"Trevalion.exe": program})
        self.assert_failure_logged("release-signature")
        self.refuse_the_installed_client()
        self.requests.clear()
        code, box = self.run_launcher(other, settings=packed, policy={"UpdateUrl": "{release}"}, expect_box=True)
        self.assertEqual((code, box.get("text")), (0, DOWNLOAD_FAILED))
        self.assertEqual(self.requests, [RELEASE_PATH])
        self.assertEqual(self.installed(), {"Trevalion.exe": program})

    def test_a_policy_bucket_puts_pilot_machines_first_and_the_last_last(self):
        self.addCleanup(machine_policy.clear_policy, self.wine)
        first, second, third = (self.client + b"\0bucket " + bytes([n]) for n in b"123")
        self.assert_starts(self.publish("client-b1.zip", first, options=["--serial", "40"]),
                           [RELEASE_PATH, "/site/client-b1.zip"], first)
        cases = [
            # bucket, rollout percent, the package asked for (or none), the program after
            (99, 1, None, first),
            (99, 99, None, first),
            (0, 1, "client-b2.zip", second),
            (0, 99, "client-b3.zip", third),
        ]
        for serial, (bucket, percent, package, program) in enumerate(cases, start=41):
            with self.subTest(bucket=bucket, rollout=percent):
                machine_policy.set_policy(self.wine, {"RolloutBucket": bucket})
                name = package or "client-b2.zip"
                files = self.publish(name, program if package else second,
                                     options=["--serial", str(serial), "--rollout", str(percent)])
                self.assert_starts(files, [RELEASE_PATH] + (["/site/" + package] if package else []), program)

    def test_a_retired_key_signs_nothing_more(self):
        both = f"{self.public_key},{self.other_public_key}"
        first = self.client + b"\0key A"
        second = self.client + b"\0key B"
        by_a = self.publish("client-a.zip", first, options=["--serial", "20"])
        self.assert_starts(by_a, [RELEASE_PATH, "/site/client-a.zip"], first, keys=both)
        rotated = self.publish("client-b.zip", second, key=self.other_key,
                               options=["--serial", "21", "--retire", self.public_key])
        self.assert_starts(rotated, [RELEASE_PATH, "/site/client-b.zip"], second, keys=both)
        # The leaked key signs a later release: refused, though it is one of the two keys;
        # the client accepted before starts, and without it the download fails.
        leaked = self.publish("client-a.zip", first, options=["--serial", "22"])
        self.assert_starts_after_failure("release-key-retired", second, leaked, keys=both)
        self.refuse_the_installed_client()
        self.assert_refused(leaked, second, keys=both)

    def test_an_up_to_date_start_takes_the_digest_from_the_memo(self):
        program = self.client + b"\0memo"
        files = self.publish("client-m.zip", program, options=["--serial", "30"])
        self.assert_starts(files, [RELEASE_PATH, "/site/client-m.zip"], program)
        self.assert_starts(files, [RELEASE_PATH], program)  # hashes it once, and remembers

        # The same bytes' count written in place, the write time put back: the file's size,
        # write time and id are what the memo holds, so the launcher takes the remembered
        # digest and starts this program as current. Had it read the file, the digest
        # would differ and the package would be downloaded again.
        target = self.wine.install_dir / "Trevalion.exe"
        stamp = target.stat()
        altered = self.client + b"\0MEMO"
        with open(target, "r+b") as file:
            file.write(altered)
        os.utime(target, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
        self.assertEqual((target.stat().st_ino, target.stat().st_size), (stamp.st_ino, stamp.st_size))
        self.assert_starts(files, [RELEASE_PATH], altered)

        # Any other write time: the file is read again, found not current, and replaced.
        os.utime(target, ns=(stamp.st_atime_ns, stamp.st_mtime_ns + 1000))
        self.assert_starts(files, [RELEASE_PATH, "/site/client-m.zip"], program)

    def accept(self, program, name):
        """Installs program from a release, which this user thereby accepts."""
        self.assert_starts(self.publish(name, program, options=["--serial", "40"]), [RELEASE_PATH, "/site/" + name],
                           program)

    def test_the_release_server_down_starts_the_accepted_client(self):
        program = self.client + b"\0outage"
        down = {"UpdateUrl": f"http://127.0.0.1:{free_port()}{RELEASE_PATH}", "PackagePublicKey": self.public_key}
        self.accept(program, "client-o.zip")
        self.assert_starts_after_failure("connect", program, settings=down, requests=())

        # No client accepted: the box and the error page.
        self.setUp()
        self.install_program(program)
        code, box = self.run_launcher({}, settings=down, expect_box=True)
        self.assertEqual(code, 0)
        self.assertEqual((box.get("text"), box.get("caption")), (DOWNLOAD_FAILED, "提示"))
        self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])
        self.assertEqual(self.client_started(wait=1), [])
        self.assert_failure_logged("connect")

        # Nothing installed at all: the same.
        self.setUp()
        code, box = self.run_launcher({}, settings=down, expect_box=True)
        self.assertEqual((code, box.get("text")), (0, DOWNLOAD_FAILED))
        self.assertEqual(self.wine.recorded_urls(wait=10), [ERROR_URL])

    def test_a_release_it_cannot_fetch_or_trust_starts_the_accepted_client(self):
        program = self.client + b"\0accepted"
        self.accept(program, "client-a.zip")
        cases = [
            # name, files served, the failure's word in the log
            ("no release file (404)", {}, "status"),
            ("the server busy (503)", {RELEASE_PATH: loopback_http.serve_status(503, b"busy", "Service Unavailable")},
             "status"),
            ("signed by another key", self.publish("client-n.zip", self.client + b"\0newer", key=self.other_key,
                                                   options=["--serial", "41"]), "release-signature"),
        ]
        for name, files, kind in cases:
            with self.subTest(name):
                self.assert_starts_after_failure(kind, program, files)

    def test_a_release_server_that_never_answers_gives_way_within_the_bound(self):
        program = self.client + b"\0silent"
        self.accept(program, "client-s.zip")
        with socket.socket() as silent:  # connections are taken by the backlog, never answered
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            settings = {"UpdateUrl": f"http://127.0.0.1:{silent.getsockname()[1]}{RELEASE_PATH}",
                        "PackagePublicKey": self.public_key}
            run = self.assert_starts_after_failure("stall", program, settings=settings, requests=())
        request = next(line.details for line in run if line.event == "request")
        corva_wine.report(f"the release request gave up after {request['ms']} ms")
        # The release's own bound, not the 60 s stall and head limits of a package.
        self.assertLess(int(request["ms"]), 30000)

    def test_an_expired_release_starts_the_accepted_client_and_installs_nothing(self):
        key = ec.generate_private_key(ec.SECP256R1())
        numbers = key.public_key().public_numbers()
        public_key = f"{numbers.x:064x}{numbers.y:064x}"
        old = self.client + b"\0before expiry"
        new = self.client + b"\0after expiry"
        (self.work / "client-x.zip").write_bytes(package_of(new))
        package = (self.work / "client-x.zip").read_bytes()

        def release(serial, expires):
            """A format-3 release of client-x.zip, signed here as a site's own tool would."""
            text = (f"CorvaRelease 3\npackage client-x.zip\nsize {len(package)}\n"
                    f"sha256 {hashlib.sha256(package).hexdigest()}\nprogram-sha256 {hashlib.sha256(new).hexdigest()}\n"
                    f"serial {serial}\nrollout 100\nexpires {int(expires)}\n").encode()
            r, s = decode_dss_signature(key.sign(text, ec.ECDSA(hashes.SHA256())))
            return text + f"signature {r:064x}{s:064x}\n".encode()

        self.install_program(old)
        self.wine.reg_add(MEMORY_KEY, "AcceptedProgramSha256", "REG_SZ", hashlib.sha256(old).hexdigest())
        expired = {RELEASE_PATH: release(50, time.time() - 3600), "/site/client-x.zip": package}
        self.assert_starts_after_failure("release-expired", old, expired, keys=public_key)
        # Not yet expired: installed.
        current = {RELEASE_PATH: release(51, time.time() + 86400), "/site/client-x.zip": package}
        self.assert_starts(current, [RELEASE_PATH, "/site/client-x.zip"], new, keys=public_key)
        # Expired, no client accepted: the failed-download course.
        self.refuse_the_installed_client()
        self.assert_refused({RELEASE_PATH: release(52, time.time() - 1)}, new, keys=public_key)

    def test_a_package_that_cannot_be_fetched_starts_the_accepted_client(self):
        old = self.client + b"\0kept"
        self.accept(old, "client-k.zip")
        files = self.publish("client-k2.zip", self.client + b"\0unreachable", options=["--serial", "41"])
        del files["/site/client-k2.zip"]  # 404
        self.assert_starts_after_failure("status", old, files, requests=(RELEASE_PATH, "/site/client-k2.zip"))
        # Still the accepted client at the next start, the server down.
        down = {"UpdateUrl": f"http://127.0.0.1:{free_port()}{RELEASE_PATH}", "PackagePublicKey": self.public_key}
        self.assert_starts_after_failure("connect", old, settings=down, requests=())

    def test_an_installation_aborted_leaves_the_accepted_client_for_the_next_outage(self):
        old = self.client + b"\0kept through an abort"
        self.accept(old, "client-f.zip")
        files = self.publish("client-f2.zip", self.client + b"\0aborted", options=["--serial", "41"])
        # The client runs: the installation asks, and the user aborts it.
        let_go = self.hold_as_running(self.wine.install_dir / "Trevalion.exe")
        self.requests.clear()
        code, box = self.run_launcher(files, expect_box="Abort")
        let_go()
        self.assertEqual(code, 0)
        self.assertIsNotNone(box)
        self.assertEqual(self.requests, [RELEASE_PATH, "/site/client-f2.zip"])
        self.assertEqual(self.installed()["Trevalion.exe"], old)
        # The package's program stays under its own name beside it; not what this looks at.
        for extracted in set(self.installed()) - {"Trevalion.exe"}:
            (self.wine.install_dir / extracted).unlink()
        # The release server down: the client this user accepted, still the installed one, starts.
        down = {"UpdateUrl": f"http://127.0.0.1:{free_port()}{RELEASE_PATH}", "PackagePublicKey": self.public_key}
        self.assert_starts_after_failure("connect", old, settings=down, requests=())

    def install_then_publish_patch(self):
        """Installs the release of one program by its package (serial 60; started twice, so
        that the memo holds its digest), then publishes the release of the next program with
        a patch from it (serial 61). Returns both programs, the files to serve and the
        patch's path on the server."""
        old, new = self.client + b"\0delta 1", self.client + b"\0delta 2"
        first = self.publish("client-d1.zip", old, options=["--serial", "60"])
        self.assert_starts(first, [RELEASE_PATH, "/site/client-d1.zip"], old)
        self.assert_starts(first, [RELEASE_PATH], old)
        files = self.publish("client-d2.zip", new,
                             options=["--serial", "61", "--delta-from", self.work / "client-d1.zip"])
        patches = [path for path in files if path.endswith(".patch")]
        self.assertEqual(len(patches), 1)
        return old, new, files, patches[0]

    def last_run(self, event):
        return [line.details for line in launcher_log.runs(launcher_log.read(self.wine))[-1] if line.event == event]

    @staticmethod
    def path_of(logged_url):
        """The path of a URL as the log names it (scheme, host, port and path)."""
        return "/" + logged_url.split("://", 1)[1].split("/", 1)[1] if logged_url else None

    def logged_delta(self):
        """The last run's delta lines, the patch by its path."""
        return [{**line, "patch": self.path_of(line["patch"])} for line in self.last_run("delta")]

    def test_delta_a_patch_rebuilds_the_program_and_the_package_is_not_asked_for(self):
        _, new, files, patch = self.install_then_publish_patch()
        self.assertLessEqual(len(files[patch]) * 5, len(files["/site/client-d2.zip"]))
        self.assert_starts(files, [RELEASE_PATH, patch], new)
        self.assertEqual([self.path_of(line.get("patch")) for line in self.last_run("decision")], [patch])
        self.assertEqual(self.logged_delta(), [{"result": "applied", "patch": patch}])
        self.assertEqual(self.last_run("install")[-1].get("result"), "completed")
        self.assert_starts(files, [RELEASE_PATH], new)

    def test_delta_a_start_after_a_run_killed_during_the_rebuild_repairs_and_patches_again(self):
        _, new, files, patch = self.install_then_publish_patch()
        # What a run killed while it rebuilt leaves: the checked patch (its record gone) and
        # part of the new program under the rebuild's temporary name.
        (self.wine.install_dir / "CorvaKelZip.temp").write_bytes(files[patch])
        (self.wine.install_dir / "crv5F3A.tmp").write_bytes(new[:len(new) // 2])
        self.assert_starts(files, [RELEASE_PATH, patch], new)
        self.assertEqual(self.last_run("recovery"), [{"program": "untouched", "removed": "2"}])
        self.assertEqual(self.logged_delta(), [{"result": "applied", "patch": patch}])

    def test_delta_a_failed_patch_gets_the_package_in_the_same_run(self):
        def missing(files, patch):
            del files[patch]

        def corrupt(files, patch):
            data = bytearray(files[patch])
            data[len(data) // 2] ^= 0xFF
            files[patch] = bytes(data)

        def other_source(files, patch):
            # The same bytes' count, the write time put back: the launcher takes the memo's
            # digest, the patch's source, for a program that is not.
            target = self.wine.install_dir / "Trevalion.exe"
            stamp = target.stat()
            target.write_bytes(self.client + b"\0DELTA 1")
            os.utime(target, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))

        for change, failure in [(missing, "status"), (corrupt, "digest"), (other_source, "rebuilt-digest")]:
            with self.subTest(change.__name__):
                self.setUp()
                old, new, files, patch = self.install_then_publish_patch()
                change(files, patch)
                self.assert_starts(files, [RELEASE_PATH, patch, "/site/client-d2.zip"], new)
                self.assertEqual(self.logged_delta(), [{"failure": failure, "patch": patch}])
                self.assertEqual(self.wine.recorded_urls(), [], "no error page")
                # The patch that failed for this release is not tried again.
                (self.wine.install_dir / "Trevalion.exe").write_bytes(old)
                self.assert_starts(files, [RELEASE_PATH, "/site/client-d2.zip"], new)


if __name__ == "__main__":
    unittest.main()
