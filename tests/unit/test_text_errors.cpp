/* SPDX-License-Identifier: BSD-2-Clause */
// What a program learns of entry text that does not parse: the field at
// fault, the reason and the token, beside the messages and errno that stay
// as they were.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

// A text with its token at fault marked by '[' and ']' (no case holds
// those characters otherwise): the text without the marks, and the
// token's place in it.
struct Marked {
	std::string text;
	// Stays SIZE_MAX when the text has no '[', so a case whose marks were left out does not pass
	// for a token at offset 0.
	size_t offset = SIZE_MAX;
	size_t length = 0;

	// The marks are not copied, so text.size() at a mark is a byte offset in the unmarked text.
	// "owner@:rw[q]::allow" gives offset 9 and length 1; "[]" gives length 0, for a token missing
	// at that place.
	explicit Marked(const std::string &marked)
	{
		for (char c : marked) {
			if (c == '[')
				offset = text.size();
			else if (c == ']')
				length = text.size() - offset;
			else
				text += c;
		}
	}
};

// One entry that must not parse, with the field and reason to be reported. The token's place is
// not written as numbers but comes from the marks.
struct FaultCase {
	std::string marked;
	nfs4_entry_field field;
	nfs4_text_fault_reason reason;
};

// This and long_number stand before fault_cases, whose initializers join them into texts: objects
// at namespace scope in one file are initialized in the order they are written.
const std::string long_name(300, 'n');
// Digits alone, so it is taken as a number and not looked up as a name; 300 of them are far beyond
// 64 bits.
const std::string long_number(300, '1');

// The rows rest on the users and groups of the test setup: alice is a user but not a group, so
// "group:alice" fails at the name while "user:alice" gets as far as its later fields.
const FaultCase fault_cases[] = {
    // Fields that are not there, or empty.
    {"u:alice:r[]", NFS4_ENTRY_TYPE, NFS4_FAULT_MISSING},
    {"owner@:r[]", NFS4_ENTRY_TYPE, NFS4_FAULT_MISSING},
    {"owner@:r:[]", NFS4_ENTRY_TYPE, NFS4_FAULT_MISSING},
    {"owner@[]", NFS4_ENTRY_PERMISSIONS, NFS4_FAULT_MISSING},
    {"user:alice[]", NFS4_ENTRY_PERMISSIONS, NFS4_FAULT_MISSING},
    {"user[]", NFS4_ENTRY_QUALIFIER, NFS4_FAULT_MISSING},
    {"user:[]:r::allow", NFS4_ENTRY_QUALIFIER, NFS4_FAULT_MISSING},
    {"[]:r:allow", NFS4_ENTRY_TAG, NFS4_FAULT_MISSING},
    {" \t[]:r:allow", NFS4_ENTRY_TAG, NFS4_FAULT_MISSING},
    {"user:alice:r::allow:[]", NFS4_ENTRY_ID, NFS4_FAULT_MISSING},
    // Words and letters that a field does not take.
    {"[users]:alice:r::allow", NFS4_ENTRY_TAG, NFS4_FAULT_INVALID_WORD},
    {"[OWNER@]:r:allow", NFS4_ENTRY_TAG, NFS4_FAULT_INVALID_WORD},
    {"owner@:rw[q]::allow", NFS4_ENTRY_PERMISSIONS, NFS4_FAULT_INVALID_LETTER},
    // A letter is quoted whole, though the message has its first byte.
    {"owner@:rw[\xc3\xa9]::allow", NFS4_ENTRY_PERMISSIONS,
        NFS4_FAULT_INVALID_LETTER},
    {"owner@:read_data/[rw]::allow", NFS4_ENTRY_PERMISSIONS,
        NFS4_FAULT_INVALID_WORD},
    {"owner@:read_data/[]::allow", NFS4_ENTRY_PERMISSIONS,
        NFS4_FAULT_INVALID_WORD},
    {"owner@:READ/[w]::allow", NFS4_ENTRY_PERMISSIONS, NFS4_FAULT_INVALID_WORD},
    {"owner@:r:f[z]:allow", NFS4_ENTRY_FLAGS, NFS4_FAULT_INVALID_LETTER},
    {"owner@:r:file_inherit/[x]:allow", NFS4_ENTRY_FLAGS,
        NFS4_FAULT_INVALID_WORD},
    // With a later ':' the type is read as the flags field.
    {"owner@:rwx:[a]llow:0", NFS4_ENTRY_FLAGS, NFS4_FAULT_INVALID_LETTER},
    {"owner@:r::[Allow]", NFS4_ENTRY_TYPE, NFS4_FAULT_INVALID_WORD},
    {"owner@:rwx:[allow ]", NFS4_ENTRY_TYPE, NFS4_FAULT_INVALID_WORD},
    // Principals.
    {"user:[nosuchuser]:r::allow", NFS4_ENTRY_QUALIFIER,
        NFS4_FAULT_UNKNOWN_USER},
    {"group:[alice]:r::allow", NFS4_ENTRY_QUALIFIER, NFS4_FAULT_UNKNOWN_GROUP},
    {"g:[nosuchgroup]:rw::deny", NFS4_ENTRY_QUALIFIER,
        NFS4_FAULT_UNKNOWN_GROUP},
    {"u:[" + long_name + "]:r::allow", NFS4_ENTRY_QUALIFIER,
        NFS4_FAULT_UNKNOWN_USER},
    {"user:[4294967295]:r::allow", NFS4_ENTRY_QUALIFIER,
        NFS4_FAULT_INVALID_NUMBER},
    {"user:[ +1000]:r::allow", NFS4_ENTRY_QUALIFIER, NFS4_FAULT_INVALID_NUMBER},
    {"u:[" + long_number + "]:r::allow", NFS4_ENTRY_QUALIFIER,
        NFS4_FAULT_INVALID_NUMBER},
    // The id after the type.
    {"user:alice:r::allow:[-1]", NFS4_ENTRY_ID, NFS4_FAULT_INVALID_NUMBER},
    {"user:alice:r::allow:[alice]", NFS4_ENTRY_ID, NFS4_FAULT_INVALID_NUMBER},
    {"user:alice:r::allow:[abc]:1000", NFS4_ENTRY_ID,
        NFS4_FAULT_INVALID_NUMBER},
    {"user:alice:r::allow:1000:[x]", NFS4_ENTRY_ID, NFS4_FAULT_TOO_MANY_FIELDS},
    {"g:ops:r::allow:1011:[x:y]", NFS4_ENTRY_ID, NFS4_FAULT_TOO_MANY_FIELDS},
    // The id wins over the name, which is not looked up.
    {"user:nosuchuser:r[q]::allow:5", NFS4_ENTRY_PERMISSIONS,
        NFS4_FAULT_INVALID_LETTER},
    // No entry at all.
    {"[]", NFS4_ENTRY_NONE, NFS4_FAULT_NO_ENTRY},
};

