# SPDX-License-Identifier: BSD-2-Clause
"""python3 -m v4acl PATH...: each file's document, one a line, as
getnfs4acl -j prints it; a file that cannot be read is named on standard
error and makes the status 1.  A smoke-level check of the module, not a
second command."""

import os
import sys

from v4acl import _v4acl


def main(argv):
    if not argv:
        print("usage: python3 -m v4acl PATH...", file=sys.stderr)
        return 2
    status = 0
    for path in argv:
        try:
            line = _v4acl.document(os.fsencode(path))
        except OSError as e:
            print(f"v4acl: {path}: {e.strerror}", file=sys.stderr)
            status = 1
            continue
        # The writer's own bytes, which v4acl.get's dict is read from.
        sys.stdout.buffer.write(line + b"\n")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
