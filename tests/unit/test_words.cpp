/* SPDX-License-Identifier: BSD-2-Clause */
// The permission words of entry text: the JSON report's summary words
// beside the named sets, how words and letters share a field, and the
// library page's list of every word with its letters.
#include <errno.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../../cli/common/json_words.h"
#include "test_support.h"
#include "v4acl.h"

namespace {

struct WordCase {
	const char *text;
	Entry expect;
};

const WordCase word_cases[] = {
    {"owner@:FULL_CONTROL::allow", {ALLOW, OWNER, -1, 0, 0x1F01FF}},
    {"owner@:MODIFY::allow", {ALLOW, OWNER, -1, 0, 0x1301FF}},
    {"owner@:READ::allow", {ALLOW, OWNER, -1, 0, 0x200A9}},
    {"owner@:TRAVERSE::deny", {DENY, OWNER, -1, 0, 0x200A8}},
    {"user:alice:READ::allow", {ALLOW, NAMED, 1000, 0, 0x200A9}},
    {"g:developers:MODIFY:fd:allow", {ALLOW, NAMED, 1010, 0x43, 0x1301FF}},
    // Joined by '/' with each other and with the other words.
    {"owner@:TRAVERSE/read_data::allow", {ALLOW, OWNER, -1, 0, 0x200A9}},
    {"owner@:MODIFY/write_acl/write_owner::allow",
        {ALLOW, OWNER, -1, 0, 0x1F01FF}},
    {"owner@:READ/write_set::allow", {ALLOW, OWNER, -1, 0, 0x201BF}},
    // read_set keeps its meaning: READ is read_set and execute.
    {"owner@:read_set::allow", {ALLOW, OWNER, -1, 0, 0x20089}},
    {"owner@:read_set/execute::allow", {ALLOW, OWNER, -1, 0, 0x200A9}},
};

TEST(PermissionWords, SummaryWordsParse)
{
	for (const WordCase &c : word_cases) {
		std::string text = c.text;
		testing::internal::CaptureStderr();
		AcePtr ace(nfs4_ace_from_text(1, text.data()));
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
		ASSERT_NE(ace, nullptr) << c.text;
		EXPECT_EQ(entry_of(ace.get()), c.expect) << c.text;
	}
}

std::string
invalid_flag(const char *field, const char *what)
{
	return warning(std::string("malformed ACL: \"") + field +
	    "\" field contains invalid flag \"" + what + "\"");
}

// A field is words or letters, never both; the words are case-sensitive
// and belong to the permissions field only.
TEST(PermissionWords, WordsAndLettersDoNotMix)
{
	const struct {
		const char *text;
		std::string message;
	} cases[] = {
	    {"owner@:READ/w::allow", invalid_flag("access permissions", "w")},
	    {"owner@:rw/READ::allow", invalid_flag("access permissions", "/")},
	    {"owner@:read::allow", invalid_flag("access permissions", "e")},
	    {"owner@:Modify::allow", invalid_flag("access permissions", "M")},
	    {"owner@:r:READ:allow", invalid_flag("flags", "R")},
	};
	for (const auto &c : cases) {
		std::string text = c.text;
		testing::internal::CaptureStderr();
		errno = 0;
		AcePtr ace(nfs4_ace_from_text(1, text.data()));
		EXPECT_EQ(errno, EINVAL) << c.text;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message)
		    << c.text;
		EXPECT_EQ(ace, nullptr) << c.text;
	}
}

// The library's summary words are those the JSON report writes, with the
// same bits; they never appear in the verbose form of a mask.
TEST(PermissionWords, SummariesAreTheJsonReports)
{
	size_t n = 0;
	for (const flag_desc *row = nfs4_perm_summaries; row->name != nullptr;
	     row++, n++) {
		ASSERT_LT(n, std::size(json_words::perm_summaries));
		EXPECT_STREQ(row->name, json_words::perm_summaries[n].word);
		EXPECT_EQ(row->bits, json_words::perm_summaries[n].bits)
		    << row->name;
		EXPECT_EQ(row->letter, 0) << row->name;

		uint32_t bits = 0;
		std::string field = row->name;
		EXPECT_EQ(parse_perms(field.data(), &bits), 0) << row->name;
		EXPECT_EQ(bits, row->bits) << row->name;
	}
	EXPECT_EQ(n, std::size(json_words::perm_summaries));

	char buf[NFS4_FIELD_BUFSIZE];
	ASSERT_EQ(format_perms(buf, sizeof(buf), 0x200A9, 1), 0);
	EXPECT_STREQ(buf,
	    "read_data/execute/read_attributes/read_xattr/read_acl");
}

// "word<TAB>letters" pairs of the tables (tbl) in a man page source.
std::map<std::string, std::string>
listed_words(const std::string &path)
{
	std::ifstream in(path);
	EXPECT_TRUE(in) << path;
	std::map<std::string, std::string> out;
	bool in_table = false, format_line = false;
	for (std::string line; std::getline(in, line);) {
		if (line == ".TS") {
			in_table = format_line = true;
			continue;
		}
		if (line == ".TE")
			in_table = false;
		if (!in_table || line.find("\\f") != std::string::npos)
			continue;
		if (format_line) {
			format_line = line.back() != '.';
			continue;
		}
		std::istringstream cells(line);
		std::string word, letters;
		while (std::getline(cells, word, '\t') &&
		    std::getline(cells, letters, '\t')) {
			EXPECT_EQ(out.count(word), 0u) << word;
			out[word] = letters;
		}
	}
	return out;
}

// The letters that row's bits stand for, in the table's order.
std::string
letters_of(const flag_desc *table, uint32_t bits)
{
	std::string out;
	for (const flag_desc *row = table; row->letter != 0; row++)
		if (bits & row->bits)
			out += row->letter;
	return out;
}

TEST(PermissionWords, TheLibraryPageListsEveryWord)
{
	// The page beside the sources: tests/unit/ -> man/.
	std::string here = __FILE__;
	std::string page =
	    here.substr(0, here.rfind("/tests/unit/")) + "/man/v4acl.3";
	std::map<std::string, std::string> listed = listed_words(page);
	size_t words = 0;
	for (const flag_desc *table : {perm_table, flag_table}) {
		for (const flag_desc *row = table; row->name != nullptr;
		     row++, words++) {
			auto it = listed.find(row->name);
			ASSERT_NE(it, listed.end()) << row->name;
			EXPECT_EQ(it->second, letters_of(table, row->bits))
			    << row->name;
		}
	}
	EXPECT_EQ(listed.size(), words);
}

} // namespace
