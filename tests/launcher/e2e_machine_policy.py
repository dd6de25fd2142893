"""Machine policy under Wine, written as a Group Policy client writes it (reg add /reg:64
under HKLM\\SOFTWARE\\Policies\\CorvaSoft\\Trevalion): policy URLs and the server address
replace the packed ones; updates held back start an installed client without a request,
while a desktop without one still installs it, and so does one whose folder another account
owns; a value of the wrong type, out of range or
one the packer would refuse is ignored with a line naming it; the ADMX template names
exactly the values the launcher reads. Rollout buckets: tests/download/e2e_release.py.
"""
import sys
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import corva_wine  # noqa: E402
import launcher_log  # noqa: E402
import launcher_run  # noqa: E402
import machine_policy  # noqa: E402
from launcher_texts import ERROR_URL  # noqa: E402
from packages import make_package  # noqa: E402

PACKAGE_PATH = "/site/Trevalion_1.2.3.4.zip"
PACKED = {"UpdateUrl": "http://127.0.0.1:9/packed.zip", "ServerUrl": "packed:1", "ErrorUrl": ERROR_URL}
POLICY_KEY = r"SOFTWARE\Policies\CorvaSoft\Trevalion"


class MachinePolicy(launcher_run.LauncherTest):
    folder = "e2e_machine_policy"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.package = make_package(cls.client)
        machine_policy.clear_policy(cls.wine)

    def setUp(self):
        super().setUp()
        # The key is the machine's: no other test may meet it.
        self.addCleanup(machine_policy.clear_policy, self.wine)

    def run_with_policy(self, policy, settings=None, serve=None):
        """Writes policy, serves the package at PACKAGE_PATH and runs a launcher packed with
        settings; policy and settings may name the server's URL as {package}. Returns the
        exit code, the paths the server was asked for and the run's log lines."""
        with launcher_run.serve_files({PACKAGE_PATH: serve or self.package}) as server:
            url = server.url(PACKAGE_PATH)
            machine_policy.set_policy(self.wine, {name: value.format(package=url) if isinstance(value, str) else value
                                                  for name, value in policy.items()})
            settings = {name: value.format(package=url) for name, value in (settings or PACKED).items()}
            code = self.run_launcher(settings)
            requests = [request.target for request in server.requests]
        runs = launcher_log.runs(launcher_log.read(self.wine))
        self.assertEqual(len(runs), 1)
        return code, requests, runs[0]

    def event(self, run, name):
        lines = [line.details for line in run if line.event == name]
        self.assertEqual(len(lines), 1, [line.text for line in run])
        return lines[0]

    def test_policy_urls_and_server_replace_the_packed_ones(self):
        code, requests, run = self.run_with_policy({"UpdateUrl": "{package}", "ServerUrl": "trevalion://policy:9068"})
        self.assertEqual((code, requests), (0, [PACKAGE_PATH]))
        self.assert_installed()
        self.assertEqual(self.record.starts()[0]["args"], "http://policy:9068")
        start = self.event(run, "start")
        self.assertEqual(start["policies"], "UpdateUrl,ServerUrl")
        self.assertEqual(start["settings"], "UpdateUrl,ServerUrl,ErrorUrl")
        self.assertRegex(start["update-url"], r"^http://127\.0\.0\.1:\d+$")
        self.assertNotIn("policy:9068", " ".join(line.text for line in run), "no policy value in the log")
        corva_wine.report("policy start line: " + run[0].text)

    def test_a_value_it_cannot_use_is_ignored_with_a_line_naming_it(self):
        code, requests, run = self.run_with_policy(
            {"UpdateUrl": "ftp://policy/release", "ServerUrl": ("REG_DWORD", 7), "ErrorUrl": "http://policy/a b",
             "shortcutsName": "a:b", "UpdatesEnabled": ("REG_SZ", "0"), "RolloutBucket": 100},
            settings={**PACKED, "UpdateUrl": "{package}"})
        # The packed settings, whole: the package is fetched and the client gets the packed server.
        self.assertEqual((code, requests), (0, [PACKAGE_PATH]))
        self.assert_installed()
        self.assertEqual(self.record.starts()[0]["args"], "http://packed:1")
        self.assertEqual(self.event(run, "start")["policies"], "none")
        ignored = {line.details["name"]: line.details["reason"] for line in run if line.event == "policy-ignored"}
        self.assertEqual(ignored, {"UpdateUrl": "not-http-url", "ServerUrl": "wrong-type", "ErrorUrl": "space",
                                   "shortcutsName": "forbidden-character", "UpdatesEnabled": "wrong-type",
                                   "RolloutBucket": "out-of-range"})

    def test_updates_held_back_start_an_installed_client_without_a_request(self):
        installed = self.client + b"\0installed before"
        cases = [
            # name, a client installed, in another account's folder, UpdatesEnabled, paths
            # asked for, the decision's result, the trust rule logged
            ("held back", True, False, 0, [], "held-back", "owned"),
            ("no client yet: installed all the same", False, False, 0, [PACKAGE_PATH], None, "owned"),
            ("updates on", True, False, 1, [PACKAGE_PATH], None, "owned"),
            # Nothing vouches for a program another account may have rewritten: it is not
            # started unchecked, and the update runs as if it were on.
            ("another account's folder: checked all the same", True, True, 0, [PACKAGE_PATH], None, "other-owner"),
        ]
        for name, has_client, others, enabled, expected_requests, decision, rule in cases:
            with self.subTest(name):
                self.setUp()
                if has_client:
                    target = self.install_program(installed)
                    if others:
                        self.give_to_another_account(target)
                code, requests, run = self.run_with_policy({"UpdatesEnabled": enabled},
                                                           settings={**PACKED, "UpdateUrl": "{package}"})
                self.assertEqual((code, requests), (0, expected_requests))
                self.assertEqual(self.event(run, "start")["policies"], "UpdatesEnabled")
                self.assertEqual(self.event(run, "program-trust")["rule"], rule)
                program = (self.wine.install_dir / "Trevalion.exe").read_bytes()
                self.assertEqual(program, installed if decision else self.client)
                self.assertEqual(len(self.record.starts()), 1)
                decisions = [line.details for line in run if line.event == "decision"]
                self.assertEqual(decisions, [{"result": "held-back", "policy": "UpdatesEnabled"}] if decision else [])
                if decision:
                    self.assertNotIn("update", [line.event for line in run])

    def test_the_template_is_well_formed_and_its_languages_complete(self):
        """The ADMX and its two ADML files: in the launcher's one key, nothing of Windows'
        own namespaces, every string and presentation they refer to in both languages."""
        root = ElementTree.parse(machine_policy.ADMX).getroot()
        ns = machine_policy.NAMESPACE
        self.assertEqual(root.findall("p:policyNamespaces/p:using", ns), [], "Intune refuses a template with using")
        self.assertEqual(len(root.findall("p:categories/p:category", ns)), 1)
        supported = {each.get("name") for each in root.iterfind("p:supportedOn/p:definitions/p:definition", ns)}
        text = machine_policy.ADMX.read_text(encoding="utf-8")
        strings = {ref.split(")")[0] for ref in text.split("$(string.")[1:]}
        presentations = {ref.split(")")[0] for ref in text.split("$(presentation.")[1:]}
        for policy in root.iterfind("p:policies/p:policy", ns):
            with self.subTest(policy.get("name")):
                self.assertEqual(policy.get("class"), "Machine")
                self.assertEqual(policy.get("key"), POLICY_KEY)
                self.assertIn(policy.find("p:supportedOn", ns).get("ref"), supported)
                self.assertIsNotNone(policy.find("p:parentCategory", ns))
                self.assertTrue(policy.get("explainText", "").startswith("$(string."))
        for language, path in machine_policy.ADML.items():
            with self.subTest(language):
                adml = ElementTree.parse(path).getroot()
                ids = {each.get("id") for each in adml.iterfind("p:resources/p:stringTable/p:string", ns)}
                self.assertEqual(ids, strings)
                shown = {each.get("id") for each in adml.iterfind("p:resources/p:presentationTable/p:presentation", ns)}
                self.assertEqual(shown, presentations)
        chinese = machine_policy.ADML["zh-CN"].read_bytes().decode("utf-8")
        self.assertIn("允许更新客户端", chinese)

    def test_the_template_names_exactly_the_values_the_launcher_reads(self):
        # A usable value for each: every one the template names must apply.
        usable = {"UpdateUrl": "http://127.0.0.1:9/policy.zip", "ServerUrl": "policy:9068",
                  "ErrorUrl": "http://127.0.0.1:9/policy-error", "shortcutsName": "策略快捷方式",
                  "UpdatesEnabled": 0, "RolloutBucket": 0}
        values = machine_policy.admx_policies()
        names = [value_name for _, _, value_name, _ in values]
        self.assertEqual(len(names), len(set(names)), values)
        for _, key, value_name, kind in values:
            self.assertEqual(key, POLICY_KEY, value_name)
            self.assertEqual(isinstance(usable.get(value_name), int), kind in ("decimal", "enabled-value"), value_name)
        self.install_program(self.client)
        code, requests, run = self.run_with_policy({name: usable[name] for name in names})
        self.assertEqual((code, requests), (0, []))
        self.assertEqual(sorted(self.event(run, "start")["policies"].split(",")), sorted(names))
        self.assertEqual([line.text for line in run if line.event == "policy-ignored"], [])
        self.assertEqual(self.record.starts()[0]["args"], "http://policy:9068")
        self.assertTrue(self.event(run, "shortcut")["path"].endswith("\\策略快捷方式.lnk"))


if __name__ == "__main__":
    unittest.main()
