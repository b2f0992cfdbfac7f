#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Checks that a shared library exports exactly the functions and tables
that the headers declare, and that each declaration is marked
V4ACL_EXPORT.

usage: exports.py LIBRARY HEADER...

The headers' top-level declarations are read with comments, preprocessor
lines and every braced body (records, namespaces, inline code) taken out:
what is left are the prototypes and the extern tables of the interface.
"""
import re
import subprocess
import sys

IDENT = r"[A-Za-z_][A-Za-z0-9_]*"


def top_level(text):
    """The header's text outside comments, preprocessor lines and braces,
    except the braces of an extern "C" block."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"\\\n", " ", text)
    text = re.sub(r"^[ \t]*#[^\n]*", " ", text, flags=re.M)
    text = re.sub(r'extern\s+"C"\s*\{', " ", text)
    out, depth = [], 0
    for ch in text:
        if ch == "{":
            depth += 1
        elif ch == "}":
            # The closing brace of the extern "C" block is at depth 0.
            depth = max(depth - 1, 0)
            if depth == 0:
                out.append(" ")
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def declared(headers):
    """Names declared by the headers, and those among them not marked
    V4ACL_EXPORT."""
    names, unmarked = set(), set()
    for path in headers:
        with open(path, encoding="utf-8") as f:
            text = top_level(f.read())
        for decl in (" ".join(d.split()) for d in text.split(";")):
            if not decl or decl.startswith(("typedef ", "template ", "using ")):
                continue
            if "(" in decl:
                m = re.search(r"(" + IDENT + r")\s*\(", decl)
            elif re.match(r"(V4ACL_EXPORT )?extern ", decl):
                m = re.search(r"(" + IDENT + r")\s*(\[[^\]]*\])*\s*$", decl)
            else:
                continue  # a record's declaration, a namespace
            names.add(m.group(1))
            if not decl.startswith("V4ACL_EXPORT "):
                unmarked.add(m.group(1))
    return names, unmarked


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    # "ADDRESS TYPE NAME[@VERSION]"; the version nodes themselves are type A.
    return {line.split()[2].split("@")[0] for line in out.splitlines()
            if len(line.split()) == 3 and line.split()[1] != "A"}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().splitlines()[3])
    library, headers = sys.argv[1], sys.argv[2:]
    names, unmarked = declared(headers)
    symbols = exported(library)
    faults = []
    if len(names) < 10:
        faults.append(f"only {len(names)} declarations found in the headers")
    for name in sorted(unmarked):
        faults.append(f"declared without V4ACL_EXPORT: {name}")
    for name in sorted(names - symbols):
        faults.append(f"declared but not exported: {name}")
    for name in sorted(symbols - names):
        faults.append(f"exported but not declared: {name}")
    if faults:
        sys.exit("\n".join(faults))
    print(f"{len(symbols)} exported symbols, all and only those declared")


if __name__ == "__main__":
    main()
