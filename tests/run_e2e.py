#!/usr/bin/env python3
"""Runs the end-to-end tests (tests/**/e2e_*.py) against the built programs under Wine.

usage: tests/run_e2e.py [-k PATTERN]... [-v] [--again]
"""
import argparse
import fnmatch
import importlib.util
import signal
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "support"))


def load_suite(patterns):
    """The end-to-end tests; with patterns, those they name, in the order they are named."""
    loader = unittest.TestLoader()
    if patterns:
        loader.testNamePatterns = [f"*{pattern}*" for pattern in patterns]
    suite = unittest.TestSuite()
    for path in sorted(HERE.rglob("e2e_*.py")):
        name = "e2e_" + "_".join(path.relative_to(HERE).with_suffix("").parts)
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        suite.addTests(loader.loadTestsFromModule(module))
    if not patterns:
        return suite

    def named_at(test):
        return next(i for i, pattern in enumerate(loader.testNamePatterns) if fnmatch.fnmatchcase(test.id(), pattern))

    return unittest.TestSuite(sorted(each_test(suite), key=named_at))


def each_test(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from each_test(item)
        else:
            yield item


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-k", dest="patterns", action="append",
                        help="run only tests whose name contains this (repeatable: any of them)")
    parser.add_argument("-v", dest="verbose", action="store_true")
    parser.add_argument("--again", action="store_true",
                        help="run the tests that failed once more; their second run decides")
    args = parser.parse_args()
    # Stopped by timeout(1), stop as after Ctrl-C: the prefix's programs and Xvfb are ended.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    runner = unittest.TextTestRunner(verbosity=2, failfast=False)
    result = runner.run(load_suite(args.patterns))
    failed = failed_tests(result)
    # A class or module set-up that failed is no test to run again.
    if failed and args.again and all(isinstance(test, unittest.TestCase) for test in failed):
        print(f"AGAIN: {len(failed)} failed test(s) run once more: {', '.join(t.id() for t in failed)}",
              file=sys.stderr, flush=True)
        result = runner.run(unittest.TestSuite(failed))
    sys.exit(0 if result.wasSuccessful() else 1)


def failed_tests(result):
    """The failed or broken tests of a run, each once (a failed subtest names its test)."""
    tests = {}
    for test, _ in result.failures + result.errors:
        test = getattr(test, "test_case", test)
        tests.setdefault(test.id(), test)
    return list(tests.values())


if __name__ == "__main__":
    main()
