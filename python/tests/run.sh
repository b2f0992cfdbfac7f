#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs the interpreter with V4ACL_PRELOAD preloaded: nss_wrapper, and
# under the sanitizers their runtimes, which must come first.
# usage: run.sh PYTHON ARGS...
LD_PRELOAD=$V4ACL_PRELOAD
export LD_PRELOAD
exec "$@"
