#!/usr/bin/env python3
"""Runs the end-to-end tests (tests/**/e2e_*.py) against the built programs under Wine.

usage: tests/run_e2e.py [-k PATTERN]... [-v] [--again] [-j JOBS]

With JOBS above 1 (the default: as many as the CPUs this process may use, at least 4; for the
32-bit launcher under qemu one per CPU from 4 CPUs, else 1) the test classes are handed out
to JOBS worker processes, each with its own Wine prefix and X display; each worker's output
goes to
artifacts/e2e/worker-N.log (again-worker-N.log in the second run of --again; artifacts/e2e-32
for the 32-bit launcher) and every failure is printed in full at the end.
"""
import argparse
import fnmatch
import importlib.util
import json
import os
import queue
import select
import signal
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "support"))
import corva_wine  # noqa: E402

# The 32-bit step keeps its own, so that it does not take the place of the Wine step's.
LOGS = corva_wine.ARTIFACTS / ("e2e-32" if corva_wine.SHIPPED_32 else "e2e")
# A class that runs longer than this in a worker is ended there and counts as failed.
CLASS_LIMIT_SECONDS = 1800 * corva_wine.TIME_FACTOR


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


def default_jobs():
    # Under qemu each 32-bit program start costs a minute of one CPU: a prefix per CPU, but
    # one prefix alone below 4 CPUs, where two of them side by side lose process starts
    # (scripts/smoke32.sh). The 64-bit tests mostly wait (timers, servers, boxes): on 2
    # CPUs, 4 prefixes took 4:26 where 2 took 7:24, and 6 no less than 4.
    cpus = len(os.sched_getaffinity(0))
    if corva_wine.SHIPPED_32:
        return cpus if cpus >= 4 else 1
    return max(4, cpus)


class Outcome:
    """What a run of tests gave: how many ran, the failed ones (test id -> the report of
    each failure), the skipped ones (test id -> reason) and the wall time."""

    def __init__(self):
        self.ran = 0
        self.failed = {}
        self.skipped = {}
        self.seconds = 0.0

    def add_result(self, result):
        self.ran += result.testsRun
        for test, text in result.failures + result.errors + [(t, "unexpected success") for t in
                                                              result.unexpectedSuccesses]:
            # A failed subtest's text begins with its id, which names the row: "... [name] (key=value)".
            where = test.id() + "\n" if test.id() != test_id(test) else ""
            self.failed.setdefault(test_id(test), []).append(where + text)
        for test, reason in result.skipped:
            self.skipped[test_id(test)] = reason

    def merge(self, report):
        self.ran += report["ran"]
        for test, texts in report["failed"].items():
            self.failed.setdefault(test, []).extend(texts)
        self.skipped.update(report["skipped"])

    def as_report(self):
        return {"ran": self.ran, "failed": self.failed, "skipped": self.skipped}

    def ok(self):
        return not self.failed


def test_id(test):
    # A failed subtest names its test; a class set-up that failed is no test ("setUpClass (...)").
    return getattr(test, "test_case", test).id()


# -- one process -------------------------------------------------------------------------

def run_here(tests, verbose_stream=sys.stderr):
    outcome = Outcome()
    started = time.monotonic()
    runner = unittest.TextTestRunner(stream=verbose_stream, verbosity=2, failfast=False)
    outcome.add_result(runner.run(unittest.TestSuite(tests)))
    outcome.seconds = time.monotonic() - started
    return outcome


