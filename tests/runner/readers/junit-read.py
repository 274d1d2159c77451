#!/usr/bin/python3
"""Reads a JUnit XML report with junitparser and prints what it read as JSON."""
import json
import sys

from junitparser import Error, Failure, JUnitXml, Skipped

KINDS = {Failure: "failure", Error: "error", Skipped: "skipped"}

xml = JUnitXml.fromfile(sys.argv[1])
suites = []
for suite in xml:
    cases = []
    for case in suite:
        read = {"name": case.name, "classname": case.classname, "time": case.time,
                "result": "passed", "message": None, "text": None}
        for result in case.result:
            read.update(result=KINDS.get(type(result), type(result).__name__),
                        message=result.message, text=result.text)
        cases.append(read)
    suites.append({"name": suite.name, "tests": suite.tests, "failures": suite.failures,
                   "errors": suite.errors, "time": suite.time, "cases": cases})
print(json.dumps({"tests": xml.tests, "failures": xml.failures, "errors": xml.errors,
                  "time": xml.time, "suites": suites}))
