/* SPDX-License-Identifier: BSD-2-Clause */
// Entry and ACL-flag text parsing, its diagnostics, and principals set from
// names and ids.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

constexpr uint32_t OWNER = ACE_TAG_OWNER;
constexpr uint32_t GROUP = ACE_TAG_GROUP;
constexpr uint32_t EVERYONE = ACE_TAG_EVERYONE;
constexpr uint32_t NAMED = ACE_TAG_ID;

struct ParsedCase {
	const char *text;
	Entry expect;
};

// Parsed with the directory flag 0 unless a case says otherwise.
const ParsedCase parsed_cases[] = {
    {"owner@:rwx:allow", {0, OWNER, -1, 0, 0x23}},
    {"\t owner@:rwx:allow", {0, OWNER, -1, 0, 0x23}},
    {"group@:r::deny", {1, GROUP, -1, 0x40, 0x1}},
    {"everyone@::audit", {2, EVERYONE, -1, 0, 0}},
    {"g:1234:rx:fdi:allow:1234", {0, NAMED, 1234, 0x4B, 0x21}},
    // Inheritance flags pass, although the entry is not for a directory.
    {"owner@:rwx:fd:allow", {0, OWNER, -1, 0x3, 0x23}},
    {"owner@:read_data/write_data:file_inherit:allow",
        {0, OWNER, -1, 0x1, 0x3}},
    {"owner@:full_set::allow", {0, OWNER, -1, 0, 0x1F01FF}},
    {"everyone@:read_set/write_set::alarm", {3, EVERYONE, -1, 0, 0x2019F}},
    {"owner@:modify_set/write_owner:inherited/no_propagate:deny",
        {1, OWNER, -1, 0x84, 0x1B01FF}},
    {"owner@:r-w::allow", {0, OWNER, -1, 0, 0x3}},
    // "d" is delete among permissions and dir_inherit among flags.
    {"owner@:dD:dSFI:deny", {1, OWNER, -1, 0xB2, 0x10040}},
    {"owner@:aARWcCos:n:allow", {0, OWNER, -1, 0x4, 0x1E0198}},
    // With a flags field, anything after the type is ignored.
    {"owner@:r::allow:anything:at all", {0, OWNER, -1, 0, 0x1}},
    // Names come from the test databases, groups for group principals.
    {"user:alice:r::allow", {0, NAMED, 1000, 0, 0x1}},
    {"u:jürgen:r::allow", {0, NAMED, 1002, 0, 0x1}},
    {"group:developers:w::deny", {1, NAMED, 1010, 0x40, 0x2}},
    {"g:users:r::allow", {0, NAMED, 100, 0x40, 0x1}},
    // Digits alone are a number even where an account has that name.
    {"user:0123:r::allow", {0, NAMED, 123, 0, 0x1}},
    {"user:4294967294:r::allow", {0, NAMED, -2, 0, 0x1}},
    {"g:-2147483648:r::allow", {0, NAMED, INT32_MIN, 0x40, 0x1}},
    // The id after the type stands for the principal; the name before it
    // is not looked up, so it need not exist, nor be valid as a number.
    {"user:0123:r::allow:1003", {0, NAMED, 1003, 0, 0x1}},
    {"user:alice:r::allow:1001", {0, NAMED, 1001, 0, 0x1}},
    {"user:nosuchuser:r::allow:1003", {0, NAMED, 1003, 0, 0x1}},
    {"u:4294967296:r::allow:5", {0, NAMED, 5, 0, 0x1}},
    {"group:nosuchgroup:rw::deny:-2", {1, NAMED, -2, 0x40, 0x3}},
    {"g:ops:r:fd:allow:4294967294", {0, NAMED, -2, 0x43, 0x1}},
    // Special principals have no id: what follows their type is ignored.
    {"everyone@:r::allow:4294967296", {0, EVERYONE, -1, 0, 0x1}},
};

TEST(ParseEntry, AcceptedTexts)
{
	for (const ParsedCase &c : parsed_cases) {
		std::string text = c.text;
		testing::internal::CaptureStderr();
		AcePtr ace(nfs4_ace_from_text(0, text.data()));
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
		ASSERT_NE(ace, nullptr) << c.text;
		EXPECT_EQ(entry_of(ace.get()), c.expect) << c.text;
	}
}

