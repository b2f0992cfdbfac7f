/* SPDX-License-Identifier: BSD-2-Clause */
// setnfs4acl's own messages for what a user typed: entries of the command
// line and of entry files, ACL-flag words, quoting; and the lists of the
// parser's words in the help and the manual page.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "input.h"
#include "messages.h"
#include "test_support.h"

namespace {

// These hints are std::string objects, so the case tables can join them to literals with +. Each
// opens with a blank and goes straight after the last word of a message.
const std::string PERM_LETTERS = " (rwxpDdaARWcCos, or - for none)";
const std::string TYPES = " (allow, deny, audit or alarm)";
const std::string PRINCIPALS = " (owner@, group@, everyone@, user:NAME, "
                               "group:NAME, u:NAME or g:NAME)";
const std::string IDS = " (an id is 0 to 4294967294, or -2147483648 to -2)";

// The message leaves out the program name and the final newline, which warning() adds before the
// comparison.
struct typed_case {
	std::string text;
	// All that reaches standard error, after "PROGRAM: ".
	std::string message;
};

TEST(SetMessages, EntriesOfTheCommandLine)
{
	// The parser splits at colons, and a user or group principal takes one more field for its
	// name. So "u:alice:r" holds principal, name and permissions, and ends before flags and type.
	// The message names the type, as empty flags are accepted: "owner@:r::allow" is a good entry.
	const typed_case cases[] = {
	    {"u:alice:r",
	        "-s: entry \"u:alice:r\": type field: missing" + TYPES},
	    {"user:alice:rz::allow",
	        "-s: entry \"user:alice:rz::allow\": permissions field: \"z\" "
	        "is not a permission letter" +
	            PERM_LETTERS},
	    // A blank ends an entry: what the user meant as one is two.
	    {"user:alice: r::allow",
	        "-s: entry \"user:alice:\": type field: missing" + TYPES +
	            "; a blank separates entries, as a comma does"},
	    // No hint where nothing follows the entry.
	    {"owner@:r::allow owner@:r ",
	        "-s: entry \"owner@:r\": type field: missing" + TYPES},
	    {"owner@:r::allow,user:nosuch:r::allow",
	        "-s: entry \"user:nosuch:r::allow\": name field: no user is "
	        "named \"nosuch\""},
	    {"g:nosuch:r::allow",
	        "-s: entry \"g:nosuch:r::allow\": name field: no group is "
	        "named \"nosuch\""},
	    {"user:4294967295:r::allow",
	        "-s: entry \"user:4294967295:r::allow\": name field: "
	        "\"4294967295\" names no user" +
	            IDS},
	    {"group:alice:r::allow:x",
	        "-s: entry \"group:alice:r::allow:x\": id field: \"x\" names "
	        "no group" +
	            IDS},
	    {"user:alice:r::allow:5:x",
	        "-s: entry \"user:alice:r::allow:5:x\": id field: more fields "
	        "after the id, which ends the entry: \"x\""},
	    {"user:alice:r::allow:",
	        "-s: entry \"user:alice:r::allow:\": id field: missing after "
	        "the \":\" that follows the type"},
	    {"bogus:r::allow",
	        "-s: entry \"bogus:r::allow\": principal field: \"bogus\" is "
	        "not a principal" +
	            PRINCIPALS},
	    {":r::allow",
	        "-s: entry \":r::allow\": principal field: missing" +
	            PRINCIPALS},
	    {"group::r::allow",
	        "-s: entry \"group::r::allow\": name field: missing (the "
	        "group's name or id)"},
	    {"user:alice",
	        "-s: entry \"user:alice\": permissions field: missing (letters "
	        "such as rwx, words joined by /, or - for none)"},
	    {"owner@:READ/w::allow",
	        "-s: entry \"owner@:READ/w::allow\": permissions field: \"w\" "
	        "is not a permission word (a field is letters or words, not "
	        "both)"},
	    {"owner@:read_data/bogus::allow",
	        "-s: entry \"owner@:read_data/bogus::allow\": permissions "
	        "field: \"bogus\" is not a permission word (see --help)"},
	    {"owner@:r:q:allow",
	        "-s: entry \"owner@:r:q:allow\": flags field: \"q\" is not a "
	        "flag letter (fdinSFI, or - for none)"},
	    {"owner@:r::allwo",
	        "-s: entry \"owner@:r::allwo\": type field: \"allwo\" is not a "
	        "type" +
	            TYPES},
	    // What the terminal would hide or garble shows escaped; a
	    // character of several bytes is quoted whole.
	    {"owner@:r\x01::allow",
	        "-s: entry \"owner@:r\\x01::allow\": permissions field: "
	        "\"\\x01\" is not a permission letter" +
	            PERM_LETTERS},
	    {"owner@:r\xc3\xa9::allow",
	        "-s: entry \"owner@:r\xc3\xa9::allow\": permissions field: "
	        "\"\xc3\xa9\" is not a permission letter" +
	            PERM_LETTERS},
	    {" , ", "-s: no ACL entries given"},
	};
	for (const typed_case &c : cases) {
		SCOPED_TRACE(c.text);
		v4acl::acl_ptr acl;
		// The check of the parse is EXPECT, not ASSERT: an early return would leave the capture
		// running, and gtest allows one stderr capture at a time.
		testing::internal::CaptureStderr();
		EXPECT_FALSE(parse_list(c.text.c_str(), "-s", acl));
		// The whole output is compared, so a second warning, or one for a good entry ahead of the
		// bad one, fails the case too.
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
		    warning(c.message));
	}
}

