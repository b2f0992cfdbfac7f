# SPDX-License-Identifier: BSD-2-Clause
"""NFSv4 ACLs of files, through libv4acl.

An ACL is read as the document that ``getnfs4acl -j`` prints for the file,
as ``json.loads`` gives it::

    {"acl": [{"tag": "OWNER@", "id": -1, "perms": {"BASIC": "FULL_CONTROL"},
              "flags": {"BASIC": "NONE"}, "type": "ALLOW"}, ...],
     "nfs41_flags": {"AUTO_INHERIT": False, "PROTECTED": False,
                     "DEFAULTED": False},
     "trivial": False, "uid": 0, "gid": 0, "path": "f"}

and changed from such a document, or from its ``acl`` list, as setnfs4acl
changes it.  Failures raise OSError (with errno, strerror and filename) for
files, ValueError for bad entries and documents, TypeError for arguments
of the wrong type; nothing is written to standard error.  The functions
let go of the GIL while they wait on the file system and decode, and may
be called from several threads at once.
"""

import json as _json

from . import _v4acl

__all__ = ["get", "walk", "set", "parse", "trivial", "inherit"]
__version__ = _v4acl.VERSION

# get's docstring is the extension's own (src/module.cpp).
get = _v4acl.get


def walk(path, *, numeric=False, verbose=False, follow_symlinks=True,
         onerror=None):
    """walk(path, *, numeric=False, verbose=False, follow_symlinks=True, onerror=None)

    Yield (path, document) for path and, when it is a directory, for
    everything beneath it: exactly the files, in exactly the order, that
    ``getnfs4acl -R -j`` prints (a directory before its entries, entries
    in byte order of their names, symbolic links, devices, FIFOs and
    sockets beneath passed over).  Paths are str, or bytes when path is
    bytes.  Slow file systems are read ahead by a few threads, as the
    command reads them.

    A file that cannot be read raises OSError, ending the walk, unless
    onerror is given: it is then called with the OSError (its filename is
    the file's path) and the walk goes on, as os.walk's onerror is.
    follow_symlinks false does not follow path itself when it is a link.
    """
    for name, doc, error in _v4acl.walk(path, numeric=numeric,
                                        verbose=verbose,
                                        follow_symlinks=follow_symlinks):
        if error is not None:
            if onerror is None:
                raise error
            onerror(error)
            continue
        yield name, doc


def _document(acl, what):
    """The JSON text of a document for the project's reader (setnfs4acl
    --restore's), from a document, or an acl list, given by a caller."""
    if isinstance(acl, list):
        doc = {"acl": acl}
    elif isinstance(acl, dict):
        doc = dict(acl)
    else:
        raise TypeError(f"{what} must be a dict or a list of entries, "
                        f"not {type(acl).__name__}")
    entries = doc.get("acl")
    if entries is None:
        raise ValueError(f'{what} has no "acl"')
    if not isinstance(entries, list):
        raise TypeError(f'"acl" must be a list, not {type(entries).__name__}')
    for e in entries:
        if not isinstance(e, dict):
            raise TypeError(f"an entry must be a dict, not {type(e).__name__}")
    if not entries:
        raise ValueError('"acl": no entries')
    if len(entries) > 128:
        raise ValueError(f'"acl": {len(entries)} entries, more than 128')
    # The reader takes a whole report document; what a file is called
    # and who owns it are not the caller's to give here.
    doc["path"] = "-"
    doc.setdefault("trivial", False)
    try:
        text = _json.dumps(doc, allow_nan=False)
    except ValueError as e:
        raise ValueError(f"{what}: {e}") from None
    return text, "nfs41_flags" in doc


def set(path_or_fd, acl, *, follow_symlinks=True):
    """set(path_or_fd, acl, *, follow_symlinks=True) -> None

    Give the file the ACL acl: a document as get() returns it, or its
    "acl" list, each entry as get() spells it ("BASIC" summaries or one
    boolean a permission or flag; the "who" of a named principal is not
    read, its "id" is).  As setnfs4acl: everything is checked before the
    file is touched, then the file is opened once and its value read,
    and the new value written whole through that descriptor, only when it
    differs.  The ACL flags are those of "nfs41_flags" when given, else
    the file's own; the trivial mark goes when the entries change.  The
    "trivial", "uid", "gid" and "path" of a document are checked for their
    type and otherwise not used.

    Raises TypeError for arguments of the wrong type, ValueError naming
    the field and the word at fault (an unknown key, tag, type, word,
    inheritance flags for a file that is not a directory), OSError for the
    file."""
    text, has_flags = _document(acl, "acl")
    _v4acl.set(path_or_fd, text, has_flags, follow_symlinks)


def parse(text, *, is_dir=True, numeric=False, verbose=False):
    """parse(text, *, is_dir=True, numeric=False, verbose=False) -> list

    The "acl" list of the entries in text, written as setnfs4acl takes
    them (TYPE:FLAGS:PRINCIPAL:PERMISSIONS, separated by commas or white
    space).  is_dir false refuses inheritance flags, as for a file.

    Raises ValueError naming the field and the word at fault, TypeError
    when text is not a str."""
    if not isinstance(text, str):
        raise TypeError(f"text must be a str, not {type(text).__name__}")
    return _v4acl.parse(text, is_dir=is_dir, numeric=numeric,
                        verbose=verbose)


def trivial(mode, is_dir, *, numeric=False, verbose=False):
    """trivial(mode, is_dir, *, numeric=False, verbose=False) -> list

    The "acl" list of the trivial ACL of the permission bits of mode (a
    st_mode, or just its permission bits) for a directory or a file: the
    entries that express the mode and nothing more."""
    if not isinstance(mode, int) or isinstance(mode, bool):
        raise TypeError(f"mode must be an int, not {type(mode).__name__}")
    if mode < 0:
        raise ValueError("mode must not be negative")
    return _v4acl.trivial(mode & 0o7777, bool(is_dir), numeric=numeric,
                          verbose=verbose)


def inherit(parent_acl, is_dir, *, numeric=False, verbose=False):
    """inherit(parent_acl, is_dir, *, numeric=False, verbose=False) -> list

    The "acl" list that a new directory (is_dir true) or file inherits
    from a directory whose ACL is parent_acl (a document or its "acl"
    list): its inheritable entries, marked inherited, as the file system
    and setnfs4acl's propagation give them.  An empty list when nothing is
    inherited."""
    text, _ = _document(parent_acl, "parent_acl")
    return _v4acl.inherit(text, bool(is_dir), numeric=numeric,
                          verbose=verbose)