struct RejectedCase {
	const char *text;
	int error;
	std::string message;
};

std::string
invalid_flag(const char *field, const char *what)
{
	return warning(std::string("malformed ACL: \"") + field +
	    "\" field contains invalid flag \"" + what + "\"");
}

const std::string tag_warning = warning("malformed ACL: invalid \"tag\" field");
const std::string type_warning =
    warning("malformed ACL: invalid \"type\" field");

const RejectedCase rejected_cases[] = {
    {"", ENODATA, ""},
    {" \t ", ENODATA, ""},
    {"owner@:rwx:allow ", EINVAL, type_warning},
    {"owner@:r:", EINVAL, type_warning},
    {"owner@:r::Allow", EINVAL, type_warning},
    // Without a flags field the type must end the text.
    {"owner@:rwx:allow:0", EINVAL, invalid_flag("flags", "a")},
    {"owner@:read_data/rw::allow", EINVAL,
        invalid_flag("access permissions", "rw")},
    {"owner@:read_data/::allow", EINVAL,
        invalid_flag("access permissions", "")},
    {"owner@:rwq::allow", EINVAL, invalid_flag("access permissions", "q")},
    {"owner@:full_set/rwx::allow", EINVAL,
        invalid_flag("access permissions", "rwx")},
    {"owner@:r:read_data:allow", EINVAL, invalid_flag("flags", "r")},
    {"owner@:r:file_inherit/f:allow", EINVAL, invalid_flag("flags", "f")},
    {"OWNER@:r:allow", EINVAL, tag_warning},
    {":r:allow", EINVAL, tag_warning},
    {" \t:r:allow", EINVAL, tag_warning},
    {"users:alice:r::allow", EINVAL, tag_warning},
    {"user::r:allow", EINVAL,
        warning("malformed ACL: empty \"qualifier\" field")},
    {"owner@", EINVAL, ""},
    {"owner@:r", EINVAL, ""},
    {"user", EINVAL, ""},
    {"g", EINVAL, ""},
    {"user:alice", EINVAL, ""},
    {"user:4294967295:r:allow", EINVAL,
        "acl_nfs4_set_who(): name [4294967295] is invalid\n"},
    {"user:-1:r:allow", EINVAL, "acl_nfs4_set_who(): name [-1] is invalid\n"},
    {"user:99999999999999999999:r::allow", EINVAL,
        "acl_nfs4_set_who(): name [99999999999999999999] is invalid\n"},
    {"user:nosuchuser:r::allow", EINVAL,
        "acl_nfs4_set_who(): name [nosuchuser] is invalid\n"},
    // A group principal looks among groups only, and the other way round.
    {"group:alice:r::allow", EINVAL,
        "acl_nfs4_set_who(): name [alice] is invalid\n"},
    {"user:developers:r::allow", EINVAL,
        "acl_nfs4_set_who(): name [developers] is invalid\n"},
    // Blanks are part of every field but the principal.
    {"user: alice:r::allow", EINVAL,
        "acl_nfs4_set_who(): name [ alice] is invalid\n"},
    {"user: +1000:r::allow", EINVAL,
        "acl_nfs4_set_who(): name [ +1000] is invalid\n"},
    // A trailing id follows the rules of a principal written as a number,
    // and a name that exists does not save it.
    {"user:alice:r::allow:4294967295", EINVAL,
        "acl_nfs4_set_who(): id [4294967295] is invalid\n"},
    {"user:alice:r::allow:-1", EINVAL,
        "acl_nfs4_set_who(): id [-1] is invalid\n"},
    {"g:ops:r::allow:+1011", EINVAL,
        "acl_nfs4_set_who(): id [+1011] is invalid\n"},
    {"user:alice:r::allow:alice", EINVAL,
        "acl_nfs4_set_who(): id [alice] is invalid\n"},
    {"user:alice:r::allow:", EINVAL, "acl_nfs4_set_who(): id [] is invalid\n"},
    {"user:alice:r::allow:1000:x", EINVAL,
        "acl_nfs4_set_who(): id [1000:x] is invalid\n"},
    // The id is read where the name would be, before the other fields.
    {"user:nosuchuser:rq::allow:-1", EINVAL,
        "acl_nfs4_set_who(): id [-1] is invalid\n"},
    {"user:nosuchuser:rq::allow:5", EINVAL,
        invalid_flag("access permissions", "q")},
};