// A temporary file holding text, removed at the end of the scope.
struct temp_file {
	std::string name;
	explicit temp_file(const std::string &text)
	{
		// mkstemp writes the unique suffix over the six X's, so this has to be a writable array,
		// not a pointer to a literal.
		char pattern[] = "/tmp/set_messages.XXXXXX";
		int fd = mkstemp(pattern);
		EXPECT_GE(fd, 0);
		name = pattern;
		// Written by size, so a NUL inside the text reaches the file.
		EXPECT_EQ(write(fd, text.data(), text.size()),
		    static_cast<ssize_t>(text.size()));
		close(fd);
	}
	~temp_file() { unlink(name.c_str()); }
};

TEST(SetMessages, EntriesOfAFile)
{
	const typed_case cases[] = {
	    // In a file a blank does not end the entry: it is the fault.
	    {"owner@:r::allow\nuser:alice: r::allow\n",
	        "line 2: entry \"user:alice: r::allow\": permissions field: a "
	        "blank is not a permission letter" +
	            PERM_LETTERS},
	    {"# comment\r\n\r\n  owner@:r::deny \r\nowner@:rw\r\n",
	        "line 4: entry \"owner@:rw\": type field: missing" + TYPES},
	    {std::string("owner@:r::allow\nowner@:r:\0:allow\n", 34),
	        "line 2: entry \"owner@:r:\\x00:allow\": a NUL byte in the "
	        "entry"},
	    {"# nothing\n\n", "no ACL entries"},
	};
	for (const typed_case &c : cases) {
		// Declared inside the loop, so the file lasts until the checks of its case are done and is
		// then unlinked.
		temp_file f(c.text);
		SCOPED_TRACE(c.message);
		v4acl::acl_ptr acl;
		testing::internal::CaptureStderr();
		EXPECT_FALSE(parse_file(f.name.c_str(), acl));
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
		    warning(f.name + ": " + c.message));
	}
}

TEST(SetMessages, AclFlagWords)
{
	const std::string words = " (auto-inherit, protected, defaulted, "
	                          "comma-separated, or none alone)";
	const struct {
		const char *text;
		std::string message;
	} cases[] = {
	    {"", "the ACL-flag list is empty" + words},
	    {"auto", "\"auto\" is not an ACL flag" + words},
	    {"protected,none", "\"none\" is not an ACL flag" + words},
	    {"protected,,defaulted",
	        "an empty word in the ACL-flag list" + words},
	    {"protected,", "an empty word in the ACL-flag list" + words},
	    {"protected,\x7f", "\"\\x7F\" is not an ACL flag" + words},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		// Only a list the library refuses has a fault to tell.
		std::string copy = c.text;
		uint32_t bits;
		testing::internal::CaptureStderr();
		// The library gets a writable copy, so c.text is still whole when acl_flags_fault_message
		// looks for the fault in it.
		EXPECT_FALSE(nfs4_aclflags_from_text(copy.data(), &bits));
		// Ends the capture and drops what the library printed; the message under test is returned
		// as a string.
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(acl_flags_fault_message(c.text), c.message);
	}
}

TEST(SetMessages, QuotedTextShowsWhatTheTerminalHides)
{
	// A backslash in the input is doubled, so a typed backslash can't be mistaken for the start of
	// an escape. Hex digits come out in upper case, and the two bytes of the accented letter pass
	// unchanged.
	EXPECT_EQ(shown("a\rb\tc\nd\\e\x1b\x7f\xc3\xa9"),
	    "a\\rb\\tc\\nd\\\\e\\x1B\\x7F\xc3\xa9");
	// The limit counts characters of the input, not of the escaped output: EXCERPT_MAX control
	// characters are shown, four output characters apiece, before the dots. The 300 must stay
	// above EXCERPT_MAX for the cut to happen.
	const std::string long_text(300, '\x01');
	EXPECT_EQ(shown(long_text), [] {
		std::string out;
		for (size_t i = 0; i < EXCERPT_MAX; i++)
			out += "\\x01";
		return out + "...";
	}());
}

