/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The print path's own forms of two library calls, which over thousands
 * of files would allocate for every file: the decoding of a stored value
 * (a record per entry) and the text of the ACL flags.  Both give exactly
 * what the library gives; the tests hold them against it.
 */
#ifndef V4ACL_CLI_PRINT_FAST_H
#define V4ACL_CLI_PRINT_FAST_H

#include <stdint.h>

#include <string_view>

#include "v4acl.h"
#include "v4acl.hpp"

/*
 * A stored value decoded into memory kept from file to file: the entries
 * of one file live in one array, which grows to the widest value seen and
 * is then reused.  The ACL it gives is borrowed, valid until the next
 * load, and never goes to nfs4_acl_free nor to anything that edits its
 * list.
 *
 * Only a value that plainly decodes takes this way; any other (a size
 * outside the rule, a count that disagrees, an unknown special principal,
 * an inherit flag on a file that is not a directory, no memory) goes to
 * acl_nfs4_xattr_load itself, whose messages and errno then stand.
 */
class acl_scratch {
public:
	acl_scratch() = default;
	acl_scratch(const acl_scratch &) = delete;
	acl_scratch &operator=(const acl_scratch &) = delete;
	~acl_scratch();

	/* What acl_nfs4_xattr_load gives for the value, or null as it does. */
	const nfs4_acl *load(const void *buf, uint32_t size, int is_dir);
	/*
	 * The same for a value that plainly decodes; null, with nothing
	 * printed, where only the library says what it means.
	 */
	const nfs4_acl *decoded(const void *buf, uint32_t size, int is_dir);

private:
	nfs4_acl acl_{};
	nfs4_ace *aces_ = nullptr;
	uint32_t cap_ = 0;
	/* The library's own result, where it decoded the value. */
	v4acl::acl_ptr library_;

	bool decode(const unsigned char *bytes, uint32_t size, int is_dir);
};

/* What nfs4_aclflags_to_text writes for flags, without allocating. */
std::string_view aclflags_words(uint32_t flags);

#endif