TEST(ParseEntry, RejectedTextsAndTheirMessages)
{
	for (const RejectedCase &c : rejected_cases) {
		std::string text = c.text;
		testing::internal::CaptureStderr();
		errno = 0;
		nfs4_ace *ace = nfs4_ace_from_text(0, text.data());
		int error = errno;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message)
		    << c.text;
		EXPECT_EQ(ace, nullptr) << c.text;
		free(ace);
		EXPECT_EQ(error, c.error) << c.text;
	}
	errno = 0;
	EXPECT_EQ(nfs4_ace_from_text(0, nullptr), nullptr);
	EXPECT_EQ(errno, EINVAL);
}

TEST(ParseEntry, SplitsTheTextInPlace)
{
	char text[] = "g:users:read_data/execute:f:allow:9";
	AcePtr ace(nfs4_ace_from_text(1, text));
	ASSERT_NE(ace, nullptr);
	EXPECT_EQ(entry_of(ace.get()), (Entry{0, NAMED, 9, 0x41, 0x21}));
	// Every ':' up to the type's is a NUL now; the names field, read on
	// a copy, keeps its '/'.
	const char expect[] = "g\0users\0read_data/execute\0f\0allow\0"
	                      "9";
	EXPECT_EQ(memcmp(text, expect, sizeof(expect)), 0);
}

// The names form alone: a first token that is no name is only signalled,
// so that the letters form can try; a later one is an error.
TEST(ParseFields, NamesFormSignalsLettersWithoutMessage)
{
	struct Case {
		const char *field;
		int result;
		int not_names;
		uint32_t bits;
		std::string message;
	} cases[] = {
	    {"read_data/execute", 0, 0, 0x21, ""},
	    {"write_set:read_acl", 0, 0, 0x20116, ""},
	    {"rwx", -1, 1, 0, ""},
	    {"", -1, 1, 0, ""},
	    {"/read_data", -1, 1, 0, ""},
	    {"execute//read_data", -1, 0, 0x20,
	        invalid_flag("access permissions", "")},
	    {"Read_data", -1, 1, 0, ""},
	};
	for (const Case &c : cases) {
		uint32_t bits = 0xDEAD;
		int not_names = 7;
		testing::internal::CaptureStderr();
		int r = parse_flags_verbose(c.field, &bits, perm_table,
		    "access permissions", &not_names);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message)
		    << c.field;
		EXPECT_EQ(r, c.result) << c.field;
		EXPECT_EQ(not_names, c.not_names) << c.field;
		if (r == 0) {
			EXPECT_EQ(bits, c.bits) << c.field;
		}
	}
}

TEST(ParseFields, EmptyFieldIsTheEmptySet)
{
	char perms[] = "", flags[] = "";
	uint32_t bits = 0xDEAD;
	EXPECT_EQ(parse_perms(perms, &bits), 0);
	EXPECT_EQ(bits, 0u);
	bits = 0xDEAD;
	EXPECT_EQ(parse_ace_flags(flags, &bits), 0);
	EXPECT_EQ(bits, 0u);
}

TEST(SetWho, SpecialPrincipalsIgnoreNameAndId)
{
	AcePtr ace(nfs4_ace_new(0, 0, 0x40, 0, ACE_TAG_ID, 1000));
	ASSERT_NE(ace, nullptr);
	int32_t id = 5;
	EXPECT_EQ(acl_nfs4_set_who(ace.get(), EVERYONE, "nosuchuser", &id), 0);
	EXPECT_EQ(entry_of(ace.get()), (Entry{0, EVERYONE, -1, 0x40, 0}));
	EXPECT_EQ(acl_nfs4_set_who(ace.get(), OWNER, nullptr, nullptr), 0);
	EXPECT_EQ(ace->tag, OWNER);
}