TEST(SetMessages, LibraryWarningsStayQuietInScopeOnly)
{
	std::string text = "owner@:r::bogus";
	// Started outside the inner scope, so output from creating or destroying the guard would count
	// as well.
	testing::internal::CaptureStderr();
	{
		library_quiet quiet;
		// The same entry is parsed again below, so this parse works on a copy.
		std::string copy = text;
		AcePtr ace(nfs4_ace_from_text(1, copy.data()));
		// The guard mutes the warning only; the entry is still refused.
		EXPECT_EQ(ace, nullptr);
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	testing::internal::CaptureStderr();
	AcePtr ace(nfs4_ace_from_text(1, text.data()));
	EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

// "word letters" pairs of the help's lists.
std::map<std::string, std::string>
listed_in_help(const std::string &lists)
{
	std::map<std::string, std::string> out;
	std::istringstream in(lists);
	for (std::string line; std::getline(in, line);) {
		// rfind with position 0 tests the start of the line only. Lines without the two-blank
		// indent, such as headings, are not read as pairs.
		if (line.rfind("  ", 0) != 0)
			continue;
		std::istringstream cells(line);
		std::string word, letters;
		while (cells >> word >> letters) {
			// Checked before storing, because the assignment would silently replace the earlier
			// letters of a repeated word.
			EXPECT_EQ(out.count(word), 0u) << word;
			out[word] = letters;
		}
	}
	return out;
}

// "word<TAB>letters" cells of the tbl tables of a manual page.
std::map<std::string, std::string>
listed_in_page(const std::string &path)
{
	std::ifstream in(path);
	EXPECT_TRUE(in) << path;
	std::map<std::string, std::string> out;
	// A tbl table opens with format lines, the last of which ends in a period; the cells follow.
	// format_line is true until that period has been seen.
	bool in_table = false, format_line = false;
	for (std::string line; std::getline(in, line);) {
		if (line == ".TS") {
			in_table = format_line = true;
			continue;
		}
		// No continue is needed: with in_table cleared, the next test skips this line too.
		if (line == ".TE")
			in_table = false;
		// Rows with a font escape, such as column titles in bold, hold no word to collect.
		if (!in_table || line.find("\\f") != std::string::npos)
			continue;
		if (format_line) {
			format_line = line.back() != '.';
			continue;
		}
		std::istringstream cells(line);
		std::string word, letters;
		// One row may hold several pairs: four cells give two. The last cell needs no tab after
		// it, as getline also stops at the end of the line.
		while (std::getline(cells, word, '\t') &&
		    std::getline(cells, letters, '\t')) {
			EXPECT_EQ(out.count(word), 0u) << word;
			out[word] = letters;
		}
	}
	return out;
}

// Each list holds every word of the tables, with letters that the parser
// reads back to the word's own bits.
void
check_lists_every_word(const std::map<std::string, std::string> &listed)
{
	// Counts the rows of both tables, for the comparison of sizes at the end.
	size_t words = 0;
	for (const flag_desc *table : {perm_table, flag_table}) {
		for (const flag_desc *row = table; row->name != nullptr;
		     row++, words++) {
			auto it = listed.find(row->name);
			// ASSERT, because the iterator is dereferenced next. It returns from this helper only,
			// not from the calling test.
			ASSERT_NE(it, listed.end()) << row->name;
			std::string letters = it->second;
			uint32_t bits = 0;
			// The table decides the parser, since a letter can belong to both sets: "d" is a
			// permission and also a flag.
			EXPECT_EQ(table == perm_table ?
			        parse_perms(letters.data(), &bits) :
			        parse_ace_flags(letters.data(), &bits),
			    0)
			    << row->name;
			// Equality, not a mask test, so letters that set a bit too many fail as well.
			EXPECT_EQ(bits, row->bits) << row->name;
		}
	}
	// Every row was found above, so a larger size means that the text lists a word the tables
	// lack.
	EXPECT_EQ(listed.size(), words);
}

TEST(SetMessages, TheHelpListsEveryWord)
{
	check_lists_every_word(listed_in_help(word_lists()));
	// The lambda's vector is a temporary that the range-for keeps alive for the whole loop.
	// Headings are measured along with the word lines.
	for (const std::string &line : [] {
		     std::vector<std::string> lines;
		     std::istringstream in(word_lists());
		     for (std::string l; std::getline(in, l);)
			     lines.push_back(l);
		     return lines;
	     }())
		EXPECT_LE(line.size(), 80u) << line;
}

TEST(SetMessages, TheManualPageListsEveryWord)
{
	// The page is found from the source path: "/src/tests/unit/test_set_messages.cpp" gives
	// "/src/man/setnfs4acl.1". The path given to the compiler must therefore contain
	// "/tests/unit/", and the source tree must still be there when the test runs.
	std::string here = __FILE__;
	std::string page =
	    here.substr(0, here.rfind("/tests/unit/")) + "/man/setnfs4acl.1";
	check_lists_every_word(listed_in_page(page));
}

} // namespace
