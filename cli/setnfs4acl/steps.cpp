/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The steps of setnfs4acl on one file: read what it holds through its
 * descriptor, compute the new ACL, commit it.
 */
#include <errno.h>
#include <string.h>

#include "commit.h"
#include "operations.h"
#include "steps.h"

namespace {

using v4acl::acl_ptr;

/* Reads the stored value; a missing one is no error. */
bool
read_value(run &r, set_target &t, const std::string &path)
{
	if (t.read_value() != 0 && errno != ENODATA) {
		r.fail_errno(path, "cannot read the ACL");
		return false;
	}
	return true;
}

/* The decoded current ACL, or null after a message. */
acl_ptr
current_acl(run &r, set_target &t, const std::string &path)
{
	if (!t.has_value()) {
		r.fail(path, "has no NFSv4 ACL");
		return nullptr;
	}
	std::string_view v = t.value();
	acl_ptr acl(acl_nfs4_xattr_load(v.data(),
	    static_cast<uint32_t>(v.size()), t.is_dir()));
	if (!acl)
		r.fail(path, "the stored ACL is not valid");
	return acl;
}

/*
 * The new ACL of the file under the plan, its flag word still the stored
 * one, or --reference's (new_flags decides it); null with the reason in
 * why.  Entries are gathered as for a directory and checked by acl_fits.
 */
acl_ptr
compute(const plan &p, set_target &t, const nfs4_acl *current, bool beneath,
    std::string &why)
{
	auto no_memory = [&why]() {
		why = strerror(errno != 0 ? errno : ENOMEM);
		return nullptr;
	};
	acl_ptr given_for_file;
	const nfs4_acl *given = p.entries.get();
	if (given != nullptr && beneath && !t.is_dir()) {
		given_for_file = entries_for_file(given);
		if (!given_for_file)
			return no_memory();
		given = given_for_file.get();
	}

	acl_ptr acl(nfs4_acl_new(1));
	if (!acl)
		return no_memory();
	const bool from_current = p.op == nullptr || p.op->needs_current;
	if (from_current) {
		for (nfs4_ace *ace = nfs4_acl_first(current); ace != nullptr;
		     nfs4_acl_next(&ace))
			if (nfs4_acl_append_copy(acl.get(), ace) != 0)
				return no_memory();
	}
	uint32_t flags = 0;
	if (p.reference != nullptr) {
		/* The word of the reference, its trivial mark only with its
		 * own entries. */
		flags = p.reference_flags;
		if (!nfs4_acl_equal(given, p.entries.get()))
			flags &= ~uint32_t{ACL_FLAG_TRIVIAL};
	} else if (t.has_value()) {
		nfs4_xattr_flags(t.value().data(), t.value().size(), &flags);
	}
	acl->acl_flags = flags;

	if (p.op != nullptr) {
		op_input in{given, p.position, current, t.status()};
		if (!p.op->compute(in, acl.get(), why))
			return nullptr;
	}
	if (!acl_fits(acl.get(), t.is_dir(), why))
		return nullptr;
	acl->is_dir = t.is_dir() ? 1 : 0;
	return acl;
}

/* How the new ACL's flag word comes: --reference's is taken as it is. */
flag_rule
rule_of(const run &r)
{
	flag_rule rule = r.rule();
	rule.exact = r.p.reference != nullptr;
	return rule;
}

} // namespace

bool
apply(run &r, set_target &t, const std::string &path, bool beneath,
    acl_ptr *now)
{
	const plan &p = r.p;
	if (!read_value(r, t, path))
		return false;
	acl_ptr current;
	if (p.op == nullptr || p.op->needs_current) {
		current = current_acl(r, t, path);
		if (!current)
			return false;
	}

	acl_ptr acl;
	if (p.op == nullptr && !p.acl_flags_given) {
		/* --propagate alone: the operand keeps its ACL. */
		acl = std::move(current);
		std::string why;
		if (p.test &&
		    !print_report(path, t.status(), acl.get(), p.numeric,
		        why)) {
			r.fail(path, why);
			return false;
		}
	} else {
		std::string why;
		acl = compute(p, t, current.get(), beneath, why);
		if (!acl ||
		    !commit(t, path, acl.get(), rule_of(r), r.mode(), why)) {
			r.fail(path, why);
			return false;
		}
	}
	if (now != nullptr)
		*now = std::move(acl);
	return true;
}

inherit_result
inherit(run &r, set_target &t, const std::string &path, const nfs4_acl *parent,
    acl_ptr *now)
{
	if (!read_value(r, t, path))
		return inherit_result::failed;
	acl_ptr current;
	if (t.has_value()) {
		current = current_acl(r, t, path);
		if (!current)
			return inherit_result::failed;
		if (current->acl_flags & ACL_FLAG_PROTECTED)
			return inherit_result::protected_acl;
	}
	acl_ptr acl(
	    nfs4_acl_merge_inherited(parent, current.get(), t.is_dir()));
	if (!acl) {
		r.fail_errno(path, nullptr);
		return inherit_result::failed;
	}
	/* Nothing stored and nothing inherited: nothing to write. */
	if (!current && acl->naces == 0) {
		*now = std::move(acl);
		return inherit_result::given;
	}
	std::string why;
	if (!acl_fits(acl.get(), t.is_dir(), why) ||
	    !commit(t, path, acl.get(), flag_rule{}, r.mode(), why)) {
		r.fail(path, why);
		return inherit_result::failed;
	}
	*now = std::move(acl);
	return inherit_result::given;
}
