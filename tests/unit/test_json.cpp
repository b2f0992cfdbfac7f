/* SPDX-License-Identifier: BSD-2-Clause */
// The direct JSON writer against the jansson document it replaces: the
// same bytes, or the same failing step and errno, for the stored values of
// the fuzz corpus and for thousands of generated ACLs, under every option
// set.  Names come from the test databases, which hold quotes,
// backslashes, control characters, multi-byte and invalid UTF-8.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json_reference.h"
#include "json_writer.h"
#include "test_support.h"

namespace {

struct outcome {
	json_step step;
	int err; // after json_step::build
	std::string text;

	bool operator==(const outcome &) const = default;
};

std::ostream &
operator<<(std::ostream &os, const outcome &o)
{
	return os << "step " << static_cast<int>(o.step) << ", errno " << o.err
	          << ", text " << testing::PrintToString(o.text);
}

struct file_status {
	uint32_t uid, gid;
};

struct stat
stat_of(const file_status &fs)
{
	struct stat st = {};
	st.st_uid = fs.uid;
	st.st_gid = fs.gid;
	return st;
}

int
trivial_of(const nfs4_acl *acl)
{
	int trivial = -1;
	EXPECT_EQ(acl_is_trivial(acl, &trivial), 0);
	return trivial;
}

outcome
reference(const nfs4_acl *acl, const file_status &fs, const std::string &path,
    int options)
{
	const struct stat st = stat_of(fs);
	const int trivial = trivial_of(acl);
	std::string text;
	errno = 0;
	json_step step = json_reference_report(text, acl, trivial, st,
	    path.c_str(), options);
	return {step, step == json_step::build ? errno : 0, text};
}

// The writer appends to what the buffer holds and, on failure, leaves
// that alone.
outcome
written(const nfs4_acl *acl, const file_status &fs, const std::string &path,
    int options)
{
	const struct stat st = stat_of(fs);
	const int trivial = trivial_of(acl);
	output_buffer out;
	EXPECT_TRUE(out.append("before"));
	errno = 0;
	json_step step =
	    json_write_report(out, acl, trivial, st, path.c_str(), options);
	int err = errno;
	std::string text(out.view());
	EXPECT_EQ(text.substr(0, 6), "before");
	if (step != json_step::done) {
		EXPECT_EQ(text, "before");
	}
	return {step, step == json_step::build ? err : 0, text.substr(6)};
}

// Comparisons made, and those of whole documents.
struct tally {
	size_t compared = 0, documents = 0;
};

void
expect_same(const nfs4_acl *acl, const file_status &fs, const std::string &path,
    const std::string &what, tally *count = nullptr)
{
	for (int options = 0; options < 8; options++) {
		outcome expect = reference(acl, fs, path, options);
		EXPECT_EQ(written(acl, fs, path, options), expect)
		    << what << ", options " << options;
		if (count != nullptr) {
			count->compared++;
			count->documents += expect.step == json_step::done;
		}
	}
}

std::vector<unsigned char>
read_file(const std::filesystem::path &p)
{
	std::ifstream in(p, std::ios::binary);
	return {std::istreambuf_iterator<char>(in),
	    std::istreambuf_iterator<char>()};
}

TEST(JsonWriter, StoredValuesOfTheCorpus)
{
	size_t loaded = 0;
	for (const auto &entry :
	    std::filesystem::directory_iterator(V4ACL_XATTR_CORPUS)) {
		const auto v = read_file(entry.path());
		for (int is_dir : {0, 1}) {
			AclPtr acl(acl_nfs4_xattr_load(v.data(),
			    static_cast<uint32_t>(v.size()), is_dir));
			if (!acl)
				continue;
			loaded++;
			expect_same(acl.get(), {1000, 100}, "corpus/file",
			    entry.path().filename().string());
		}
	}
	EXPECT_GT(loaded, 20u);
}

// Ids with names of every kind in the test databases, ids without one,
// and the edges of the id range.
constexpr int32_t user_ids[] = {0, 1000, 1002, 1003, 1004, 1006, 1007, 1008,
    1021, 1022, 65534, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038,
    1039, 1040, 1041, 1005, 4242, -1, -2, INT32_MIN, INT32_MAX};
constexpr int32_t group_ids[] = {0, 50, 100, 1010, 1011, 65534, 1030, 1031,
    1032, 1033, 1012, -1, INT32_MIN, INT32_MAX};
constexpr uint32_t masks[] = {0x1F01FF, 0x1301FF, 0x200A9, 0x200A8, 0x20089,
    0x1200A9, 0, 0x116};
constexpr uint32_t status_ids[] = {0, 100, 1000, 65534, 0x7FFFFFFF, 0x80000000,
    0xFFFFFFFE, 0xFFFFFFFF};

// Paths that jansson takes, then paths that are not UTF-8.
const std::vector<std::string> good_paths = {"f", "/srv/shared", "a\"b\\c/d",
    "new\nline\ttab\r\b\f", std::string("\x01\x1f\x7f", 3),
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", ""};
const std::vector<std::string> bad_paths = {"bad\xff", "over\xc0\xaf",
    "sur\xed\xa0\x80", "cut\xe2\x82", "big\xf4\x90\x80\x80", "lone\x80",
    "five\xf8\x88\x80\x80\x80", "e0\xe0\x9f\xbf", "f0\xf0\x8f\xbf\xbf"};

class Generator {
public:
	explicit Generator(unsigned seed) : rng(seed) {}

	AclPtr acl()
	{
		const int is_dir = pick(2);
		AclPtr acl(nfs4_acl_new(is_dir));
		const uint32_t acl_flags[] = {0, 1, 2, 4, 7, ACL_FLAG_TRIVIAL,
		    ACL_FLAG_TRIVIAL | 5, word()};
		acl->acl_flags = acl_flags[pick(8)];
		const uint32_t n = pick(20) == 0 ? 1 + pick(128) : 1 + pick(9);
		for (uint32_t i = 0; i < n; i++) {
			nfs4_ace *ace = nfs4_ace_new(1, 0, 0, 0, 0, 0);
			*ace = entry(*ace);
			EXPECT_EQ(nfs4_acl_insert(acl.get(), ace, acl->naces),
			    0);
		}
		return acl;
	}

	file_status status()
	{
		return {status_ids[pick(8)], status_ids[pick(8)]};
	}

	std::string path()
	{
		// Mostly a path that passes, so that the documents compare.
		if (pick(10) < 8)
			return good_paths[pick(good_paths.size())];
		if (pick(2) == 0)
			return bad_paths[pick(bad_paths.size())];
		std::string p(1 + pick(12), ' ');
		for (char &c : p)
			c = static_cast<char>(1 + pick(255));
		return p;
	}

private:
	nfs4_ace entry(nfs4_ace ace)
	{
		// Now and then a tag or type out of range, which fails.
		ace.tag = pick(40) == 0 ? 4 + pick(3) : pick(4);
		ace.type = pick(40) == 0 ? 4 + pick(3) : pick(4);
		ace.flags = pick(256);
		ace.access_mask = pick(3) == 0 ? masks[pick(8)] :
		    pick(2) == 0               ? word() & ACE_MASK_ALL :
		                                 word();
		if (ace.tag == ACE_TAG_ID)
			ace.id = (ace.flags & ACE_FLAG_IDENTIFIER_GROUP) ?
			    group_ids[pick(std::size(group_ids))] :
			    user_ids[pick(std::size(user_ids))];
		else
			ace.id = -1;
		return ace;
	}

	uint32_t pick(size_t n) { return static_cast<uint32_t>(rng() % n); }
	uint32_t word() { return static_cast<uint32_t>(rng()); }

	std::mt19937 rng;
};

TEST(JsonWriter, GeneratedAcls)
{
	Generator gen(20261231);
	tally count;
	for (int i = 0; i < 6000; i++) {
		AclPtr acl = gen.acl();
		expect_same(acl.get(), gen.status(), gen.path(),
		    "generated ACL " + std::to_string(i), &count);
		if (HasFailure())
			break;
	}
	// Most cases are whole documents, compared byte for byte.
	EXPECT_GT(count.documents, count.compared / 2);
}

// Entry objects of special principals are kept from call to call: drawn
// from far more entries than are kept, so that they meet and replace each
// other, every object is still its entry's own, under every option set,
// in any thread.
void
expect_kept_objects_right(uint32_t seed)
{
	std::mt19937 rng(seed);
	auto word = [&rng] { return static_cast<uint32_t>(rng()); };
	const std::vector<Entry> pool = special_entries(rng, 400);
	for (int round = 0; round < 200; round++) {
		std::vector<Entry> list;
		for (int k = 0; k < 8; k++)
			list.push_back(pool[word() % (round < 100 ? 12 : 400)]);
		if (round % 7 == 0)
			list.push_back({ALLOW, NAMED, 1000, 0, 0x6});
		AclPtr acl = make_acl(1, list);
		expect_same(acl.get(), {1000, 1000}, "/d",
		    "round " + std::to_string(round));
		if (testing::Test::HasFailure())
			return;
	}
}

TEST(JsonWriter, KeptObjectsAreTheirEntries)
{
	expect_kept_objects_right(18);
	std::thread other(expect_kept_objects_right, 19);
	expect_kept_objects_right(20);
	other.join();
}

// The last ACL's "acl" and "nfs41_flags" are kept whole for the next
// document: an ACL that differs from the last in one thing only gets its
// own.
TEST(JsonWriter, KeptAclIsTheSameAcl)
{
	std::mt19937 rng(21);
	const std::vector<Entry> pool = special_entries(rng, 40);
	const std::vector<AclPtr> runs = acl_runs(rng, pool, 600);
	for (size_t i = 0; i < runs.size(); i++) {
		const int options = static_cast<int>(i / 50 % 8);
		EXPECT_EQ(written(runs[i].get(), {0, 0}, "f", options),
		    reference(runs[i].get(), {0, 0}, "f", options))
		    << "ACL " << i;
		if (HasFailure())
			return;
	}

	// An ACL that names someone is not kept: its names are asked afresh.
	AclPtr named = make_acl(1,
	    {{ALLOW, OWNER, -1, 0, 0x1F01FF}, {DENY, NAMED, 1000, 0, 0x6}});
	const struct stat st = stat_of({0, 0});
	for (const char *name : {"first", "second"}) {
		auto source = [](void *arg, uint32_t, bool) {
			return static_cast<const char *>(arg);
		};
		output_buffer out;
		ASSERT_EQ(json_write_report(out, named.get(), 0, st, "f", 0,
		              source, const_cast<char *>(name)),
		    json_step::done);
		EXPECT_NE(std::string(out.view())
		              .find(std::string("\"who\": \"") + name + "\""),
		    std::string::npos)
		    << out.view();
	}
}

// Every path and name of the lists above in one entry each, alone.
TEST(JsonWriter, EveryNameAndPath)
{
	for (bool group : {false, true})
		for (int32_t id : group ?
		        std::vector<int32_t>(std::begin(group_ids),
		            std::end(group_ids)) :
		        std::vector<int32_t>(std::begin(user_ids),
		            std::end(user_ids))) {
			AclPtr acl = make_acl(0,
			    {{ALLOW, NAMED, id,
			        group ? uint32_t{ACE_FLAG_IDENTIFIER_GROUP} : 0,
			        0x1F01FF}});
			for (const auto *list : {&good_paths, &bad_paths})
				for (const std::string &path : *list)
					expect_same(acl.get(), {0, 0}, path,
					    "id " + std::to_string(id));
		}
}

} // namespace
