/* SPDX-License-Identifier: BSD-2-Clause */
// The command's table of names gives what a fresh look-up gives, also once
// more ids have passed through it than it holds.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "name_cache.h"

namespace {

std::string
fresh(uint32_t id, bool group)
{
	if (group) {
		struct group *gr = getgrgid(id);
		return gr != nullptr ? gr->gr_name : "(none)";
	}
	struct passwd *pw = getpwuid(id);
	return pw != nullptr ? pw->pw_name : "(none)";
}

std::string
cached(uint32_t id, bool group)
{
	const char *name = name_cache::lookup(nullptr, id, group);
	return name != nullptr ? name : "(none)";
}

TEST(NameCache, AnswersAsAFreshLookUp)
{
	const uint32_t ids[] = {0, 100, 1000, 1001, 1002, 1004, 1008, 1010,
	    1030, 1033, 4242, 65534, 0xFFFFFFFE};
	// Each id several times, and thousands of other ids in between, more
	// than the table holds.
	for (int round = 0; round < 3; round++) {
		for (uint32_t id : ids)
			for (bool group : {false, true})
				EXPECT_EQ(cached(id, group), fresh(id, group))
				    << id << (group ? " group" : " user");
		for (uint32_t id = 200000; id < 203000; id++)
			EXPECT_EQ(name_cache::lookup(nullptr, id, round & 1),
			    nullptr);
	}
	EXPECT_EQ(cached(1000, false), "alice");
	EXPECT_EQ(cached(1010, true), "developers");
}

} // namespace

namespace {

// The library's look-up that the cache is built on.
TEST(LookupName, FoundMissingAndBadArguments)
{
	struct {
		uint32_t id;
		bool group;
		int result;
		const char *name;
	} cases[] = {
	    {1000, false, 1, "alice"},
	    {1010, true, 1, "developers"},
	    {0, false, 1, "root"},
	    {4242, false, 0, nullptr},
	    {0xFFFFFFFE, true, 0, nullptr},
	};
	for (const auto &c : cases) {
		char *name = reinterpret_cast<char *>(1);
		EXPECT_EQ(acl_nfs4_lookup_name(c.id, c.group, &name), c.result)
		    << c.id;
		if (c.name == nullptr)
			EXPECT_EQ(name, nullptr) << c.id;
		else
			EXPECT_STREQ(name, c.name) << c.id;
		free(name);
	}
	errno = 0;
	EXPECT_EQ(acl_nfs4_lookup_name(1000, false, nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
}

} // namespace
