#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Sources the bash completion and checks what it offers for a few command
# lines, without the bash-completion package.  usage: completion.sh FILE
set -uo pipefail
script=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# File names to complete, one of them looking like an option.
touch "$dir/alpha" "$dir/-dash"
cd "$dir" || exit 1

# shellcheck source=/dev/null
. "$script" || { echo "sourcing $script failed" >&2; exit 1; }
[[ $(complete -p getnfs4acl 2>/dev/null) == *"-F _getnfs4acl"* ]] ||
	{ echo "getnfs4acl has no completion function" >&2; exit 1; }

fail=0
# check "WORDS" "EXPECTED": completes the last of WORDS; EXPECTED in any order.
check() {
	local -a COMP_WORDS COMPREPLY=()
	read -ra COMP_WORDS <<<"$1"
	[[ $1 == *" " ]] && COMP_WORDS+=("")
	local COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	local COMP_LINE=$1 COMP_POINT=${#1}
	_getnfs4acl getnfs4acl "${COMP_WORDS[COMP_CWORD]}" \
		"${COMP_WORDS[COMP_CWORD - 1]}"
	local got want expected
	read -ra expected <<<"$2"
	got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
	want=$(printf '%s\n' "${expected[@]}" | sort | paste -sd ' ')
	if [[ $got != "$want" ]]; then
		printf 'completing "%s": got [%s], want [%s]\n' "$1" "$got" "$want" >&2
		fail=1
	fi
}

long="--append-id --numeric --verbose --quiet --json"
check "getnfs4acl --ver" "--verbose"
check "getnfs4acl --" "$long"
check "getnfs4acl -" "-i -n -v -q -j -H -h $long"
# Options still count after a file name, as for the program itself.
check "getnfs4acl alpha --n" "--numeric"
check "getnfs4acl -n al" "alpha"
check "getnfs4acl " "alpha -dash"
# After "--" everything is a file name.
check "getnfs4acl -- -" "-dash"
exit $fail