// What a parse left behind, kept so that two functions can be compared on the same text. The entry
// itself is not kept, since run frees it.
struct Outcome {
	bool parsed;
	int error;
	std::string message;
};

// Runs parse on the text with errno cleared and stderr captured. Parse is a template parameter so
// that a lambda can bring its own fault along.
template <class Parse>
Outcome
run(const std::string &text, Parse parse)
{
	// parse takes a char * and may write to it, so it gets a copy; the caller's text stays whole
	// for the second run and for the length check.
	std::string copy = text;
	testing::internal::CaptureStderr();
	errno = 0;
	nfs4_ace *ace = parse(copy.data());
	// Read at once: ending the capture and free() could both change errno.
	int error = errno;
	Outcome out{ace != nullptr, error,
	    testing::internal::GetCapturedStderr()};
	// ace is null after a failed parse, which free() accepts.
	free(ace);
	return out;
}

// Parses each text twice, without and with a fault, and holds the second run to the errno and
// messages of the first before it looks at the fault.
TEST(TextFault, EachFieldAndReason)
{
	for (const FaultCase &c : fault_cases) {
		const Marked m(c.marked);
		const std::string &text = m.text;
		SCOPED_TRACE(c.marked);
		Outcome plain =
		    run(text, [](char *t) { return nfs4_ace_from_text(0, t); });

		nfs4_text_fault fault;
		// Filled with a pattern so that a member the call does not set shows up as a wrong value
		// instead of passing for a zero.
		memset(&fault, 0x5A, sizeof(fault));
		Outcome ex = run(text, [&](char *t) {
			return nfs4_ace_from_text_ex(0, t, &fault);
		});
		// The messages and errno are those of nfs4_ace_from_text.
		EXPECT_FALSE(ex.parsed);
		EXPECT_EQ(ex.error, plain.error);
		EXPECT_EQ(ex.message, plain.message);
		// The empty text is the one row with NFS4_FAULT_NO_ENTRY, and so the one that expects
		// ENODATA.
		EXPECT_EQ(ex.error,
		    c.reason == NFS4_FAULT_NO_ENTRY ? ENODATA : EINVAL);

		EXPECT_EQ(fault.field, c.field);
		EXPECT_EQ(fault.reason, c.reason);
		// Offset and length count bytes, not characters: the two-byte letter after "owner@:rw" is
		// at offset 9 with length 2.
		EXPECT_EQ(fault.token_offset, m.offset);
		EXPECT_EQ(fault.token_length, m.length);
		// Stays 0 for a fault in the text; it holds an errno value where the reason is
		// NFS4_FAULT_SYSTEM.
		EXPECT_EQ(fault.error, 0);
		// For a single entry the entry is the whole text, leading blanks included, and lines count
		// from 1.
		EXPECT_EQ(fault.entry.offset, 0u);
		EXPECT_EQ(fault.entry.length, text.size());
		EXPECT_EQ(fault.entry.line, 1u);
	}
}

