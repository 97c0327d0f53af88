#!/usr/bin/env python3
"""Checks translated text tables against the English one.

Every table must hold exactly the English keys, and every text must use
exactly the placeholders of its English text (order may differ).

usage: check_l10n_tables.py [--en EN_JSON] [CODE ...]
"""
import argparse
import json
import os
import re
import sys
from collections import Counter

DATA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "l10n", "data")
PLACEHOLDER = re.compile(r"\{([A-Za-z0-9_]+)\}")
ALL_CODES = ["de", "ar", "fr", "it", "es", "sv", "da", "nb", "fi"]


def load(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # Reject duplicate keys: json.load would silently keep the last one.
    def no_dupes(pairs):
        seen = {}
        for k, v in pairs:
            if k in seen:
                raise ValueError(f"{path}: duplicate key {k}")
            seen[k] = v
        return seen
    return json.loads(text, object_pairs_hook=no_dupes)


def check(code, en, table):
    errors, notes = [], []
    missing = [k for k in en if k not in table]
    extra = [k for k in table if k not in en]
    for k in missing:
        errors.append(f"missing key {k}")
    for k in extra:
        errors.append(f"extra key {k}")
    for k, text in table.items():
        if k not in en:
            continue
        if not isinstance(text, str) or not text.strip():
            errors.append(f"{k}: empty or not a string")
            continue
        want = Counter(PLACEHOLDER.findall(en[k]))
        got = Counter(PLACEHOLDER.findall(text))
        if set(want) != set(got):
            errors.append(f"{k}: placeholders {sorted(got)} != {sorted(want)}")
        elif want != got:
            notes.append(f"{k}: placeholder counts differ {dict(got)} vs {dict(want)}")
        stray = PLACEHOLDER.sub("", text)
        if "{" in stray or "}" in stray:
            errors.append(f"{k}: stray brace in {text!r}")
        if text != text.strip():
            errors.append(f"{k}: leading/trailing blank")
        if "Ombrix" in en[k] and en[k].count("Ombrix") != text.count("Ombrix"):
            errors.append(f"{k}: product name changed")
    return errors, notes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--en", default=os.path.join(DATA_DIR, "en.json"))
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("codes", nargs="*")
    args = ap.parse_args()
    en = load(args.en)
    codes = args.codes or [c for c in ALL_CODES if os.path.exists(os.path.join(DATA_DIR, c + ".json"))]
    failed = False
    for code in codes:
        table = load(os.path.join(DATA_DIR, code + ".json"))
        errors, notes = check(code, en, table)
        same = [k for k in en if table.get(k) == en[k]]
        status = "FAIL" if errors else "ok"
        print(f"{code}: {status} ({len(table)} keys, {len(errors)} errors, {len(same)} same as English)")
        for e in errors:
            print(f"  error: {e}")
        if args.verbose:
            for n in notes:
                print(f"  note: {n}")
            for k in same:
                print(f"  same: {k} = {en[k]!r}")
        failed |= bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
