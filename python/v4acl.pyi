# SPDX-License-Identifier: BSD-2-Clause
# Type stub of the v4acl package (installed as v4acl/__init__.pyi).
import os
from typing import Any, Callable, Iterator, Literal, TypedDict, Union, overload

__version__: str

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class Entry(TypedDict, total=False):
    tag: str  # "OWNER@", "GROUP@", "EVERYONE@", "USER" or "GROUP"
    who: str  # the name of a named principal, unless numeric
    id: int  # -1 for OWNER@, GROUP@ and EVERYONE@
    perms: dict[str, Union[bool, str]]  # {"BASIC": WORD} or one bool a bit
    flags: dict[str, Union[bool, str]]
    type: Literal["ALLOW", "DENY", "AUDIT", "ALARM"]

class Document(TypedDict):
    acl: list[Entry]
    nfs41_flags: dict[str, bool]
    trivial: bool
    uid: int
    gid: int
    path: str

class _Given(TypedDict, total=False):
    acl: list[Entry]
    nfs41_flags: dict[str, bool]
    trivial: bool
    uid: int
    gid: int
    path: str

def get(path: Union[_Path, int], *, numeric: bool = ..., verbose: bool = ...,
        follow_symlinks: bool = ...) -> Document: ...
@overload
def walk(path: Union[str, os.PathLike[str]], *, numeric: bool = ...,
         verbose: bool = ..., follow_symlinks: bool = ...,
         onerror: Callable[[OSError], Any] | None = ...
         ) -> Iterator[tuple[str, Document]]: ...
@overload
def walk(path: Union[bytes, os.PathLike[bytes]], *, numeric: bool = ...,
         verbose: bool = ..., follow_symlinks: bool = ...,
         onerror: Callable[[OSError], Any] | None = ...
         ) -> Iterator[tuple[bytes, Document]]: ...
def set(path_or_fd: Union[_Path, int],
        acl: Union[Document, _Given, list[Entry]], *,
        follow_symlinks: bool = ...) -> None: ...
def parse(text: str, *, is_dir: bool = ..., numeric: bool = ...,
          verbose: bool = ...) -> list[Entry]: ...
def trivial(mode: int, is_dir: bool, *, numeric: bool = ...,
            verbose: bool = ...) -> list[Entry]: ...
def inherit(parent_acl: Union[Document, _Given, list[Entry]], is_dir: bool, *,
            numeric: bool = ..., verbose: bool = ...) -> list[Entry]: ...
