#!/usr/bin/env python3
"""Writes tests/test_costs.txt from GoogleTest XML reports: the seconds of every test that took
a second or more, which the build uses to cut the long test programs into CTest parts
(tests/ctest_parts.cmake). Measure with the machine busy, as CI is:

  GTEST_OUTPUT=xml:/tmp/costs/ ctest ...        (each program writes <program>.xml)
  tools/test_costs.py /tmp/costs [more dirs...] [--keep tests/test_costs.txt]

With --keep the tests of programs the reports do not cover keep their earlier lines; a test in
several reports keeps its longest time.
"""
import argparse
import glob
import os
import re
import xml.etree.ElementTree as ET

ap = argparse.ArgumentParser()
ap.add_argument('dirs', nargs='+')
ap.add_argument('--keep', help='an earlier costs file whose other programs stay')
ap.add_argument('--out', default=os.path.join(os.path.dirname(__file__), '..', 'tests', 'test_costs.txt'))
args = ap.parse_args()

costs = {}
covered = set()
for d in args.dirs:
    for path in glob.glob(os.path.join(d, 'tests_*.xml')):
        program = os.path.basename(path)[:-4]
        if re.search(r'_\d+$', program):
            continue  # a child process of a test, run with its own filter
        covered.add(program)
        for case in ET.parse(path).getroot().iter('testcase'):
            if case.get('status') != 'run':
                continue
            key = (program, case.get('classname') + '.' + case.get('name'))
            costs[key] = max(costs.get(key, 0.0), float(case.get('time', '0')))

if args.keep and os.path.exists(args.keep):
    for line in open(args.keep):
        parts = line.split()
        if len(parts) == 3 and not line.startswith('#') and parts[0] not in covered:
            costs.setdefault((parts[0], parts[1]), float(parts[2]))

with open(args.out, 'w') as out:
    out.write('# program test seconds: tests of a second or more, measured with the machine busy\n'
              '# (tools/test_costs.py writes it; tests/ctest_parts.cmake reads it)\n')
    for (program, test), seconds in sorted(costs.items()):
        if seconds >= 1.0:
            out.write(f'{program} {test} {seconds:.1f}\n')
