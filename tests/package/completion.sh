#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Sources the bash completion and checks what it offers for a few command
# lines, without the bash-completion package.
# usage: completion.sh FILE [COMMAND]   (COMMAND: getnfs4acl or setnfs4acl)
set -uo pipefail
script=$(realpath "$1")
cmd=${2:-getnfs4acl}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# File names to complete, one of them looking like an option.
touch "$dir/alpha" "$dir/-dash"
cd "$dir" || exit 1

# shellcheck source=/dev/null
. "$script" || { echo "sourcing $script failed" >&2; exit 1; }
[[ $(complete -p "$cmd" 2>/dev/null) == *"-F _$cmd"* ]] ||
	{ echo "$cmd has no completion function" >&2; exit 1; }

fail=0
# check "WORDS" "EXPECTED": completes the last of WORDS; EXPECTED in any order.
check() {
	local -a COMP_WORDS COMPREPLY=()
	read -ra COMP_WORDS <<<"$1"
	[[ $1 == *" " ]] && COMP_WORDS+=("")
	local COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	local COMP_LINE=$1 COMP_POINT=${#1}
	"_$cmd" "$cmd" "${COMP_WORDS[COMP_CWORD]}" \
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

if [[ $cmd == getnfs4acl ]]; then
	long="--append-id --numeric --verbose --quiet --json --recursive --help"
	check "getnfs4acl --ver" "--verbose"
	check "getnfs4acl --" "$long"
	check "getnfs4acl -" "-i -n -v -q -j -R -H -h $long"
	# Options still count after a file name, as for the program itself.
	check "getnfs4acl alpha --n" "--numeric"
	check "getnfs4acl -n al" "alpha"
	check "getnfs4acl " "alpha -dash"
	# After "--" everything is a file name.
	check "getnfs4acl -- -" "-dash"
else
	check "setnfs4acl --prop" "--propagate"
	check "setnfs4acl --re" "--remove= --remove-file= --reference= --restore= --recursive"
	check "setnfs4acl -m ev" "everyone@:"
	check "setnfs4acl --modify=gr" "group@: group:"
	check "setnfs4acl --acl-flags=p" "protected"
	check "setnfs4acl --acl-flags=protected,d" "protected,defaulted"
	check "setnfs4acl --restore=al" "alpha"
	check "setnfs4acl --backup=al" "alpha"
	check "setnfs4acl --reference=al" "alpha"
	check "setnfs4acl -b al" "alpha"
	check "setnfs4acl -b -- -" "-dash"
fi
exit $fail
