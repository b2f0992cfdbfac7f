/* SPDX-License-Identifier: BSD-2-Clause */
// The decoder reads the fixed-size records in place; the XDR routines
// (xdr_acl_record, xdr_ace_record) stay the reference it is compared with:
// the same entries, flag word and errno for the values of the fuzz corpus
// and for thousands of generated ones.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

#include <rpc/xdr.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

struct decoded {
	int err; // 0: loaded
	uint32_t acl_flags;
	std::vector<Entry> entries;

	bool operator==(const decoded &) const = default;
};

std::ostream &
operator<<(std::ostream &os, const decoded &d)
{
	os << "errno " << d.err << ", flags 0x" << std::hex << d.acl_flags
	   << std::dec << ", entries";
	for (const Entry &e : d.entries)
		os << " " << e;
	return os;
}

decoded
loaded(const bytes &v, int is_dir)
{
	errno = 0;
	AclPtr acl(acl_nfs4_xattr_load(v.data(), v.size(), is_dir));
	if (!acl)
		return {errno, 0, {}};
	return {0, acl->acl_flags, entries(acl.get())};
}

// Through the XDR layer, for a value that passes the size rule: the
// records mapped as the decoder maps them.
decoded
reference(const bytes &v, int is_dir)
{
	const uint32_t n = (v.size() - 8) / 20;
	const uint32_t count = (uint32_t{v[4]} << 24) | (uint32_t{v[5]} << 16) |
	    (uint32_t{v[6]} << 8) | v[7];
	// More records than the value holds cannot decode; the XDR layer
	// would first try to allocate them all.
	if (count > n)
		return {ENOMEM, 0, {}};
	xattr_acl rec = {};
	XDR xdrs;
	xdrmem_create(&xdrs,
	    reinterpret_cast<char *>(const_cast<unsigned char *>(v.data())),
	    v.size(), XDR_DECODE);
	const bool ok = xdr_acl_record(&xdrs, &rec);
	std::vector<xattr_ace> records(rec.aces.aces_val,
	    rec.aces.aces_val + (ok ? rec.aces.aces_len : 0));
	xdr_free(reinterpret_cast<xdrproc_t>(xdr_acl_record),
	    reinterpret_cast<char *>(&rec));
	if (!ok)
		return {ENOMEM, 0, {}};
	if (records.size() != n)
		return {EINVAL, 0, {}};
	decoded out = {0, rec.acl_flags, {}};
	for (const xattr_ace &r : records) {
		Entry e = {r.type, ACE_TAG_ID, static_cast<int32_t>(r.who),
		    r.flags, r.access_mask & ACE_MASK_ALL};
		if (r.who_flags & ACE_WHO_SPECIAL) {
			if (r.who < ACE_TAG_OWNER || r.who > ACE_TAG_EVERYONE)
				return {EINVAL, 0, {}};
			e.tag = r.who;
			e.id = -1;
		}
		if (!is_dir && (r.flags & ACE_FLAG_INHERITANCE))
			return {EINVAL, 0, {}};
		out.entries.push_back(e);
	}
	return out;
}

void
expect_same(const bytes &v, const std::string &what)
{
	if (v.size() < NFS4_XATTR_MIN_SIZE || v.size() > NFS4_XATTR_MAX_SIZE ||
	    (v.size() - 8) % 20 != 0)
		return; // the size rule, before any decoding
	for (int is_dir : {0, 1})
		EXPECT_EQ(loaded(v, is_dir), reference(v, is_dir))
		    << what << ", is_dir " << is_dir;
}

class Decode : public testing::Test {
protected:
	// The messages of refused records are not what is compared here.
	void SetUp() override
	{
		saved = stderr, stderr = fopen("/dev/null", "w");
	}
	void TearDown() override { fclose(stderr), stderr = saved; }
	FILE *saved = nullptr;
};

TEST_F(Decode, StoredValuesOfTheCorpus)
{
	size_t checked = 0;
	for (const auto &entry :
	    std::filesystem::directory_iterator(V4ACL_XATTR_CORPUS)) {
		std::ifstream in(entry.path(), std::ios::binary);
		bytes v{std::istreambuf_iterator<char>(in),
		    std::istreambuf_iterator<char>()};
		expect_same(v, entry.path().filename().string());
		checked++;
	}
	EXPECT_GT(checked, 20u);
}

TEST_F(Decode, GeneratedValues)
{
	std::mt19937 rng(31122026);
	auto pick = [&](uint32_t n) {
		return static_cast<uint32_t>(rng() % n);
	};
	size_t loads = 0;
	for (int i = 0; i < 6000; i++) {
		const uint32_t n = pick(10) == 0 ? 1 + pick(128) : 1 + pick(6);
		std::vector<record> recs;
		for (uint32_t k = 0; k < n; k++) {
			const uint32_t special = pick(4);
			recs.push_back({pick(8) == 0 ? pick(7) : pick(4),
			    pick(2) == 0 ? pick(256) & ~ACE_FLAG_INHERITANCE :
			                   pick(256),
			    special == 3 ? static_cast<uint32_t>(rng()) :
			                   special,
			    pick(3) == 0 ? static_cast<uint32_t>(rng()) :
			                   0x1F01FF,
			    special & ACE_WHO_SPECIAL ?
			        (pick(8) == 0 ? pick(6) : 1 + pick(3)) :
			        static_cast<uint32_t>(rng())});
		}
		const long counts[] = {-1, -1, -1, -1, 0, n - 1L, n + 1L,
		    static_cast<long>(rng())};
		const bytes v = stored_value(static_cast<uint32_t>(rng()), recs,
		    counts[pick(8)]);
		expect_same(v, "generated value " + std::to_string(i));
		loads += loaded(v, 1).err == 0;
		if (HasFailure())
			break;
	}
	// Enough of them load to compare entries, not only refusals.
	EXPECT_GT(loads, 1000u);
}

} // namespace
