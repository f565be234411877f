# SPDX-License-Identifier: Apache-2.0
"""Runs a checker's unittest cases and reports each outcome once.

Each test, or each row of a table that a test runs as a subTest, is one
case. Each case prints one line as it ends:

  ok: NAME                 it passed
  FAIL: NAME: WHY          it failed (the traceback follows at the end)
  not run: NAME: WHY       it was skipped, and why

With MIVO_JUNIT=FILE in the environment the same cases are written to FILE
as a JUnit XML report. Within a stage of scripts/test.sh (MIVO_STAGE_RECORD
set) each case is also added to the stage's record, from which the suite
counts (scripts/stage_lib.sh).

A case's name is the first line of its test's docstring (or the method's
name), and for a row of a table, the row's subTest description after it.
"""
import os
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree


def case_name(test, subtest=None):
    doc = test._testMethodDoc
    name = doc.strip().splitlines()[0].strip() if doc else test._testMethodName
    if subtest is None:
        return name
    label = [] if subtest._message is unittest.case._subtest_msg_sentinel else [str(subtest._message)]
    label += [f"{k}={v!r}" for k, v in subtest.params.items()]
    return f"{name}: {' '.join(label)}"


def reason(err):
    """What a failed case says: a failed check's own message, or the error
    that stopped it, by name."""
    kind, value = err[0], err[1]
    text = " ".join(str(value).split())
    return text if issubclass(kind, AssertionError) else f"{kind.__name__}: {text}"


class Result(unittest.TestResult):
    """Counts every case, a table's rows one by one, and prints its line."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.cases = []  # (name, outcome, detail, seconds); outcome ok|fail|skip
        self._with_rows = set()
        self._started = {}

    def _record(self, name, outcome, detail="", seconds=0.0, err=None):
        self.cases.append((name, outcome, detail, seconds))
        if outcome == "ok":
            print(f"ok: {name}", flush=True)
        elif outcome == "skip":
            print(f"not run: {name}: {detail}", flush=True)
        else:
            why = reason(err) if err else detail
            print(f"FAIL: {name}" if name.endswith(why) else f"FAIL: {name}: {why}", flush=True)

    def _seconds(self, test):
        return time.monotonic() - self._started.get(test.id(), time.monotonic())

    def startTest(self, test):
        super().startTest(test)
        self._started[test.id()] = time.monotonic()

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        self._with_rows.add(test.id())
        name = case_name(test, subtest)
        if err is None:
            self._record(name, "ok", seconds=self._seconds(test))
        else:
            self._record(name, "fail", self._exc_info_to_string(err, test), self._seconds(test), err)
        self._started[test.id()] = time.monotonic()

    def addSuccess(self, test):
        super().addSuccess(test)
        # A test that ran rows counts as its rows; outside them it passed.
        if test.id() not in self._with_rows:
            self._record(case_name(test), "ok", seconds=self._seconds(test))

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._record(case_name(test), "fail", self._exc_info_to_string(err, test),
                     self._seconds(test), err)

    def addError(self, test, err):
        super().addError(test, err)
        self._record(case_name(test), "fail", self._exc_info_to_string(err, test),
                     self._seconds(test), err)

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        if isinstance(test, unittest.case._SubTest):  # a row that could not run here
            self._with_rows.add(test.test_case.id())
            self._record(case_name(test.test_case, test), "skip", reason)
        else:
            self._record(case_name(test), "skip", reason)

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self._record(case_name(test), "ok")

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self._record(case_name(test), "fail", "passed, but was expected to fail")

    def counts(self):
        outcomes = [c[1] for c in self.cases]
        return outcomes.count("ok"), outcomes.count("fail"), outcomes.count("skip")


def write_junit(path, suite_name, cases):
    passed_failed_skipped = [sum(1 for c in cases if c[1] == o) for o in ("ok", "fail", "skip")]
    root = ElementTree.Element("testsuite", name=suite_name, tests=str(len(cases)),
                               failures=str(passed_failed_skipped[1]), errors="0",
                               skipped=str(passed_failed_skipped[2]))
    for name, outcome, detail, seconds in cases:
        case = ElementTree.SubElement(root, "testcase", name=name, classname=suite_name,
                                      time=f"{seconds:.3f}")
        if outcome == "fail":
            failure = ElementTree.SubElement(case, "failure", message=first_line_of(detail))
            failure.text = detail
        elif outcome == "skip":
            ElementTree.SubElement(case, "skipped", message=detail)
    ElementTree.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)


def add_to_record(path, cases):
    outcomes = {"ok": "ok", "fail": "fail", "skip": "notrun"}
    with open(path, "a", encoding="utf-8") as f:
        for name, outcome, detail, _ in cases:
            why = detail if outcome == "skip" else ""
            fields = [outcomes[outcome], name, why]
            f.write("\t".join(" ".join(x.split()) for x in fields) + "\n")


def first_line_of(detail):
    lines = detail.strip().splitlines()
    return lines[-1] if lines else ""


def run(suite, title):
    """Runs SUITE, prints each case and the failures' tracebacks, writes the
    JUnit report if asked, and returns the exit status: 0 when nothing
    failed."""
    result = Result()
    suite.run(result)
    for name, outcome, detail, _ in result.cases:
        if outcome == "fail":
            print(f"\n---- {name}\n{detail}", end="" if detail.endswith("\n") else "\n")
    passed, failed, skipped = result.counts()
    print(f"{title}: {passed} passed, {failed} failed, {skipped} not run", flush=True)
    junit = os.environ.get("MIVO_JUNIT")
    if junit:
        write_junit(junit, title, result.cases)
    record = os.environ.get("MIVO_STAGE_RECORD")
    if record:
        add_to_record(record, result.cases)
    return 0 if failed == 0 else 1


def main(*test_classes, title):
    """Runs every test of TEST_CLASSES and exits with run()'s status."""
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(c) for c in test_classes)
    sys.exit(run(suite, title))
