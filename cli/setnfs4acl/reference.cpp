/* SPDX-License-Identifier: BSD-2-Clause */
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "reference.h"

bool
read_reference(const char *name, plan &p)
{
	void *raw = nullptr;
	size_t len = 0;
	struct stat st {};
	const int r = acl_nfs4_get_valueat(AT_FDCWD, name, 0, &raw, &len, &st);
	v4acl::malloc_ptr<char> value(static_cast<char *>(raw));
	if (r != 0 && errno != ENODATA) {
		/* The status is taken before the value is read. */
		if (st.st_mode == 0)
			warn("%s", name);
		else
			warn("%s: cannot read the ACL", name);
		return false;
	}

	v4acl::acl_ptr acl;
	uint32_t flags = ACL_FLAG_TRIVIAL;
	if (r != 0) {
		/* No value: what the mode grants, as a report records it. */
		const int is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
		acl.reset(nfs4_acl_new(1));
		if (!acl ||
		    !calculate_inherited_acl(nullptr, acl.get(), st.st_mode,
		        false, is_dir))
			err(1, nullptr);
	} else {
		acl.reset(acl_nfs4_xattr_load(value.get(),
		    static_cast<uint32_t>(len), 1));
		if (!acl || nfs4_xattr_flags(value.get(), len, &flags) != 0) {
			warnx("%s: the stored ACL is not valid", name);
			return false;
		}
	}
	p.reference = name;
	p.entries = std::move(acl);
	p.reference_flags = flags;
	return true;
}