def worker_main():
    """A worker: reads a JSON list of test ids per line on stdin, runs them in this process's
    Wine prefix and answers each list with a JSON line on the descriptor it was given."""
    answers = os.fdopen(os.dup(1), "w")
    log = os.open(os.environ["CORVA_E2E_WORKER_LOG"], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    # Everything the tests, Wine and Xvfb print goes to the worker's log.
    os.dup2(log, 1)
    os.dup2(log, 2)
    os.close(log)
    sys.stdout = os.fdopen(1, "w", buffering=1)
    sys.stderr = os.fdopen(2, "w", buffering=1)
    tests = {test.id(): test for test in each_test(load_suite(None))}
    for line in sys.stdin:
        ids = json.loads(line)
        print(f"\n=== {', '.join(ids)}", file=sys.stderr, flush=True)
        outcome = run_here([tests[i] for i in ids])
        answers.write(json.dumps(outcome.as_report()) + "\n")
        answers.flush()


# -- several processes -------------------------------------------------------------------

class Worker:
    """One worker process and its log; started on its first batch, again after it ended."""

    def __init__(self, number, log_name):
        self.number = number
        self.log = LOGS / log_name
        self.process = None

    def run(self, ids):
        """Runs ids in the worker; a report as Outcome.as_report() gives, or None with why the
        worker did not answer."""
        if self.process is None or self.process.poll() is not None:
            env = dict(os.environ, CORVA_E2E_WORKER_LOG=str(self.log))
            self.process = subprocess.Popen([sys.executable, __file__, "--worker"], env=env, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True)
        try:
            self.process.stdin.write(json.dumps(ids) + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            return None, "the worker had ended"
        ready, _, _ = select.select([self.process.stdout], [], [], CLASS_LIMIT_SECONDS)
        line = self.process.stdout.readline() if ready else ""
        if line:
            return json.loads(line), None
        why = "the worker ended" if ready else f"no answer within {CLASS_LIMIT_SECONDS} s"
        self.stop()
        return None, why

    def stop(self, interrupt=False):
        """Lets the worker end when it has run its batch; interrupt: at once, as after Ctrl-C,
        which ends its prefix's programs and Xvfb."""
        if self.process is None:
            return
        if self.process.poll() is None:
            if interrupt:
                self.process.send_signal(signal.SIGINT)
            else:
                self.process.stdin.close()
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.send_signal(signal.SIGINT)
                try:
                    self.process.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait(timeout=10)
        self.process = None


def batches(tests, jobs):
    """The tests by class, in the order they came, a class of more tests than half a worker's
    share split into parts of about that size (each part sets the class up again); the largest
    first, so that the long ones do not start last."""
    by_class = {}
    for test in tests:
        by_class.setdefault(f"{type(test).__module__}.{type(test).__qualname__}", []).append(test.id())
    # Half a worker's share, so that a large class does not end long after the others; setting
    # a class up again costs little beside a 32-bit program's start under qemu.
    share = max(1 if corva_wine.SHIPPED_32 else 3, -(-len(tests) // (2 * jobs)))
    parts = []
    for name, ids in by_class.items():
        count = -(-len(ids) // share)
        size = -(-len(ids) // count)
        for n in range(count):
            label = name if count == 1 else f"{name} (part {n + 1} of {count})"
            parts.append((label, ids[n * size:(n + 1) * size]))
    return sorted(parts, key=lambda part: -len(part[1]))


def run_in_workers(tests, jobs, log_prefix):
    outcome = Outcome()
    started = time.monotonic()
    work = queue.Queue()
    for batch in batches(tests, jobs):
        work.put(batch)
    workers = [Worker(n + 1, f"{log_prefix}worker-{n + 1}.log") for n in range(min(jobs, work.qsize()))]
    print(f"e2e: {len(tests)} test(s) in {work.qsize()} batches for {len(workers)} workers, each with its own "
          f"Wine prefix; their output in {LOGS}", file=sys.stderr, flush=True)
    lock = threading.Lock()

    def serve(worker):
        while True:
            try:
                name, ids = work.get_nowait()
            except queue.Empty:
                return
            began = time.monotonic()
            report, why = worker.run(ids)
            if report is None:
                report = {"ran": len(ids), "skipped": {},
                          "failed": {i: [f"worker {worker.number} stopped in {name}: {why} (see {worker.log})"]
                                     for i in ids}}
            with lock:
                outcome.merge(report)
                verdict = "ok" if not report["failed"] else f"{len(report['failed'])} FAILED"
                print(f"e2e: worker {worker.number}: {name}: {len(ids)} test(s), {verdict}, "
                      f"{time.monotonic() - began:.0f} s", file=sys.stderr, flush=True)

    threads = [threading.Thread(target=serve, args=(worker,), daemon=True) for worker in workers]
    interrupted = False
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    except KeyboardInterrupt:
        interrupted = True
        raise
    finally:
        for worker in workers:
            worker.stop(interrupt=interrupted)
    outcome.seconds = time.monotonic() - started
    return outcome


def run(tests, jobs, log_prefix=""):
    """Runs tests here or in jobs workers, whose logs are artifacts/e2e/<log_prefix>worker-N.log."""
    if jobs <= 1:
        return run_here(tests)
    outcome = run_in_workers(tests, jobs, log_prefix)
    for test, texts in outcome.failed.items():
        for text in texts:
            print(f"\n{'=' * 70}\nFAIL: {test}\n{'-' * 70}\n{text}", file=sys.stderr)
    skipped = f" (skipped={len(outcome.skipped)})" if outcome.skipped else ""
    verdict = f"OK{skipped}" if outcome.ok() else f"FAILED (tests={len(outcome.failed)}){skipped}"
    print(f"{'-' * 70}\nRan {outcome.ran} tests in {outcome.seconds:.3f}s\n\n{verdict}", file=sys.stderr, flush=True)
    return outcome


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-k", dest="patterns", action="append",
                        help="run only tests whose name contains this (repeatable: any of them)")
    parser.add_argument("-v", dest="verbose", action="store_true")
    parser.add_argument("--again", action="store_true",
                        help="run the tests that failed once more; their second run decides")
    parser.add_argument("-j", dest="jobs", type=int, default=default_jobs(),
                        help="worker processes, each with its own Wine prefix (default: %(default)s)")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    # Stopped by timeout(1), stop as after Ctrl-C: the prefix's programs and Xvfb are ended.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    if args.worker:
        return worker_main()
    tests = {test.id(): test for test in each_test(load_suite(args.patterns))}
    sys.exit(0 if run_with_again(tests, args.jobs, args.again).ok() else 1)


def run_with_again(tests, jobs, again):
    """Runs tests ({id: test}); with again, those that failed once more, and their second run
    decides. Each that needed it is listed at the end."""
    LOGS.mkdir(parents=True, exist_ok=True)
    for old in LOGS.glob("*worker-*.log"):
        old.unlink()
    outcome = run(list(tests.values()), jobs)
    first_failures = outcome.failed
    # A class or module set-up that failed is no test to run again.
    if not (first_failures and again and all(name in tests for name in first_failures)):
        return outcome
    print(f"AGAIN: {len(first_failures)} failed test(s) run once more: {', '.join(first_failures)}",
          file=sys.stderr, flush=True)
    # Under qemu the second run goes one test at a time: what failed side by side runs alone.
    again_jobs = 1 if corva_wine.SHIPPED_32 else jobs
    outcome = run([tests[name] for name in first_failures], again_jobs, log_prefix="again-")
    needed_again = [name for name in first_failures if name not in outcome.failed]
    if needed_again:
        # Passing at the second go is a fault not yet explained: each is listed with what it met first.
        print("\nNEEDED A SECOND RUN (passed then; the first run's failure is above the AGAIN: line):",
              file=sys.stderr)
        for name in needed_again:
            print(f"  {name}: {first_failures[name][0].strip().splitlines()[-1]}", file=sys.stderr)
        sys.stderr.flush()
    return outcome

if __name__ == "__main__":
    main()