TEST(TextFault, SuccessAndNoFault)
{
	char text[] = "user:alice:READ:fd:allow";
	nfs4_text_fault fault;
	// The pattern makes sure that NFS4_FAULT_NONE below was written by the successful call and was
	// not there before.
	memset(&fault, 0x5A, sizeof(fault));
	AcePtr ace(nfs4_ace_from_text_ex(1, text, &fault));
	ASSERT_NE(ace, nullptr);
	// alice is looked up as id 1000, the letters f and d give the flags 0x1 and 0x2, together 0x3,
	// and READ gives the mask 0x200A9.
	EXPECT_EQ(entry_of(ace.get()),
	    (Entry{ALLOW, NAMED, 1000, 0x3, 0x200A9}));
	EXPECT_EQ(fault.reason, NFS4_FAULT_NONE);
	EXPECT_EQ(fault.field, NFS4_ENTRY_NONE);

	// No fault asked for.
	char bad[] = "owner@:rq::allow";
	testing::internal::CaptureStderr();
	// A null fault must be accepted without changing how the call fails.
	EXPECT_EQ(nfs4_ace_from_text_ex(0, bad, nullptr), nullptr);
	EXPECT_EQ(errno, EINVAL);
	// Ends the capture, which has to be done before another one starts; the message is not
	// compared here.
	testing::internal::GetCapturedStderr();

	errno = 0;
	EXPECT_EQ(nfs4_ace_from_text_ex(0, nullptr, &fault), nullptr);
	EXPECT_EQ(errno, EINVAL);
	// A null text is a wrong call and not wrong text, so there is no field or token to name and
	// the errno value is repeated in fault.error.
	EXPECT_EQ(fault.reason, NFS4_FAULT_SYSTEM);
	EXPECT_EQ(fault.error, EINVAL);
}

// In a list the offsets are those of the whole text, and the entry is the
// one that where tells.
TEST(TextFault, ListsPlaceTheTokenInTheWholeText)
{
	// lines chooses the function: true for nfs4_acl_add_lines_ex, which takes a length, false for
	// nfs4_acl_add_list_ex, which takes a C string.
	struct ListCase {
		bool lines;
		std::string marked;
		nfs4_entry_field field;
		nfs4_text_fault_reason reason;
		std::string entry; // empty: the whole text
		size_t line;
	} cases[] = {
	    {false, "owner@:rwx::allow, g:developers:r[q]::allow",
	        NFS4_ENTRY_PERMISSIONS, NFS4_FAULT_INVALID_LETTER,
	        "g:developers:rq::allow", 1},
	    {false, "owner@:rwx::allow\tu:alice:r[]\n", NFS4_ENTRY_TYPE,
	        NFS4_FAULT_MISSING, "u:alice:r", 1},
	    // A line's entry starts with the line, blanks and all.
	    {true, "# c\nowner@:rwx::allow\n  user:[nosuch]:r::allow \r\n",
	        NFS4_ENTRY_QUALIFIER, NFS4_FAULT_UNKNOWN_USER,
	        "  user:nosuch:r::allow", 3},
	    {true, "owner@:r::allow\n\nowner@:rw[\xc3\xa9]::allow",
	        NFS4_ENTRY_PERMISSIONS, NFS4_FAULT_INVALID_LETTER,
	        "owner@:rw\xc3\xa9::allow", 3},
	    {false, "[] , \t,", NFS4_ENTRY_NONE, NFS4_FAULT_NO_ENTRY, "", 1},
	    {true, "[]# only\n\n", NFS4_ENTRY_NONE, NFS4_FAULT_NO_ENTRY, "", 2},
	};
	for (const ListCase &c : cases) {
		const Marked m(c.marked);
		const std::string &text = m.text;
		SCOPED_TRACE(c.marked);
		// The ACL starts with one entry, so the comparison below shows both that it is kept and
		// that valid entries ahead of the fault are not added.
		AclPtr acl = make_acl(1, {{DENY, GROUP, -1, 0x40, 0x1}});
		const std::vector<Entry> before = entries(acl.get());

		nfs4_text_fault fault;
		memset(&fault, 0x5A, sizeof(fault));
		testing::internal::CaptureStderr();
		int r = c.lines ?
		    nfs4_acl_add_lines_ex(acl.get(), text.data(), text.size(),
		        &fault) :
		    nfs4_acl_add_list_ex(acl.get(), text.c_str(), &fault);
		// Kept for the comparison with the first form further down, and read before the capture
		// ends.
		int error = errno;
		std::string message = testing::internal::GetCapturedStderr();
		EXPECT_EQ(r, -1);
		EXPECT_EQ(entries(acl.get()), before);
		EXPECT_EQ(fault.field, c.field);
		EXPECT_EQ(fault.reason, c.reason);
		EXPECT_EQ(fault.token_offset, m.offset);
		EXPECT_EQ(fault.token_length, m.length);
		// In the first case "owner@:rwx::allow, " takes 19 bytes, so the entry is at 19 with
		// length 22, and the letter q is at 33, counted from the start of the text. find() serves
		// because each entry expected here occurs first at its own place.
		EXPECT_EQ(fault.entry.offset,
		    c.entry.empty() ? 0 : text.find(c.entry));
		EXPECT_EQ(fault.entry.length,
		    c.entry.empty() ? text.size() : c.entry.size());
		EXPECT_EQ(fault.entry.line, c.line);

		// The first form: the same messages, errno and entry.
		nfs4_text_error where{};
		testing::internal::CaptureStderr();
		// Can use the same ACL, as the failed call before it left the entries unchanged.
		int r1 = c.lines ?
		    nfs4_acl_add_lines(acl.get(), text.data(), text.size(),
		        &where) :
		    nfs4_acl_add_list(acl.get(), text.c_str(), &where);
		EXPECT_EQ(r1, -1);
		EXPECT_EQ(errno, error);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
		EXPECT_EQ(where.offset, fault.entry.offset);
		EXPECT_EQ(where.length, fault.entry.length);
		EXPECT_EQ(where.line, fault.entry.line);
	}
}

