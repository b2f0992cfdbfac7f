/* SPDX-License-Identifier: BSD-2-Clause */
// The line of setnfs4acl --backup: every value that a report can give
// back gets the line that --restore reads back to it byte for byte; any
// other value is refused with its reason, and the buffer keeps what it
// held.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup.h"
#include "output_buffer.h"
#include "restore_report.h"
#include "test_support.h"

namespace {

// Builds stored ACL values in memory, has backup_line turn each into a line, and judges the result
// by the line, the refusal reason and what the buffer holds. An accepted line goes through
// read_restore_report, and the bytes that come out are compared with those that went in, so the
// writer and the reader are tested against each other. The last test starts from a mode without a
// value and loads the restored bytes as an ACL.
constexpr uint32_t SPECIAL = 1;
constexpr uint32_t FI = ACE_FLAG_FILE_INHERIT;
constexpr uint32_t DI = ACE_FLAG_DIRECTORY_INHERIT;
constexpr uint32_t IO = ACE_FLAG_INHERIT_ONLY;
constexpr uint32_t IDGROUP = ACE_FLAG_IDENTIFIER_GROUP;
constexpr uint32_t INHERITED = ACE_FLAG_INHERITED;
constexpr uint32_t SUCCESS = ACE_FLAG_SUCCESSFUL_ACCESS;
constexpr uint32_t TRIVIAL = ACL_FLAG_TRIVIAL;
constexpr uint32_t NFS41 = ACL_FLAG_NFS41;
constexpr uint32_t FULL = ACE_MASK_ALL;

// The fields of a record run type, flags, who flags, access mask, who. With SPECIAL in the who
// flags the last field is a tag such as OWNER; with 0 there it is a numeric id.
const record owner_full = {ALLOW, 0, SPECIAL, FULL, OWNER};
// group@ needs IDGROUP among its flags: the same record without it is one of the refused cases
// below.
const record group_r = {ALLOW, IDGROUP, SPECIAL, 0x1, GROUP};
const record everyone_r = {ALLOW, 0, SPECIAL, 0x1, EVERYONE};

// The file type in mode matters as much as the permissions: inheritance flags are accepted for
// S_IFDIR and refused for S_IFREG.
struct stat
status(mode_t mode)
{
	struct stat st {};
	st.st_mode = mode;
	st.st_uid = 1000;
	st.st_gid = 100;
	return st;
}

std::string
as_string(const bytes &b)
{
	// Built from the range, not from a C string, because stored values contain zero bytes that
	// would end the text early.
	return std::string(b.begin(), b.end());
}

struct line_result {
	bool ok;
	std::string line;
	std::string why;
	std::string messages;
};

// The line after a "kept" prefix, which must stay.
line_result
make_line(const bytes *value, const struct stat &st, const char *path)
{
	output_buffer out;
	EXPECT_TRUE(out.append("kept"));
	line_result r;
	// A null value reaches backup_line as false in its second argument; the string alone does not
	// tell that there is no value.
	std::string v = value != nullptr ? as_string(*value) : "";
	// googletest allows one stderr capture at a time, so it is opened just before the call and
	// closed right after it.
	testing::internal::CaptureStderr();
	r.ok = backup_line(v, value != nullptr, st, path, out, r.why);
	r.messages = testing::internal::GetCapturedStderr();
	std::string all(out.view());
	EXPECT_EQ(all.substr(0, 4), "kept");
	r.line = all.substr(4);
	return r;
}

// What --restore gives path from the line.
std::string
restored(const std::string &line, const char *path)
{
	std::vector<restore_item> items;
	EXPECT_TRUE(read_restore_report(line, "line", items));
	EXPECT_EQ(items.size(), 1u);
	// EXPECT_EQ above records the failure but does not stop, so this return keeps items[0] from
	// being read in an empty list.
	if (items.size() != 1)
		return "";
	EXPECT_EQ(items[0].path, path);
	EXPECT_EQ(items[0].fault, "");
	return items[0].value;
}

// The name becomes the suffix of the test's name, so it must be unique in its list and made of
// letters, digits and underscores.
struct given_back_case {
	const char *name;
	mode_t mode;
	bytes value;
};

class GivenBack : public testing::TestWithParam<given_back_case> {};

TEST_P(GivenBack, ReadsBackByteForByte)
{
	const given_back_case &c = GetParam();
	// The quotes and the newline must be escaped in JSON and the é takes more than one byte in
	// UTF-8, so the path has to survive the round trip as well as the value.
	const char *path = "dir/a \"name\"\nwith é";
	line_result r = make_line(&c.value, status(c.mode), path);
	ASSERT_TRUE(r.ok) << r.why;
	EXPECT_EQ(r.messages, "");
	// A raw newline from the path would split the record in two.
	EXPECT_EQ(r.line.find('\n'), std::string::npos);
	EXPECT_EQ(restored(r.line, path), as_string(c.value));
}

// The ids sit at the edges: 2147483648 is the first that a signed 32-bit number cannot hold, and
// 4294967294 is the highest accepted, one below the id that Refused lists. Cases with inheritance
// flags use a directory mode.
INSTANTIATE_TEST_SUITE_P(Values, GivenBack,
    testing::Values(given_back_case{"trivial", S_IFREG | 0644,
                        stored_value(TRIVIAL,
                            {owner_full, group_r, everyone_r})},
        given_back_case{"every_acl_flag", S_IFDIR | 0755,
            stored_value(NFS41 | TRIVIAL, {owner_full})},
        given_back_case{"named_and_inheritable", S_IFDIR | 0755,
            stored_value(ACL_FLAG_AUTO_INHERIT,
                {{ALLOW, FI | DI, 0, 0x3, 1000},
                    {DENY, FI | IO | IDGROUP, 0, 0x20, 1010},
                    {ALLOW, DI | INHERITED, 0, 0x1, 4294967294u}, owner_full})},
        given_back_case{"unnamed_ids", S_IFREG | 0600,
            stored_value(0,
                {{ALLOW, 0, 0, 0x1, 5000}, {ALLOW, IDGROUP, 0, 0x1, 7000},
                    {ALLOW, 0, 0, 0x1, 2147483648u}, owner_full})},
        // A name JSON cannot carry (1008 in the test database): the
        // line gives ids alone, which is all a restore reads.
        given_back_case{"name_not_utf8", S_IFREG | 0644,
            stored_value(0, {{ALLOW, 0, 0, 0x1, 1008}, owner_full})},
        given_back_case{"audit_and_alarm", S_IFREG | 0644,
            stored_value(0,
                {{ACE_TYPE_AUDIT, 0, SPECIAL, FULL, EVERYONE},
                    {ACE_TYPE_ALARM, 0, SPECIAL, 0x2, OWNER}, owner_full})}),
    [](const auto &info) { return std::string(info.param.name); });

// The path is part of the case because it can be the reason for a refusal by itself.
struct refused_case {
	const char *name;
	mode_t mode;
	bytes value;
	const char *path;
	const char *why;
};

class Refused : public testing::TestWithParam<refused_case> {};

TEST_P(Refused, LeavesTheBufferAsItWas)
{
	const refused_case &c = GetParam();
	line_result r = make_line(&c.value, status(c.mode), c.path);
	EXPECT_FALSE(r.ok);
	EXPECT_EQ(r.why, c.why);
	// make_line has cut off the prefix, so an empty rest means that the refusal left no partial
	// line behind.
	EXPECT_EQ(r.line, "");
}

const char *const not_as_stored = "no report gives it back as stored";

// The third argument of stored_value overrides the record count: 2 is claimed with one record
// present. The byte 0xff never occurs in UTF-8. Who flags of 3 are SPECIAL plus one more bit,
// which a report would lose.
INSTANTIATE_TEST_SUITE_P(Values, Refused,
    testing::Values(refused_case{"count_beyond_the_records", S_IFREG | 0644,
                        stored_value(0, {owner_full}, 2), "f",
                        "the stored ACL is not valid"},
        refused_case{"inheritance_on_a_file", S_IFREG | 0644,
            stored_value(0, {{ALLOW, FI, SPECIAL, 0x1, OWNER}}), "f",
            "the stored ACL is not valid"},
        refused_case{"id_4294967295", S_IFREG | 0644,
            stored_value(0, {{ALLOW, 0, 0, 0x1, 4294967295u}, owner_full}), "f",
            "it names id 4294967295, which no report gives back"},
        refused_case{"path_not_utf8", S_IFREG | 0644,
            stored_value(0, {owner_full}), "bad\xff",
            "its path is not valid UTF-8, which a JSON report cannot "
            "hold"},
        refused_case{"unknown_acl_flag", S_IFREG | 0644,
            stored_value(0x100, {owner_full}), "f", not_as_stored},
        refused_case{"unshown_entry_flag", S_IFREG | 0644,
            stored_value(0, {{ACE_TYPE_AUDIT, SUCCESS, SPECIAL, 0x1, OWNER}}),
            "f", not_as_stored},
        refused_case{"unknown_mask_bit", S_IFREG | 0644,
            stored_value(0, {{ALLOW, 0, SPECIAL, 0x80000000u, OWNER}}), "f",
            not_as_stored},
        refused_case{"group_at_without_its_bit", S_IFREG | 0644,
            stored_value(0, {{ALLOW, 0, SPECIAL, 0x1, GROUP}}), "f",
            not_as_stored},
        refused_case{"who_flags_beyond_special", S_IFREG | 0644,
            stored_value(0, {{ALLOW, 0, 3, 0x1, OWNER}}), "f", not_as_stored}),
    [](const auto &info) { return std::string(info.param.name); });

// No value: the trivial ACL of the mode, marked trivial, which grants
// what the mode granted.
TEST(NoValue, RecordsTheTrivialAclOfTheMode)
{
	// Mode 0000 is included because a file that grants nothing must still get an ACL that loads
	// and maps back to no permissions.
	for (mode_t mode :
	    {S_IFREG | 0640, S_IFREG | 0755, S_IFDIR | 0700, S_IFREG | 0000}) {
		line_result r = make_line(nullptr, status(mode), "f");
		ASSERT_TRUE(r.ok) << r.why;
		std::string v = restored(r.line, "f");
		AclPtr acl(acl_nfs4_xattr_load(v.data(),
		    static_cast<uint32_t>(v.size()), S_ISDIR(mode)));
		ASSERT_NE(acl, nullptr);
		// Equality, not a bit test: no other ACL flag may be set beside the trivial one.
		EXPECT_EQ(acl->acl_flags, TRIVIAL);
		uint32_t back = 0;
		ASSERT_TRUE(nfs4_acl_to_mode(&back, acl.get()));
		// The mask drops the file type bits: S_IFREG | 0640 is 0100640, and only 0640 is compared.
		EXPECT_EQ(back & 0777, mode & 0777) << std::oct << mode;
	}
}

} // namespace
