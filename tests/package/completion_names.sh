#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The user and group names that setnfs4acl's bash completion offers in
# entry text, from the test passwd and group files through nss_wrapper.
# Command lines are split into words as bash splits them, at ":", "=" and
# "@" too, and a reply is what readline puts after the last of those.
# usage: completion_names.sh COMPLETION-FILE
set -uo pipefail
script=$(realpath "$1")
# shellcheck source=/dev/null
. "$(dirname "$0")/../../tools/nss_env.sh"
# shellcheck disable=SC2154 # set by nss_env.sh
export "${v4acl_nss_env[@]}"
getent passwd alice >/dev/null || { echo "nss_wrapper gives no alice" >&2; exit 1; }
# shellcheck source=/dev/null
. "$script" || { echo "sourcing $script failed" >&2; exit 1; }

# COMP_WORDS as bash makes them of the line $1.
split_line() {
	local w part
	COMP_WORDS=()
	set -f
	for w in $1; do
		while [[ -n $w ]]; do
			if [[ $w == [:=@]* ]]; then
				part=${w%%[!:=@]*}
			else
				part=${w%%[:=@]*}
			fi
			COMP_WORDS+=("$part")
			w=${w#"$part"}
		done
	done
	set +f
	[[ $1 == *" " ]] && COMP_WORDS+=("")
}

fail=0
# check "LINE" "EXPECTED": completes at the end of LINE; EXPECTED in any order.
check() {
	local -a COMP_WORDS COMPREPLY=()
	split_line "$1"
	local COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	local COMP_LINE=$1 COMP_POINT=${#1}
	_setnfs4acl setnfs4acl "${COMP_WORDS[COMP_CWORD]}" \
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

# Each option that takes entries, both spellings of the principal.
check "setnfs4acl -m user:al" "alice:"
check "setnfs4acl -s u:ca" "carol: carolwithaverylongname:"
check "setnfs4acl -x group:op" "ops: operations:"
check "setnfs4acl -m g:dev" "developers:"
check "setnfs4acl --modify=user:bo" "bob:"
check "setnfs4acl --set=g:res" "research:"
check "setnfs4acl -a 0 user:j" "judy: jürgen:"
# The last entry of a list; a principal is cut after readline's last break.
check "setnfs4acl -m owner@:rwx::allow,u:bo" "bob:"
check "setnfs4acl --remove=owner@:rwx::allow,group:acc" "accounting:"
check "setnfs4acl -m owner@:rwx::allow,ev" "allow,everyone@:"
check "setnfs4acl -s gr" "group@: group:"
# No name where none goes: past the name, the position of -a, a file.
check "setnfs4acl -m user:alice:r" ""
check "setnfs4acl -a us" ""
check "setnfs4acl -m ownerx:" ""
# A name the shell would take apart comes quoted; one holding white
# space cannot be given in entry text at all.
check "setnfs4acl -m u:quo" 'quote\"name:'
check "setnfs4acl -m group:quo" 'quo\"te\\grp:'
check "setnfs4acl -m u:tab" ""
exit $fail