TEST(SetWho, NamedPrincipal)
{
	AcePtr ace(nfs4_ace_new(0, 0, 0, 0, ACE_TAG_OWNER, -1));
	ASSERT_NE(ace, nullptr);
	// An id pointer alone is taken unchecked, -1 included.
	int32_t id = -1;
	EXPECT_EQ(acl_nfs4_set_who(ace.get(), NAMED, nullptr, &id), 0);
	EXPECT_EQ(entry_of(ace.get()), (Entry{0, NAMED, -1, 0, 0}));
	// A name wins over an id pointer.
	id = 7;
	EXPECT_EQ(acl_nfs4_set_who(ace.get(), NAMED, "bob", &id), 0);
	EXPECT_EQ(ace->id, 1001);
	ace->flags = ACE_FLAG_IDENTIFIER_GROUP;
	EXPECT_EQ(acl_nfs4_set_who(ace.get(), NAMED, "ops", nullptr), 0);
	EXPECT_EQ(ace->id, 1011);
}

TEST(SetWho, FailuresLeaveTheEntryAlone)
{
	AcePtr ace(nfs4_ace_new(0, 0, 0, 0, ACE_TAG_EVERYONE, -1));
	ASSERT_NE(ace, nullptr);
	struct Case {
		uint32_t tag;
		const char *name;
		std::string message;
	} cases[] = {
	    {4, "alice", ""},
	    {0xFFFFFFFF, nullptr, ""},
	    {NAMED, nullptr, "acl_nfs4_set_who(): no principal was provided\n"},
	    {NAMED, "", "acl_nfs4_set_who(): name [] is invalid\n"},
	    {NAMED, "nobody2",
	        "acl_nfs4_set_who(): name [nobody2] is invalid\n"},
	};
	for (const Case &c : cases) {
		testing::internal::CaptureStderr();
		errno = 0;
		EXPECT_EQ(acl_nfs4_set_who(ace.get(), c.tag, c.name, nullptr),
		    -1);
		EXPECT_EQ(errno, EINVAL);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
		EXPECT_EQ(entry_of(ace.get()), (Entry{0, EVERYONE, -1, 0, 0}));
	}
	errno = 0;
	EXPECT_EQ(acl_nfs4_set_who(nullptr, OWNER, nullptr, nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
}

// What the refusal of a principal quotes of it.
std::string
refused(const std::string &what, const std::string &text)
{
	const std::string quoted =
	    text.size() > 256 ? text.substr(0, 100) + "..." : text;
	return "acl_nfs4_set_who(): " + what + " [" + quoted + "] is invalid\n";
}

// Numbers are ids only in the forms that getnfs4acl prints; anything
// else written as a number is refused, never wrapped into another id.
TEST(SetWho, NumbersAndNames)
{
	const struct {
		std::string name;
		bool group;
		bool ok;
		int32_t id;
	} cases[] = {
	    {"0", false, true, 0},
	    {"5", true, true, 5},
	    {"4294967294", false, true, -2},
	    {"000000000000000000007", false, true, 7},
	    {"-2", true, true, -2},
	    {"-2147483648", false, true, INT32_MIN},
	    {"alice", false, true, 1000},
	    {"developers", true, true, 1010},
	    {"4294967295", false, false, 0},
	    {"4294967296", false, false, 0},
	    {"4294968296", true, false, 0},
	    {"99999999999999999999", false, false, 0},
	    {"+5", false, false, 0},
	    {" 5", true, false, 0},
	    {"\t5", false, false, 0},
	    {"5 ", false, false, 0},
	    {"-1", false, false, 0},
	    {"-0", true, false, 0},
	    {"-2147483649", false, false, 0},
	    {"00x", false, false, 0},
	    {"+alice", false, false, 0},
	    // Up to 256 bytes a name is looked up and quoted whole; beyond,
	    // refused unlooked-up and quoted in part.
	    {std::string(256, 'n'), false, false, 0},
	    {std::string(257, 'n'), false, false, 0},
	    {std::string(257, '7'), false, false, 0},
	    {std::string(size_t{4} << 20, 'n'), true, false, 0},
	};
	for (const auto &c : cases) {
		const std::string label = c.name.substr(0, 30);
		const uint32_t flags = c.group ? ACE_FLAG_IDENTIFIER_GROUP : 0;
		AcePtr ace(
		    nfs4_ace_new(0, 0, flags, 0x1, ACE_TAG_EVERYONE, -1));
		ASSERT_NE(ace, nullptr);
		testing::internal::CaptureStderr();
		errno = 0;
		int r =
		    acl_nfs4_set_who(ace.get(), NAMED, c.name.c_str(), nullptr);
		int error = errno;
		std::string err = testing::internal::GetCapturedStderr();
		if (c.ok) {
			EXPECT_EQ(r, 0) << label;
			EXPECT_EQ(err, "") << label;
			EXPECT_EQ(entry_of(ace.get()),
			    (Entry{0, NAMED, c.id, flags, 0x1}))
			    << label;
		} else {
			EXPECT_EQ(r, -1) << label;
			EXPECT_EQ(error, EINVAL) << label;
			EXPECT_EQ(err, refused("name", c.name)) << label;
			EXPECT_EQ(entry_of(ace.get()),
			    (Entry{0, EVERYONE, -1, flags, 0x1}))
			    << label;
		}
	}
}

// A huge principal: refused unlooked-up, unless an id follows the type.
TEST(ParseEntry, HugePrincipal)
{
	const std::string name(size_t{4} << 20, 'x');
	std::string text = "user:" + name + ":r::allow";
	testing::internal::CaptureStderr();
	errno = 0;
	EXPECT_EQ(nfs4_ace_from_text(0, text.data()), nullptr);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    refused("name", name));

	text = "user:" + name + ":r::allow:1004";
	AcePtr ace(nfs4_ace_from_text(0, text.data()));
	ASSERT_NE(ace, nullptr);
	EXPECT_EQ(entry_of(ace.get()), (Entry{0, NAMED, 1004, 0, 0x1}));

	text = "user:alice:r::allow:" + std::string(300, '1');
	testing::internal::CaptureStderr();
	errno = 0;
	EXPECT_EQ(nfs4_ace_from_text(0, text.data()), nullptr);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    refused("id", std::string(300, '1')));
}

