#!/usr/bin/env python3
"""Reads a /metrics text with the Prometheus client's own text-format parser and holds its samples
against expectations such as

    sptavrel_segments_accepted_total{pipe="1"}==5     the sum of the samples whose labels include
    process_open_fds>0                                those given, compared with ==, >= or >
    sptavrel_build_info{version="1.1.0"}==1

A text the parser refuses, a series that is missing or a value that differs fails (exit 1).
    metrics_match.py METRICS_FILE EXPECTATION...
"""
import re
import sys

from prometheus_client.parser import text_string_to_metric_families

EXPECTATION = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})?(==|>=|>)(-?[0-9.e+]+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def samples(text):
    out = []
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            out.append((s.name, s.labels, s.value))
    return out


def check(all_samples, expectation):
    m = EXPECTATION.match(expectation)
    if not m:
        return "cannot read the expectation " + expectation
    name, _, labels, op, want = m.groups()
    wanted = dict(LABEL.findall(labels or ""))
    found = [v for (n, l, v) in all_samples
             if n == name and all(l.get(k) == v for k, v in wanted.items())]
    if not found:
        return "no sample " + name + str(wanted)
    got = sum(found)
    want = float(want)
    ok = {"==": got == want, ">=": got >= want, ">": got > want}[op]
    return None if ok else "%s: %g, expected %s %g" % (expectation, got, op, want)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    try:
        all_samples = samples(text)
    except Exception as e:  # the parser's own refusal: the format is broken
        print("metrics: the text does not parse: %s" % e)
        return 1
    problems = [p for p in (check(all_samples, e) for e in sys.argv[2:]) if p]
    for p in problems:
        print("metrics: " + p)
    print("metrics: %d samples read, %d expectations, %d failed"
          % (len(all_samples), len(sys.argv) - 2, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
