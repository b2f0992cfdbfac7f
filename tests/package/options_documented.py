#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Every option that a command's help lists is in its manual page and its
bash completion, so that a new operation cannot land in the table alone.

usage: options_documented.py COMMAND MANPAGE COMPLETION [HELP-OPTION]
"""

import re
import subprocess
import sys


def main():
    command, manpage, completion = sys.argv[1:4]
    help_option = sys.argv[4] if len(sys.argv) > 4 else "--help"
    proc = subprocess.run([command, help_option], capture_output=True, text=True)
    text = proc.stdout + proc.stderr
    # Option columns: "  -s, --set=ACL", "      --test", "  -a POSITION ACL".
    longs, shorts = set(), set()
    for line in text.splitlines():
        m = re.match(r"^ {2,6}(-\w)?(?:, )?(?: *--([\w-]+))?", line)
        if not m:
            continue
        if m.group(1):
            shorts.add(m.group(1))
        if m.group(2):
            longs.add("--" + m.group(2))
    if not longs:
        sys.exit(f"{command} {help_option} lists no long option:\n{text}")
    man = open(manpage).read().replace("\\-", "-")
    comp = open(completion).read()
    missing = []
    for opt in sorted(longs):
        if not re.search(re.escape(opt) + r"(?![\w-])", man):
            missing.append(f"{opt} is not in {manpage}")
        if not re.search(re.escape(opt) + r"(?![\w-])", comp):
            missing.append(f"{opt} is not in {completion}")
    for opt in sorted(shorts):
        if not re.search(r"\.B[IR]? " + re.escape(opt) + r"\b", man):
            missing.append(f"{opt} is not in {manpage}")
        if not re.search(re.escape(opt) + r"\b", comp):
            missing.append(f"{opt} is not in {completion}")
    if missing:
        sys.exit("\n".join(missing))
    print(f"{len(longs)} long and {len(shorts)} short options documented")


main()
