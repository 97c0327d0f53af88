#!/usr/bin/env python3
"""Rejects temporaries that GCC 12 mishandles inside a co_await expression.

GCC 12 destroys an aggregate temporary (T{...}, T(...) of an aggregate, a braced argument,
a lambda with captures) created in the full-expression of a co_await twice once the coroutine
resumes: a shared_ptr member drops its count once too often and frees what is still in use.
Objects with destructors go into named locals before the co_await; capture-less lambdas
(trivially destructible) may stay. T(...) of an aggregate cannot be told from a call by its
text: awaiter types get a constructor. Reproducer: tools/repro/coawait_aggregate_temporary.cpp.

It also rejects co_return of a member or of state reached through a pointer ("co_return _x;",
"co_return *_x;", "co_return this->x;", "co_return a->b;", "co_return *a->b;"): QCoro's
return_value(U&&) moves from any non-const lvalue, so the member or the shared flight is left
empty for the next reader. Copy it into a named local and co_return that.
Usage: check_coawait_temporaries.py DIR... (exit 1 on a find).
"""
import pathlib
import re
import sys


def strip_comments_and_strings(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def statement_end(text, start):
    """Index of the ';' (or unmatched '}' / ')') that ends the statement holding start."""
    depth = 0
    for j in range(start, len(text)):
        c = text[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return j
            depth -= 1
        elif c == ";" and depth == 0:
            return j
    return len(text)


def drop_captureless_lambdas(expr):
    # "[](args) -> R {body}" and "[] {body}": remove the body with balanced braces.
    while True:
        m = re.search(r"\[\s*\]\s*(\([^()]*(\([^()]*\)[^()]*)*\))?\s*(mutable\s*)?(->\s*[\w:<>,\s*&]+?)?\s*\{", expr)
        if not m:
            return expr
        depth, j = 0, m.end() - 1
        while j < len(expr):
            if expr[j] == "{":
                depth += 1
            elif expr[j] == "}":
                depth -= 1
                if depth == 0:
                    break
            j += 1
        expr = expr[:m.start()] + "captureless_lambda" + expr[j + 1:]


CAPTURING_LAMBDA = re.compile(r"\[[^\[\]]+\]\s*(\(|\{|mutable\b)")
BRACED = re.compile(r"\{")


MOVED_FROM_RETURN = re.compile(r"\bco_return\s+(\*\s*)?(_\w+|this\s*->\s*\w+|\w+\s*->\s*\w+)\s*;")


def check(path):
    raw = path.read_text(errors="replace")
    text = strip_comments_and_strings(raw)
    finds = []
    for m in MOVED_FROM_RETURN.finditer(text):
        line = raw.count("\n", 0, m.start()) + 1
        finds.append(f"{path}:{line}: co_return of a member or shared state moves from it: {m.group(0)}")
    for m in re.finditer(r"\bco_await\b", text):
        end = statement_end(text, m.end())
        expr = drop_captureless_lambdas(text[m.end():end])
        why = None
        if CAPTURING_LAMBDA.search(expr):
            why = "a lambda with captures"
        elif BRACED.search(expr):
            why = "a braced temporary"
        if why:
            line = raw.count("\n", 0, m.start()) + 1
            snippet = " ".join(raw[m.start():end + 1].split())
            finds.append(f"{path}:{line}: {why} in a co_await expression: {snippet[:160]}")
    return finds


def main(argv):
    finds = []
    for root in argv[1:] or ["."]:
        for path in sorted(pathlib.Path(root).rglob("*")):
            if path.suffix in (".cpp", ".h", ".hpp", ".cc") and path.is_file():
                finds += check(path)
    for f in finds:
        print(f)
    if finds:
        print("Put these temporaries (and co_returned members) in named locals (see the script's header).")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
