/* SPDX-License-Identifier: BSD-2-Clause */
// The report reader of setnfs4acl --restore: getnfs4acl's text and JSON
// lines decode to the stored values they show, reports written by the
// shipped writers read back to the values they were written from, and a
// fault anywhere refuses the whole report with its line.
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json_writer.h"
#include "output_buffer.h"
#include "restore_report.h"
#include "test_support.h"
#include "text_report.h"

namespace {

constexpr uint32_t FI = ACE_FLAG_FILE_INHERIT;
constexpr uint32_t DI = ACE_FLAG_DIRECTORY_INHERIT;
constexpr uint32_t IO = ACE_FLAG_INHERIT_ONLY;
// The expected entries carry this bit for group@ and for named groups alike, though the report
// lines do not show it: the reader has to add it from the principal.
constexpr uint32_t IDGROUP = ACE_FLAG_IDENTIFIER_GROUP;
constexpr uint32_t INHERITED = ACE_FLAG_INHERITED;
constexpr uint32_t AUDIT = ACE_TYPE_AUDIT;
constexpr uint32_t ALARM = ACE_TYPE_ALARM;
constexpr uint32_t TRIVIAL = ACL_FLAG_TRIVIAL;
constexpr uint32_t AUTO = ACL_FLAG_AUTO_INHERIT;
constexpr uint32_t PROT = ACL_FLAG_PROTECTED;
constexpr uint32_t DEF = ACL_FLAG_DEFAULTED;
constexpr uint32_t FULL = ACE_MASK_ALL;

// Keeps the verdict, the items and the captured standard error of one read together, so that a
// test can check all three after the capture has ended.
struct read_result {
	bool ok;
	std::vector<restore_item> items;
	std::string messages;
};

read_result
read_report(std::string_view text)
{
	read_result r;
	// What a failed read leaves in items is of no use, but it starts
	// afresh.
	r.items.push_back({"stale", "x"});
	testing::internal::CaptureStderr();
	// The name given here is the one that fault() puts before each expected message; the two must
	// stay the same. The stale item pushed above would show up as a surplus first item if a
	// successful read only appended.
	r.ok = read_restore_report(text, "report", r.items);
	r.messages = testing::internal::GetCapturedStderr();
	return r;
}

// What a stored value gives a directory.
struct stored {
	std::string path;
	uint32_t flags;
	std::vector<Entry> entries;