struct AclFlagCase {
	const char *text; // null for a null text
	bool ok;
	uint32_t flags;
	const char *bad_word;
};

TEST(ParseAclFlags, WordsAndRejections)
{
	const AclFlagCase cases[] = {
	    {"auto-inherit,protected", true, 3, nullptr},
	    {"defaulted,defaulted", true, 4, nullptr},
	    {"protected,defaulted,auto-inherit", true, 7, nullptr},
	    {nullptr, true, 0, nullptr},
	    {"none", false, 0, "none"},
	    {"Protected", false, 0, "Protected"},
	    {" protected", false, 0, " protected"},
	    {"", false, 0, ""},
	    {"auto-inherit,", false, 0, ""},
	    {",protected", false, 0, ""},
	    {"protected,,defaulted", false, 0, ""},
	    {"protected,trivial", false, 0, "trivial"},
	};
	for (const AclFlagCase &c : cases) {
		std::string text = c.text ? c.text : "";
		uint32_t flags = 0xDEAD;
		testing::internal::CaptureStderr();
		errno = 0;
		bool ok =
		    nfs4_aclflags_from_text(c.text ? text.data() : nullptr,
		        &flags);
		std::string err = testing::internal::GetCapturedStderr();
		const char *what = c.text ? c.text : "(null)";
		EXPECT_EQ(ok, c.ok) << what;
		if (c.ok) {
			EXPECT_EQ(flags, c.flags) << what;
			EXPECT_EQ(err, "") << what;
		} else {
			EXPECT_EQ(flags, 0xDEADu) << what;
			EXPECT_EQ(errno, EINVAL) << what;
			EXPECT_EQ(err,
			    warning(
			        std::string(c.bad_word) + ": invalid aclflag"))
			    << what;
		}
	}
}

} // namespace
