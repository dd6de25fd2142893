#!/usr/bin/env python3
"""Runs the end-to-end tests (tests/**/e2e_*.py) against the built programs under Wine.

usage: tests/run_e2e.py [-k PATTERN]... [-v]
"""
import argparse
import importlib.util
import signal
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "support"))


def load_suite(patterns):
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
    return suite


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-k", dest="patterns", action="append",
                        help="run only tests whose name contains this (repeatable: any of them)")
    parser.add_argument("-v", dest="verbose", action="store_true")
    args = parser.parse_args()
    # Stopped by timeout(1), stop as after Ctrl-C: the prefix's programs and Xvfb are ended.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    result = unittest.TextTestRunner(verbosity=2, failfast=False).run(load_suite(args.patterns))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