	// Compares path, flags and the entries in order, so two ACLs with the same entries in another
	// order differ.
	bool operator==(const stored &) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints both lists with it when
// they differ. The stream is set back to decimal after the flags, or the base would carry over to
// the numbers that follow.
std::ostream &
operator<<(std::ostream &os, const stored &s)
{
	os << s.path << ": flags 0x" << std::hex << s.flags << std::dec;
	for (const Entry &e : s.entries)
		os << " " << e;
	return os;
}

stored
decode(const restore_item &item)
{
	// Loaded as a directory's ACL whatever the report's mode line says, since the loader refuses
	// inherit flags on a file and many of the cases carry them.
	AclPtr acl(acl_nfs4_xattr_load(item.value.data(),
	    static_cast<uint32_t>(item.value.size()), 1));
	// An ASSERT cannot be used in a function that returns a value, so a value that fails to load
	// is recorded here and then given back without entries, which the caller's comparison also
	// reports.
	EXPECT_NE(acl, nullptr) << item.path;
	if (!acl)
		return {item.path, 0, {}};
	// The value must end with its last record: two entries take exactly 8 + 2 * 20 = 48 bytes.
	EXPECT_EQ(item.value.size(),
	    NFS4_XATTR_HEAD_SIZE + NFS4_XATTR_ACE_SIZE * acl->naces);
	return {item.path, acl->acl_flags, entries(acl.get())};
}

// Keeps the order of the items, so a comparison with the expected list also checks that files come
// out in report order.
std::vector<stored>
decoded(const std::vector<restore_item> &items)
{
	std::vector<stored> out;
	for (const restore_item &item : items)
		out.push_back(decode(item));
	return out;
}

// The header lines of one file in a text report.
std::string
header(const std::string &path, const char *trivial = "false",
    const char *flags = "none", const char *mode = "0o100644",
    const char *owner = "0")
{
	return "# File: " + path + "\n# owner: " + owner +
	    "\n# group: 100\n# mode: " + mode + "\n# trivial_acl: " + trivial +
	    "\n# ACL flags: " + flags + "\n";
}

// The letters r, w and x stand for 0x1, 0x2 and 0x20, which add up to the mask 0x23 of owner_fd
// below. The blanks in front are the padding of the report and must be skipped by the reader.
const std::string OWNER_LINE =
    "            owner@:rwx-----------:fd-----:allow\n";
const std::string EVERYONE_LINE =
    "         everyone@:r-------------:-------:allow\n";
const Entry owner_fd = {ALLOW, OWNER, -1, FI | DI, 0x23};
// The mask is 0x1 alone, as the letter r names one permission; the JSON word READ further down
// stands for several.
const Entry everyone_r = {ALLOW, EVERYONE, -1, 0, 0x1};

// Used at the limit on entries: 128 copies of a line must read, 129 must be refused.
std::string
lines(const std::string &line, int n)
{
	std::string out;
	for (int i = 0; i < n; i++)
		out += line;
	return out;
}

// Expects one stored value for each block or document of the report, also where a path is named
// twice: the blocks are neither merged nor dropped.
struct accepted_case {
	const char *what;
	std::string report;
	std::vector<stored> expect;
};

// A good report must leave standard error empty, so a stray warning fails the case even when the
// values are right.
void
check_accepted(const accepted_case &c)
{
	SCOPED_TRACE(c.what);
	read_result r = read_report(c.report);
	EXPECT_TRUE(r.ok);
	EXPECT_EQ(r.messages, "");
	EXPECT_EQ(decoded(r.items), c.expect);
}

struct refused_case {
	const char *what;
	std::string report;
	// Everything on standard error: the reader's message alone, the
	// library's own warnings kept off it.
	std::string messages;
};

// Builds the full line expected on standard error, with the report's name in front, so the tables
// hold only the part that differs.
std::string
fault(const std::string &msg)
{
	return warning("report: " + msg);
}

// The items are not looked at, since a refused report leaves nothing there to rely on. The message
// is compared whole, so a second message after the first would fail too.
void
check_refused(const refused_case &c)
{
	SCOPED_TRACE(c.what);
	read_result r = read_report(c.report);
	EXPECT_FALSE(r.ok);
	EXPECT_EQ(r.messages, c.messages);
}

TEST(RestoreReport, TextReportsDecode)
{
	// Owner, group and mode are read but have no place in the stored value, so they are missing
	// from the expected side. Ids and names lead to the same entries: user:alice and user:1000
	// both give 1000. The mask of rwx--d is 0x1 + 0x2 + 0x20 + 0x10000 = 0x10023.
	const accepted_case cases[] = {
	    {"one block", header("f") + OWNER_LINE + EVERYONE_LINE,
	        {{"f", 0, {owner_fd, everyone_r}}}},
	    {"several blocks, blank lines and flags",
	        "\n" + header("a b", "true", "auto-inherit,protected") +
	            OWNER_LINE + "\n  \t\n" +
	            header("d/e", "false", "defaulted", "0o40755", "-2") +
	            "\n" + EVERYONE_LINE + OWNER_LINE + "\n",
	        {{"a b", TRIVIAL | AUTO | PROT, {owner_fd}},
	            {"d/e", DEF, {everyone_r, owner_fd}}}},
	    {"the path is the rest of the line", header(" x # y ") + OWNER_LINE,
	        {{" x # y ", 0, {owner_fd}}}},
	    {"a path named twice",
	        header("f") + OWNER_LINE + header("f") + EVERYONE_LINE,
	        {{"f", 0, {owner_fd}}, {"f", 0, {everyone_r}}}},
	    {"names",
	        header("f") +
	            "        user:alice:rw------------:-------:allow\n"
	            "  group:developers:r-------------:fdi----:audit\n",
	        {{"f", 0,
	            {{ALLOW, NAMED, 1000, 0, 0x3},
	                {AUDIT, NAMED, 1010, IDGROUP | FI | DI | IO, 0x1}}}}},
	    {"ids (-n)",
	        header("f") +
	            "         user:1000:rw------------:-------:allow\n"
	            "        group:1010:r-------------:-------:deny\n"
	            "           user:-2:rwx--d--------:-------:alarm\n",
	        {{"f", 0,
	            {{ALLOW, NAMED, 1000, 0, 0x3},
	                {DENY, NAMED, 1010, IDGROUP, 0x1},
	                {ALARM, NAMED, -2, 0, 0x10023}}}}},
	    {"verbose lines (-v)",
	        header("f") +
	            "            owner@:read_data/write_data/execute:"
	            "file_inherit/dir_inherit:allow\n"
	            "            group@:read_data::deny\n",
	        {{"f", 0, {owner_fd, {DENY, GROUP, -1, IDGROUP, 0x1}}}}},
	    {"inherited entries",
	        header("f") +
	            "         everyone@:rwxpDdaARWcCos:-----I-:allow\n",
	        {{"f", 0, {{ALLOW, EVERYONE, -1, INHERITED, FULL}}}}},
	    // A carriage return ends an entry line as a blank would; in a
	    // header line it stays in the value: the path keeps it, the
	    // other values do not read (below).
	    {"entry lines ending in CR LF",
	        header("f") + "owner@:rwx:fd:allow\r\n" +
	            "everyone@:r::allow\r\n",
	        {{"f", 0, {owner_fd, everyone_r}}}},
	    {"a path ending in CR",
	        "# File: f\r\n" + header("f").substr(10) + OWNER_LINE,
	        {{"f\r", 0, {owner_fd}}}},
	    {"no newline at the end", header("f") + "owner@:rwx:fd:allow",
	        {{"f", 0, {owner_fd}}}},
	    {"128 entries", header("f") + lines(EVERYONE_LINE, 128),
	        {{"f", 0, std::vector<Entry>(128, everyone_r)}}},
	};
	for (const accepted_case &c : cases)
		check_accepted(c);
}

TEST(RestoreReport, TextReportsRefused)
{
	const std::string H = header("f");
	const std::string E = OWNER_LINE;
	// Changes the first match only, and the search minds case: looking for "f" in H passes over
	// "File" and hits the path. The text to replace must be there, because replace throws when
	// find has returned npos.
	auto cut = [](const std::string &text, std::string_view from,
	               std::string_view to) {
		std::string s = text;
		s.replace(s.find(from), from.size(), to);
		return s;
	};
	// Each insertion moves the newline one place on, so the search goes on two places later. A
	// step of one would find the same newline again and never end.
	auto crlf = [](std::string text) {
		for (size_t at = 0; (at = text.find('\n', at)) != text.npos;
		     at += 2)
			text.insert(at, "\r");
		return text;
	};
	// The hint that follows when a header line is not the one expected at that place, whether it
	// is missing, out of order or badly labelled.
	const std::string header_cut =
	    "(is the header cut short, or the path split by a newline?)";
	const std::string acl_flag_words =
	    " (auto-inherit, protected, defaulted, comma-separated, or none "
	    "alone)";
	const refused_case cases[] = {
	    {"entry line before any block", E + H + E,
	        fault("line 1: entry line before any \"# File:\" line")},
	    {"header cut short at the end",
	        "# File: f\n# owner: 0\n# group: 0\n",
	        fault("line 3: the header of f is cut short")},
	    {"header cut short by the next block",
	        "# File: f\n# owner: 0\n" + header("g") + E,
	        fault("line 3: expected a \"# group:\" line " + header_cut)},
	    {"path split by a newline", cut(H, "f", "new\nline") + E,
	        fault("line 2: expected a \"# owner:\" line " + header_cut)},
	    {"header out of order",
	        cut(H, "# owner: 0\n# group: 100\n",
	            "# group: 100\n# owner: 0\n") +
	            E,
	        fault("line 2: expected a \"# owner:\" line " + header_cut)},
	    {"mode without 0o", cut(H, "0o100644", "100644") + E,
	        fault("line 4: expected a \"# mode:\" line " + header_cut)},
	    {"unknown header line", H + E + "# comment: here\n",
	        fault("line 8: unknown header line")},
	    {"indented comment", H + E + "   # x\n",
	        fault("line 8: unknown header line")},
	    {"file label without its blank", "#File: f\n" + E,
	        fault("line 1: unknown header line")},
	    {"bad owner", cut(H, "owner: 0", "owner: x") + E,
	        fault("line 2: bad id \"x\"")},
	    {"owner beyond 32 bits signed",
	        cut(H, "owner: 0", "owner: 4294967295") + E,
	        fault("line 2: bad id \"4294967295\"")},
	    {"empty group", cut(H, "group: 100", "group: ") + E,
	        fault("line 3: bad id \"\"")},
	    {"bad mode", cut(H, "0o100644", "0o1008") + E,
	        fault("line 4: bad mode \"1008\"")},
	    {"bad trivial",
	        cut(H, "trivial_acl: false", "trivial_acl: True") + E,
	        fault("line 5: trivial_acl is neither true nor false")},
	    {"bad ACL flags",
	        cut(H, "flags: none", "flags: protected,auto") + E,
	        fault("line 6: bad ACL flags: \"auto\" is not an ACL flag" +
	            acl_flag_words)},
	    {"empty ACL flags", cut(H, "flags: none", "flags: ") + E,
	        fault("line 6: bad ACL flags: the ACL-flag list is empty" +
	            acl_flag_words)},
	    {"empty path", cut(H, "File: f", "File: ") + E,
	        fault("line 1: empty path")},
	    {"no entries before the next block", H + header("g") + E,
	        fault("line 1: no entries for f")},
	    {"no entries at the end", H + E + "\n" + header("g") + "\n",
	        fault("line 9: no entries for g")},
	    {"129 entries", H + lines(E, 129),
	        fault("line 1: 129 entries for f, more than 128")},
	    {"bad entry", H + E + "   owner@:r-------q-----:-------:allow\n",
	        fault("line 8: entry \"owner@:r-------q-----:-------:allow\": "
	              "permissions field: \"q\" is not a permission letter "
	              "(rwxpDdaARWcCos, or - for none)")},
	    {"two entries on a line", H + "owner@:r::allow, group@:r::allow\n",
	        fault(
	            "line 7: entry \"owner@:r::allow, group@:r::allow\": "
	            "type field: \"allow, group@\" is not a type (allow, deny, "
	            "audit or alarm)")},
	    {"a fault in a later block", H + E + H + E + "bogus\n",
	        fault("line 15: entry \"bogus\": principal field: \"bogus\" is "
	              "not a principal (owner@, group@, everyone@, user:NAME, "
	              "group:NAME, u:NAME or g:NAME)")},
	    {"an unknown name, and a control byte shown escaped",
	        H + "user:nobody\x01:r::allow\r\n",
	        fault("line 7: entry \"user:nobody\\x01:r::allow\": name "
	              "field: no user is named \"nobody\\x01\"")},
	    {"an entry without its type", H + "  owner@:r\n",
	        fault("line 7: entry \"owner@:r\": type field: missing "
	              "(allow, deny, audit or alarm)")},
	    // The CR is named rather than quoted, where the terminal hides it.
	    {"CR LF header lines", crlf(H) + E,
	        fault("line 2: the line ends in a carriage return (a report "
	              "with CR LF line ends?)")},
	    // A value bad without its CR too is quoted, the CR escaped.
	    {"a bad mode ending in CR", cut(H, "0o100644", "0o1008\r") + E,
	        fault("line 4: bad mode \"1008\\r\"")},
	    {"a bad id holding a control byte",
	        cut(H, "owner: 0", "owner: 0\x1b[2J") + E,
	        fault("line 2: bad id \"0\\x1B[2J\"")},
	    {"nothing", "", fault("the report names no file")},
	    {"only blank lines", "\n \t\n\n",
	        fault("the report names no file")},
	};
	for (const refused_case &c : cases)
		check_refused(c);
}

// Has to stay above DOC_JSON, which is built from it: strings at this level are set up in the
// order they are written.
const std::string ENTRY_JSON =
    "{\"tag\": \"owner@\", \"id\": -1, \"perms\": {\"BASIC\": \"READ\"}, "
    "\"flags\": {\"BASIC\": \"NOINHERIT\"}, \"type\": \"ALLOW\"}";
// The cases are made by replacing pieces of this text, so the spacing and the quoting here must
// match what they search for. It holds no newline, which lets a document count as one line.
const std::string DOC_JSON = "{\"acl\": [" + ENTRY_JSON +
    "], \"nfs41_flags\": {\"AUTOINHERIT\": false, \"PROTECTED\": false, "
    "\"DEFAULTED\": false}, \"trivial\": false, \"uid\": 0, \"gid\": 0, "
    "\"path\": \"f\"}";
// The word READ stands for 0x200A9, more than the 0x1 that the letter r gives in a text report.
const Entry owner_read = {ALLOW, OWNER, -1, 0, 0x200A9};

// Only the first match is changed. A piece that is not found fails the test and leaves the text as
// it was, so a case cannot pass by testing the unchanged document.
std::string
replaced(std::string s, std::string_view from, std::string_view to)
{
	size_t at = s.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	if (at != std::string::npos)
		s.replace(at, from.size(), to);
	return s;
}

// DOC_JSON with its one entry replaced.
std::string
doc_with_entry(const std::string &entry)
{
	// The argument may also be a list of entries, nothing at all or something that is no object,
	// since it simply fills the space between the brackets of "acl".
	return replaced(DOC_JSON, ENTRY_JSON, entry);
}

TEST(RestoreReport, JsonLinesDecode)
{
	// A permission set to false adds nothing, so WRITE_DATA true and READ_DATA false give 0x2. For
	// the flags, INHERIT means FI | DI and NOINHERIT means 0. The path holding \n in JSON decodes
	// to a real newline, which a text report could not carry.
	const accepted_case cases[] = {
	    {"one document", DOC_JSON + "\n", {{"f", 0, {owner_read}}}},
	    {"flags and trivial",
	        replaced(replaced(DOC_JSON, "\"PROTECTED\": false",
	                     "\"PROTECTED\": true"),
	            "\"trivial\": false", "\"trivial\": true"),
	        {{"f", TRIVIAL | PROT, {owner_read}}}},
	    {"blank lines, CR LF and no newline at the end",
	        "\n \r\n" + DOC_JSON + "\r\n\n" +
	            replaced(DOC_JSON, "\"f\"", "\"g\\nh\""),
	        {{"f", 0, {owner_read}}, {"g\nh", 0, {owner_read}}}},
	    // Keys in any order, and what may be left out: ids and flags.
	    {"the least a document holds",
	        "{\"path\": \"p\", \"trivial\": true, \"acl\": [{\"type\": "
	        "\"DENY\", \"flags\": {}, \"perms\": {\"WRITE_DATA\": true, "
	        "\"READ_DATA\": false}, \"id\": -1, \"tag\": \"everyone@\"}]}",
	        {{"p", TRIVIAL, {{DENY, EVERYONE, -1, 0, 0x2}}}}},
	    // The id is what counts; the name is only shown.
	    {"named principals",
	        doc_with_entry(
	            "{\"tag\": \"USER\", \"who\": \"bob\", \"id\": 1000, "
	            "\"perms\": {\"BASIC\": \"FULL_CONTROL\"}, \"flags\": "
	            "{\"BASIC\": \"INHERIT\"}, \"type\": \"AUDIT\"}, "
	            "{\"tag\": \"GROUP\", \"id\": -2, \"perms\": {\"BASIC\": "
	            "\"MODIFY\"}, \"flags\": {\"INHERIT_ONLY\": true, "
	            "\"FILE_INHERIT\": true, \"INHERITED\": true}, \"type\": "
	            "\"ALARM\"}, {\"tag\": \"group@\", \"id\": -1, \"perms\": "
	            "{\"BASIC\": \"TRAVERSE\"}, \"flags\": {\"BASIC\": "
	            "\"NOINHERIT\"}, \"type\": \"ALLOW\"}"),
	        {{"f", 0,
	            {{AUDIT, NAMED, 1000, FI | DI, FULL},
	                {ALARM, NAMED, -2, IDGROUP | IO | FI | INHERITED,
	                    0x1301FF},
	                {ALLOW, GROUP, -1, IDGROUP, 0x200A8}}}}},
	    // Documents are separated by any white space, not only newlines.
	    {"two documents on a line", DOC_JSON + " " + DOC_JSON + "\n",
	        {{"f", 0, {owner_read}}, {"f", 0, {owner_read}}}},
	};
	for (const accepted_case &c : cases)
		check_accepted(c);
}

TEST(RestoreReport, JsonLinesRefused)
{
	const std::string D = DOC_JSON;
	// Searches the entry before it is put into the document, so a piece such as "flags" or "id"
	// cannot match anything outside the entry.
	auto entry = [](std::string_view from, std::string_view to) {
		return doc_with_entry(replaced(ENTRY_JSON, from, to));
	};
	// Built by a function called on the spot, so the string can be const although a loop fills it.
	// All 129 entries stand on one line, one more than a value may hold.
	const std::string entries_129 = [] {
		std::string list = ENTRY_JSON;
		for (int i = 1; i < 129; i++)
			list += ", " + ENTRY_JSON;
		return doc_with_entry(list);
	}();
	const refused_case cases[] = {
	    {"unknown key in the document", replaced(D, "\"uid\"", "\"owner\""),
	        fault("line 1: unknown key \"owner\" in the document")},
	    {"unknown key in an entry",
	        entry("\"id\": -1", "\"id\": -1, \"x\": 1"),
	        fault("line 1: unknown key \"x\" in an entry")},
	    {"unknown key in perms",
	        entry("{\"BASIC\": \"READ\"}", "{\"READ\": true}"),
	        fault("line 1: unknown key \"READ\" in \"perms\"")},
	    {"unknown ACL flag", replaced(D, "\"AUTOINHERIT\"", "\"TRIVIAL\""),
	        fault("line 1: unknown key \"TRIVIAL\" in \"nfs41_flags\"")},
	    {"missing path", replaced(D, ", \"path\": \"f\"", ""),
	        fault("line 1: no \"path\"")},
	    {"empty path", replaced(D, "\"path\": \"f\"", "\"path\": \"\""),
	        fault("line 1: no \"path\"")},
	    {"path not a string", replaced(D, "\"path\": \"f\"", "\"path\": 1"),
	        fault("line 1: no \"path\"")},
	    {"acl not an array",
	        replaced(D, "\"acl\": [" + ENTRY_JSON + "]",
	            "\"acl\": " + ENTRY_JSON),
	        fault("line 1: no \"acl\" array")},
	    {"no trivial", replaced(D, "\"trivial\": false, ", ""),
	        fault("line 1: \"trivial\" is not true or false")},
	    {"uid not an integer", replaced(D, "\"uid\": 0", "\"uid\": \"0\""),
	        fault("line 1: \"uid\" is not an integer")},
	    {"ACL flag not a boolean",
	        replaced(D, "\"PROTECTED\": false", "\"PROTECTED\": 0"),
	        fault("line 1: \"PROTECTED\" in \"nfs41_flags\" is not true or "
	              "false")},
	    {"nfs41_flags not an object",
	        replaced(D,
	            "{\"AUTOINHERIT\": false, \"PROTECTED\": false, "
	            "\"DEFAULTED\": false}",
	            "[]"),
	        fault("line 1: \"nfs41_flags\" is not an object")},
	    {"unknown BASIC word", entry("\"READ\"", "\"READ_ALL\""),
	        fault("line 1: unknown word \"READ_ALL\" in \"perms\"")},
	    {"BASIC not a string", entry("\"BASIC\": \"READ\"", "\"BASIC\": 1"),
	        fault("line 1: bad \"BASIC\" in \"perms\"")},
	    {"BASIC beside another key",
	        entry("{\"BASIC\": \"NOINHERIT\"}",
	            "{\"BASIC\": \"NOINHERIT\", \"INHERITED\": true}"),
	        fault("line 1: bad \"BASIC\" in \"flags\"")},
	    {"BASIC in nfs41_flags",
	        replaced(D,
	            "{\"AUTOINHERIT\": false, \"PROTECTED\": false, "
	            "\"DEFAULTED\": false}",
	            "{\"BASIC\": \"READ\"}"),
	        fault("line 1: unknown word \"READ\" in \"nfs41_flags\"")},
	    {"unknown type", entry("\"ALLOW\"", "\"allow\""),
	        fault("line 1: unknown type \"allow\"")},
	    {"type not a string", entry("\"ALLOW\"", "0"),
	        fault(
	            "line 1: an entry lacks its \"tag\", \"id\" or \"type\"")},
	    {"no tag", entry("\"tag\": \"owner@\", ", ""),
	        fault(
	            "line 1: an entry lacks its \"tag\", \"id\" or \"type\"")},
	    {"id not an integer", entry("\"id\": -1", "\"id\": \"-1\""),
	        fault(
	            "line 1: an entry lacks its \"tag\", \"id\" or \"type\"")},
	    {"unknown tag", entry("\"owner@\"", "\"OWNER@\""),
	        fault("line 1: unknown tag \"OWNER@\"")},
	    {"special principal with an id", entry("\"id\": -1", "\"id\": 0"),
	        fault("line 1: owner@ with an id or a name")},
	    {"special principal with a name",
	        entry("\"id\": -1", "\"who\": \"alice\", \"id\": -1"),
	        fault("line 1: owner@ with an id or a name")},
	    {"id beyond 32 bits signed",
	        entry("\"tag\": \"owner@\", \"id\": -1",
	            "\"tag\": \"GROUP\", \"id\": 2147483648"),
	        fault("line 1: bad id 2147483648")},
	    {"name not a string",
	        entry("\"tag\": \"owner@\", \"id\": -1",
	            "\"tag\": \"USER\", \"who\": 5, \"id\": 5"),
	        fault("line 1: \"who\" is not a string")},
	    {"entry not an object", doc_with_entry("1"),
	        fault("line 1: an entry is not an object")},
	    {"no perms", entry("\"perms\": {\"BASIC\": \"READ\"}, ", ""),
	        fault("line 1: \"perms\" is not an object")},
	    {"flag not a boolean",
	        entry("{\"BASIC\": \"NOINHERIT\"}", "{\"INHERITED\": null}"),
	        fault(
	            "line 1: \"INHERITED\" in \"flags\" is not true or false")},
	    {"no entries", doc_with_entry(""),
	        fault("line 1: no entries for f")},
	    {"129 entries", entries_129,
	        fault("line 1: 129 entries for f, more than 128")},
	    {"duplicate keys",
	        replaced(D, "\"path\": \"f\"",
	            "\"path\": \"f\", \"path\": \"g\""),
	        fault("line 1: JSON: duplicate object key near '\"path\"'")},
	    {"not an object", D + "\n[1]\n",
	        fault("line 2: not a JSON object")},
	    {"syntax, after a blank line", D + "\n\n{\"acl\": [}\n",
	        fault("line 3: JSON: unexpected token near '}'")},
	    // A report is JSON when it starts with '{': anything else is
	    // read as text.
	    {"a JSON array", "[" + D + "]\n",
	        fault("line 1: entry line before any \"# File:\" line")},
	    {"a text block after JSON", D + "\n" + header("g") + OWNER_LINE,
	        fault("line 2: JSON: '[' or '{' expected near '#'")},
	};
	for (const refused_case &c : cases)
		check_refused(c);
}

// Long reports are read in parts in threads: the items come in report
// order, and the first fault by line is the one reported, with its line.
TEST(RestoreReport, LongJsonReportsReadInParts)
{
	const int n = 9000; // some 2.4 MB: a part for each of several threads
	std::vector<std::string> docs;
	std::vector<stored> expect;
	for (int i = 0; i < n; i++) {
		const std::string path = "dir/" + std::to_string(i);
		// Each document gets a path of its own, so parts joined in the wrong order, lost or read
		// twice would show in the comparison with expect.
		docs.push_back(replaced(DOC_JSON, "\"f\"", "\"" + path + "\""));
		expect.push_back({path, 0, {owner_read}});
	}
	// Takes pairs of a line number, counted from 1, and the text to put there. Document i stands
	// on line i + 1, because no document contains a newline. The copy leaves docs unchanged for
	// the next report.
	auto report =
	    [&docs](const std::vector<std::pair<int, std::string>> &faults) {
		    std::vector<std::string> copy = docs;
		    for (const auto &[line, text] : faults)
			    copy[line - 1] = text;
		    std::string out;
		    for (const std::string &d : copy)
			    out += d + "\n";
		    return out;
	    };
	const std::string whole = report({});
	// Keeps the test meaningful: if DOC_JSON became much shorter, the report might no longer be
	// long enough to be cut into parts.
	ASSERT_GT(whole.size(), size_t{2} << 20);
	read_result r = read_report(whole);
	EXPECT_TRUE(r.ok);
	EXPECT_EQ(r.messages, "");
	EXPECT_EQ(decoded(r.items), expect);

	// This fault and "[]" give different messages, so the text as well as the line tells which of
	// two faults was reported.
	const std::string bad = "{\"path\": 1}";
	// The faulty lines are 9000 alone, then 4501 and 9000, then 2 and 8999. Within a list they
	// must rise, because the check takes the first pair as the fault to be reported. The far-apart
	// pairs make a later part able to fail before an earlier one has finished.
	for (const auto &faults :
	    std::vector<std::vector<std::pair<int, std::string>>>{{{n, bad}},
	        {{n / 2 + 1, bad}, {n, "[]"}}, {{2, "[]"}, {n - 1, bad}}}) {
		SCOPED_TRACE(faults.front().first);
		r = read_report(report(faults));
		EXPECT_FALSE(r.ok);
		const std::string first =
		    "line " + std::to_string(faults.front().first) + ": ";
		EXPECT_EQ(r.messages,
		    fault(first +
		        (faults.front().second == bad ? "no \"path\"" :
		                                        "not a JSON object")));
	}
}

// The documents of the shipped writer, and text reports made of the
// shipped header lines and the library's entry lines, read back to the
// stored values of the ACLs they were written from: entries, the three
// ACL flags and the trivial mark.
TEST(RestoreReport, ReportsOfTheWritersReadBack)
{
	// The text is only pointed to, so the string behind it has to outlive the table and must not
	// change once the table is made.
	struct acl_case {
		const char *text;
		uint32_t flags;
	};
	// One entry and 127 more with the ids 5001 to 5127 make 128, the most that a report may give
	// for a file.
	std::string many = "everyone@:r::allow";
	for (int i = 1; i < 128; i++)
		many += ", u:" + std::to_string(5000 + i) + ":rw::deny";
	// The id 4294967294 is -2 when read as a signed 32-bit number, so this case checks that such
	// an id survives the way through both kinds of report. The flag sets between them cover all
	// three ACL flags and the trivial mark.
	const acl_case acls[] = {
	    {"owner@:rwx:fd:allow, group@:r::deny, u:alice:rw::allow, "
	     "g:developers:r:fdi:audit, u:5000:rwxd::alarm, "
	     "g:7000:full_set:fdnI:allow, u:4294967294:r::allow, "
	     "everyone@:full_set::allow",
	        AUTO | PROT},
	    {"owner@:rwxpDdaARWcCos::allow, group@:rxaRcs::allow, "
	     "everyone@:rxaRcs::allow",
	        TRIVIAL | DEF},
	    {many.c_str(), 0},
	};
	// Holds a quote, a backslash, a newline, a tab, a control byte and a letter of two bytes. JSON
	// has to escape the first five, and the reader must give back the same bytes.
	const char *path = "dir/a \"b\"\\\n\t\x01 \xc3\xa9";
	for (const acl_case &a : acls) {
		AclPtr acl(nfs4_acl_new(1));
		ASSERT_EQ(nfs4_acl_add_list(acl.get(), a.text, nullptr), 0);
		acl->acl_flags = a.flags | 0x100; // a bit no report shows
		// The ACL to expect: the same entries, but without the extra bit 0x100, which the reports
		// cannot carry and which would otherwise make the packed bytes differ.
		AclPtr want(nfs4_acl_new(1));
		for (nfs4_ace *ace = nfs4_acl_first(acl.get()); ace != nullptr;
		     nfs4_acl_next(&ace))
			ASSERT_EQ(nfs4_acl_append_copy(want.get(), ace), 0);
		want->acl_flags = a.flags;
		void *raw;
		size_t len;
		ASSERT_EQ(acl_nfs4_xattr_pack(want.get(), &raw, &len), 0);
		// Copied with its length, as the packed value is binary and may hold zero bytes. The
		// buffer from the packer is the caller's to free, and after the copy it is no longer
		// needed.
		const std::string value(static_cast<char *>(raw), len);
		free(raw);
		const int trivial = (a.flags & TRIVIAL) != 0;
		// Only the owner, group and mode are filled in; the rest stays zero. None of them belongs
		// to the stored value, so they do not affect the comparison.
		struct stat st = {};
		st.st_uid = 1000;
		st.st_gid = 100;
		st.st_mode = S_IFDIR | 0755;

		// Names or numbers, letters or long words: the four layouts of the same ACL must all read
		// back to the same bytes.
		for (int options :
		    {0, FMT_NUMERIC, FMT_VERBOSE, FMT_VERBOSE | FMT_NUMERIC}) {
			SCOPED_TRACE(std::string(a.text).substr(0, 40) +
			    ", options " + std::to_string(options));
			output_buffer json;
			// Two documents in a report show that the reader finds the end of the first one. The
			// newline between them is added here, after each document.
			for (const char *p : {path, "second"}) {
				ASSERT_EQ(json_write_report(json, acl.get(),
				              trivial, st, p, options),
				    json_step::done);
				ASSERT_TRUE(json.append("\n"));
			}

			output_buffer text;
			// The plain name "first" takes the place of the special path: in a text report the
			// path ends at the newline, so that path would be split over two lines.
			for (const char *p : {"first", "second"}) {
				char *words = nullptr;
				ASSERT_TRUE(
				    nfs4_aclflags_to_text(acl->acl_flags,
				        &words));
				bool grown = true;
				auto emit = [&](std::string_view s) {
					// The append comes first in the expression, so it runs even after an earlier
					// failure, and grown stays false once a single append has failed.
					grown = text.append(s) && grown;
				};
				text_report::put_file_lines(emit, p, st);
				text_report::put_acl_lines(emit, trivial,
				    words);
				// Freed before the next check, because a failing ASSERT leaves the function at
				// once and would leak the words.
				free(words);
				ASSERT_TRUE(grown);
				// The library gets the addresses of the buffer's own fields, so the entry lines
				// land right behind the header lines written above and the buffer's length stays
				// correct for the next block.
				ASSERT_EQ(nfs4_acl_append_text(acl.get(),
				              options, nullptr, nullptr,
				              &text.data, &text.cap, &text.len),
				    0);
			}

			for (const output_buffer *report : {&json, &text}) {
				read_result r = read_report(report->view());
				ASSERT_TRUE(r.ok)
				    << r.messages << report->view();
				ASSERT_EQ(r.items.size(), 2u);
				// The address tells which of the two reports is being read, and with it which path
				// the first item must have.
				EXPECT_EQ(r.items[0].path,
				    report == &json ? path : "first");
				EXPECT_EQ(r.items[1].path, "second");
				// Both items came from the same ACL, so both must equal the packed bytes exactly:
				// head, order of entries, ids, flags and masks.
				for (const restore_item &item : r.items)
					EXPECT_EQ(item.value, value)
					    << (report == &json ? "JSON" :
					                          "text");
			}
		}
	}
}

} // namespace