TEST(TextFault, NulAndNullArguments)
{
	AclPtr acl(nfs4_acl_new(0));
	const std::string text("owner@:r::allow\nowner@:r\0::allow\n", 33);
	nfs4_text_fault fault;
	testing::internal::CaptureStderr();
	EXPECT_EQ(nfs4_acl_add_lines_ex(acl.get(), text.data(), text.size(),
	              &fault),
	    -1);
	// A NUL is told through errno and the fault alone, with no message.
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(fault.reason, NFS4_FAULT_NUL);
	EXPECT_EQ(fault.field, NFS4_ENTRY_NONE);
	EXPECT_EQ(fault.token_offset, text.find('\0'));
	EXPECT_EQ(fault.token_length, 1u);
	EXPECT_EQ(fault.entry.line, 2u);
	// The first line is valid, yet it is not added either.
	EXPECT_EQ(acl->naces, 0u);

	EXPECT_EQ(nfs4_acl_add_list_ex(nullptr, "owner@:r::allow", &fault), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(fault.reason, NFS4_FAULT_SYSTEM);
	EXPECT_EQ(fault.error, EINVAL);
	EXPECT_EQ(nfs4_acl_add_lines_ex(acl.get(), nullptr, 3, &fault), -1);
	EXPECT_EQ(fault.reason, NFS4_FAULT_SYSTEM);

	// The first form leaves where alone for a null argument, as before.
	nfs4_text_error where{7, 8, 9};
	// where holds 7, 8 and 9 beforehand, so a write to it would be seen.
	EXPECT_EQ(nfs4_acl_add_list(nullptr, "owner@:r::allow", &where), -1);
	EXPECT_EQ(where.offset, 7u);
	EXPECT_EQ(where.line, 9u);
}

TEST(TextFault, SuccessfulListsClearTheFault)
{
	AclPtr acl(nfs4_acl_new(1));
	nfs4_text_fault fault;
	memset(&fault, 0x5A, sizeof(fault));
	EXPECT_EQ(nfs4_acl_add_list_ex(acl.get(),
	              "owner@:FULL_CONTROL::allow,everyone@:READ::allow",
	              &fault),
	    0);
	EXPECT_EQ(fault.reason, NFS4_FAULT_NONE);
	// Filled again, or the NFS4_FAULT_NONE of the first call would hide a second call that sets
	// nothing.
	memset(&fault, 0x5A, sizeof(fault));
	const std::string lines = "group@:TRAVERSE:fd:allow\n";
	EXPECT_EQ(nfs4_acl_add_lines_ex(acl.get(), lines.data(), lines.size(),
	              &fault),
	    0);
	EXPECT_EQ(fault.reason, NFS4_FAULT_NONE);
	// The second call adds after the entries of the first. The group's flags are 0x43: 0x40 marks
	// a group and 0x3 comes from "fd".
	EXPECT_EQ(entries(acl.get()),
	    (std::vector<Entry>{{ALLOW, OWNER, -1, 0, 0x1F01FF},
	        {ALLOW, EVERYONE, -1, 0, 0x200A9},
	        {ALLOW, GROUP, -1, 0x43, 0x200A8}}));
}

} // namespace
