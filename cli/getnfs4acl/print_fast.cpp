/* SPDX-License-Identifier: BSD-2-Clause */
#include "print_fast.h"

#include <stdlib.h>

namespace {

uint32_t
be32(const unsigned char *p)
{
	return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
	    (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

/* By the three flag bits: the words that have one, in table order. */
constexpr std::string_view flag_words[8] = {
    "none",
    "auto-inherit",
    "protected",
    "auto-inherit,protected",
    "defaulted",
    "auto-inherit,defaulted",
    "protected,defaulted",
    "auto-inherit,protected,defaulted",
};
static_assert(ACL_FLAG_AUTO_INHERIT == 1 && ACL_FLAG_PROTECTED == 2 &&
    ACL_FLAG_DEFAULTED == 4);

} // namespace

acl_scratch::~acl_scratch()
{
	free(aces_);
}

/*
 * The library's decoding of a value it accepts: the size rule, the count,
 * the records read in place, each entry as nfs4_ace_new makes it.  False,
 * with nothing promised, at the first thing it would refuse.
 */
bool
acl_scratch::decode(const unsigned char *bytes, uint32_t size, int is_dir)
{
	if (size < NFS4_XATTR_MIN_SIZE || size > NFS4_XATTR_MAX_SIZE ||
	    (size - NFS4_XATTR_HEAD_SIZE) % NFS4_XATTR_ACE_SIZE != 0)
		return false;
	const uint32_t n = (size - NFS4_XATTR_HEAD_SIZE) / NFS4_XATTR_ACE_SIZE;
	if (be32(bytes + 4) != n)
		return false;
	if (n > cap_) {
		/* The widest valid value at once: it grows no more. */
		auto *grown = static_cast<nfs4_ace *>(
		    malloc(NFS4_XATTR_MAX_ACES * sizeof(nfs4_ace)));
		if (grown == nullptr)
			return false;
		free(aces_);
		aces_ = grown;
		cap_ = NFS4_XATTR_MAX_ACES;
	}
	const unsigned char *rec = bytes + NFS4_XATTR_HEAD_SIZE;
	for (uint32_t i = 0; i < n; i++, rec += NFS4_XATTR_ACE_SIZE) {
		nfs4_ace &ace = aces_[i];
		ace.type = be32(rec);
		ace.flags = be32(rec + 4);
		const uint32_t who_flags = be32(rec + 8);
		ace.access_mask = be32(rec + 12) & ACE_MASK_ALL;
		const uint32_t who = be32(rec + 16);
		if (who_flags & ACE_WHO_SPECIAL) {
			if (who < ACE_TAG_OWNER || who > ACE_TAG_EVERYONE)
				return false;
			ace.tag = who;
			ace.id = -1;
		} else {
			ace.tag = ACE_TAG_ID;
			ace.id = static_cast<int32_t>(who);
		}
		if (!is_dir && (ace.flags & ACE_FLAG_INHERITANCE) != 0)
			return false;
		ace.link.tqe_next = i + 1 < n ? &aces_[i + 1] : nullptr;
		ace.link.tqe_prev = i == 0 ? &acl_.entries.tqh_first :
		                             &aces_[i - 1].link.tqe_next;
	}
	acl_.naces = n;
	acl_.acl_flags = be32(bytes);
	acl_.is_dir = is_dir;
	acl_.entries.tqh_first = &aces_[0];
	acl_.entries.tqh_last = &aces_[n - 1].link.tqe_next;
	return true;
}

const nfs4_acl *
acl_scratch::decoded(const void *buf, uint32_t size, int is_dir)
{
	library_.reset();
	if (buf != nullptr &&
	    decode(static_cast<const unsigned char *>(buf), size, is_dir))
		return &acl_;
	return nullptr;
}

const nfs4_acl *
acl_scratch::load(const void *buf, uint32_t size, int is_dir)
{
	if (const nfs4_acl *acl = decoded(buf, size, is_dir))
		return acl;
	library_.reset(acl_nfs4_xattr_load(buf, size, is_dir));
	return library_.get();
}

std::string_view
aclflags_words(uint32_t flags)
{
	return flag_words[flags & 7];
}
