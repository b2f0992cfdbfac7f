// Small helpers shared by the unit tests: owning pointers, entry values
// that compare and print, and the warning prefix.
#ifndef V4ACL_TEST_SUPPORT_H
#define V4ACL_TEST_SUPPORT_H

#include <errno.h>
#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "v4acl.h"

struct AclDeleter {
	void operator()(nfs4_acl *acl) const { nfs4_acl_free(acl); }
};
using AclPtr = std::unique_ptr<nfs4_acl, AclDeleter>;

// A free-standing entry, or any malloc'd buffer.
struct FreeDeleter {
	void operator()(void *p) const { free(p); }
};
using AcePtr = std::unique_ptr<nfs4_ace, FreeDeleter>;

// The five compared fields of an entry.
struct Entry {
	uint32_t type;
	uint32_t tag;
	int32_t id;
	uint32_t flags;
	uint32_t access_mask;

	bool operator==(const Entry &) const = default;
};

inline std::ostream &
operator<<(std::ostream &os, const Entry &e)
{
	return os << std::hex << "{type " << e.type << ", tag " << e.tag
		  << ", id " << std::dec << e.id << std::hex << ", flags 0x"
		  << e.flags << ", mask 0x" << e.access_mask << std::dec << "}";
}

inline Entry
entry_of(const nfs4_ace *ace)
{
	return {ace->type, ace->tag, ace->id, ace->flags, ace->access_mask};
}

// The entries in list order; also checks that the links and the count
// agree with each other.
inline std::vector<Entry>
entries(const nfs4_acl *acl)
{
	std::vector<Entry> out;
	nfs4_ace *const *link = &acl->entries.tqh_first;
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		EXPECT_EQ(ace->link.tqe_prev, link);
		link = &ace->link.tqe_next;
		out.push_back(entry_of(ace));
	}
	EXPECT_EQ(acl->entries.tqh_last, link);
	EXPECT_EQ(out.size(), acl->naces);
	return out;
}

// A new ACL holding the given entries, appended in order.
inline AclPtr
make_acl(int is_dir, const std::vector<Entry> &list)
{
	AclPtr acl(nfs4_acl_new(is_dir));
	EXPECT_NE(acl, nullptr);
	for (const Entry &e : list) {
		nfs4_ace *ace = nfs4_ace_new(is_dir, e.type, e.flags,
		    e.access_mask, e.tag, e.id);
		EXPECT_NE(ace, nullptr) << e;
		EXPECT_EQ(nfs4_acl_insert(acl.get(), ace, acl->naces), 0);
	}
	return acl;
}

// What warnx writes for msg.
inline std::string
warning(const std::string &msg)
{
	return std::string(program_invocation_short_name) + ": " + msg + "\n";
}

#endif
