/* SPDX-License-Identifier: BSD-2-Clause */
// The fast JSON report reader (simdjson) against the jansson one on the
// same inputs: it accepts exactly what jansson accepts, to the same items,
// and whatever it refuses is told in jansson's words.  Long reports are
// read in parts in threads; a part cut inside a document falls back to
// jansson and still reads.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "restore_json.h"
#include "restore_report.h"

bool
operator==(const restore_item &a, const restore_item &b)
{
	return a.path == b.path && a.value == b.value && a.fault == b.fault;
}

namespace {

struct outcome {
	bool ok;
	std::vector<restore_item> items;
	std::string messages;
};

outcome
fast(std::string_view text)
{
	std::string padded(text);
	padded.append(JSON_PADDING, ' ');
	outcome o;
	testing::internal::CaptureStderr();
	o.ok = read_json_fast(std::string_view(padded).substr(0, text.size()),
	    "report", o.items);
	o.messages = testing::internal::GetCapturedStderr();
	return o;
}

outcome
jansson(std::string_view text)
{
	outcome o;
	testing::internal::CaptureStderr();
	o.ok = read_json_jansson(text, "report", o.items);
	o.messages = testing::internal::GetCapturedStderr();
	return o;
}

outcome
whole(std::string_view text)
{
	outcome o;
	testing::internal::CaptureStderr();
	o.ok = read_restore_report(text, "report", o.items);
	o.messages = testing::internal::GetCapturedStderr();
	return o;
}

// The three readers agree on text; fast_reads says whether the fast one
// is to read it alone, else it may leave it to jansson.
void
check_same(std::string_view text, bool fast_reads = true)
{
	const outcome f = fast(text), j = jansson(text), w = whole(text);
	EXPECT_EQ(f.messages, "") << "the fast reader says nothing";
	if (fast_reads) {
		EXPECT_EQ(f.ok, j.ok) << j.messages;
	}
	if (f.ok) {
		EXPECT_TRUE(f.items == j.items);
	} else {
		EXPECT_TRUE(f.items.empty());
	}
	// What the command reads: jansson's verdict, items and words.
	if (!j.items.empty() || j.ok) {
		EXPECT_EQ(w.ok, j.ok);
		EXPECT_TRUE(w.items == j.items);
		EXPECT_EQ(w.messages, j.messages);
	}
}

const std::string ENTRY =
    R"({"tag": "owner@", "id": -1, "perms": {"BASIC": "FULL_CONTROL"}, )"
    R"("flags": {"BASIC": "NOINHERIT"}, "type": "ALLOW"})";

std::string
doc(const std::string &path_json, const std::string &entries = ENTRY,
    const std::string &rest = "")
{
	return R"({"path": )" + path_json + R"(, "uid": 0, "gid": 100, )" +
	    R"("trivial": false, )" + rest + R"("acl": [)" + entries + "]}";
}

std::string
replaced(std::string s, std::string_view from, std::string_view to)
{
	size_t at = s.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	if (at != std::string::npos)
		s.replace(at, from.size(), to);
	return s;
}

TEST(RestoreJson, SameVerdictItemsAndWordsAsJansson)
{
	const std::string D = doc(R"("d/f")");
	const std::string named = R"({"tag": "GROUP", "who": "staff", )"
	                          R"("id": 100, "perms": {"READ_DATA": true, )"
	                          R"("EXECUTE": false, "SYNCHRONIZE": true}, )"
	                          R"("flags": {"FILE_INHERIT": true, )"
	                          R"("INHERITED": true}, "type": "AUDIT"})";
	const std::string verbose_flags =
	    R"("nfs41_flags": {"AUTOINHERIT": true, "PROTECTED": false, )"
	    R"("DEFAULTED": true}, )";
	std::string entries_128 = ENTRY, path_max(PATH_MAX, 'p');
	for (int i = 1; i < 128; i++)
		entries_128 += "," + ENTRY;
	const std::string accepted[] = {
	    // In the layouts getnfs4acl -j and jq leave.
	    D,
	    D + "\n" + doc(R"("g")", named, verbose_flags) + "\n",
	    "  \r\n" + replaced(D, ", ", ",\r\n       ") + "\r\n\t",
	    D + D,
	    doc(R"("e\u00e9\n\"q\"\\\ud83d\ude00\/")"),
	    replaced(D, R"("uid": 0)", R"("uid": 9223372036854775807)"),
	    replaced(D, R"("gid": 100)", R"("gid": -9223372036854775808)"),
	    doc(R"("f")", replaced(named, R"("id": 100)", R"("id": -0)")),
	    doc(R"("f")",
	        replaced(named, R"("id": 100)", R"("id": 2147483647)")),
	    doc(R"("f")", replaced(named, R"("id": 100)", R"("id": -1)")),
	    doc(R"("f")",
	        replaced(replaced(named, R"("id": 100)", R"("id": -1)"),
	            R"("who": "staff", )", "")),
	    doc(R"("f")", ENTRY + "," + named, R"("nfs41_flags": {}, )"),
	    doc(R"("f")", entries_128),
	    doc('"' + path_max + '"'),
	    replaced(D, R"("trivial": false)", R"("trivial": true)"),
	};
	for (const std::string &c : accepted) {
		SCOPED_TRACE(c.substr(0, 300));
		EXPECT_TRUE(jansson(c).ok);
		check_same(c);
	}
	// An escape in a key or a word: never written, left to jansson.
	for (const std::string &c : {replaced(D, R"("path")", R"("p\u0061th")"),
	         replaced(D, R"("ALLOW")", R"("\u0041LLOW")")}) {
		SCOPED_TRACE(c);
		EXPECT_FALSE(fast(c).ok);
		EXPECT_TRUE(whole(c).ok);
		check_same(c, false);
	}
	// Somewhere in every kind of value.
	const std::string refused[] = {
	    doc('"' + path_max + "p\""),
	    doc(R"("")"),
	    doc(R"("a\u0000b")"),
	    doc(R"("a\udc00")"),
	    doc("\"a\x01\""),
	    doc("\"\xff\""),
	    doc(R"("f")", ""),
	    doc(R"("f")", entries_128 + "," + ENTRY),
	    replaced(D, R"("uid": 0)", R"("uid": 9223372036854775808)"),
	    replaced(D, R"("uid": 0)", R"("uid": 1.0)"),
	    replaced(D, R"("uid": 0)", R"("uid": 1e3)"),
	    replaced(D, R"("uid": 0)", R"("uid": 01)"),
	    replaced(D, R"("uid": 0)", R"("uid": null)"),
	    replaced(D, R"("uid": 0)", R"("uid": "0")"),
	    replaced(D, R"("uid": 0)", R"("uid": 0, "uid": 0)"),
	    replaced(D, R"("gid": 100, )", R"("gid": 100, "owner": 1, )"),
	    replaced(D, R"("trivial": false)", R"("trivial": 0)"),
	    replaced(D, R"("trivial": false, )", ""),
	    replaced(D, R"("d/f", )", R"("d/f" )"),
	    replaced(D, R"("d/f", )", R"("d/f",, )"),
	    replaced(D, "]}", ",]}"),
	    replaced(D, "]}", "}]"),
	    replaced(D, "]}", "]"),
	    replaced(D, "]}", "]}}"),
	    replaced(D, R"("acl": [)" + ENTRY + "]", R"("acl": )" + ENTRY),
	    doc(R"("f")", ENTRY, R"("nfs41_flags": {"BASIC": "READ"}, )"),
	    doc(R"("f")", ENTRY, R"("nfs41_flags": {"TRIVIAL": true}, )"),
	    doc(R"("f")", ENTRY, R"("nfs41_flags": null, )"),
	    doc(R"("f")", replaced(ENTRY, R"("id": -1)", R"("id": 0)")),
	    doc(R"("f")",
	        replaced(ENTRY, R"("id": -1)", R"("who": "x", "id": -1)")),
	    doc(R"("f")", replaced(ENTRY, R"("id": -1)", R"("id": -1.0)")),
	    doc(R"("f")", replaced(ENTRY, R"("id": -1, )", "")),
	    doc(R"("f")", replaced(ENTRY, R"("owner@")", R"("OWNER@")")),
	    doc(R"("f")", replaced(ENTRY, R"("ALLOW")", R"("allow")")),
	    doc(R"("f")", replaced(ENTRY, R"("ALLOW")", "0")),
	    doc(R"("f")",
	        replaced(ENTRY, R"("type": "ALLOW")",
	            R"("type": "ALLOW", "type": "DENY")")),
	    doc(R"("f")",
	        replaced(ENTRY, R"({"BASIC": "FULL_CONTROL"})",
	            R"({"BASIC": "FULL_CONTROL", "READ_DATA": true})")),
	    doc(R"("f")",
	        replaced(ENTRY, R"({"BASIC": "FULL_CONTROL"})",
	            R"({"READ_DATA": true, "BASIC": "FULL_CONTROL"})")),
	    doc(R"("f")",
	        replaced(ENTRY, R"({"BASIC": "FULL_CONTROL"})",
	            R"({"BASIC": "FULL_CONTROL", "BASIC": "READ"})")),
	    doc(R"("f")",
	        replaced(ENTRY, R"({"BASIC": "FULL_CONTROL"})",
	            R"({"READ_DATA": true, "READ_DATA": false})")),
	    doc(R"("f")",
	        replaced(ENTRY, R"({"BASIC": "FULL_CONTROL"})",
	            R"({"READ_DATA": 1})")),
	    doc(R"("f")",
	        replaced(ENTRY, R"({"BASIC": "FULL_CONTROL"})", R"("READ")")),
	    doc(R"("f")",
	        replaced(named, R"("id": 100)", R"("id": 2147483648)")),
	    doc(R"("f")",
	        replaced(named, R"("who": "staff")", R"("who": null)")),
	    doc(R"("f")", replaced(named, R"("staff")", R"("st\u0000aff")")),
	    doc(R"("f")", replaced(named, R"("GROUP")", R"("group")")),
	    doc(R"("f")", "1"),
	    D + "\n[1]\n",
	    D + "\nx\n",
	    D + "\n{",
	    "{" + std::string(REPORT_DOCUMENT_MAX, ' ') + "}",
	};
	for (const std::string &c : refused) {
		SCOPED_TRACE(c.substr(0, 300));
		EXPECT_FALSE(jansson(c).ok);
		check_same(c);
	}
}

// Long reports: cut into parts, one thread each, with the same items in
// the same order, the reason of a block that cannot be stored naming its
// line in the whole report, and the first fault by line reported.
TEST(RestoreJson, LongReportsInParts)
{
	std::string report;
	const std::string minus_one =
	    R"({"tag": "USER", "id": -1, "perms": {"BASIC": "READ"}, )"
	    R"("flags": {"BASIC": "INHERIT"}, "type": "DENY"})";
	for (int i = 0; i < 6000; i++) {
		const std::string path = "\"dir/" + std::to_string(i) + "\"";
		if (i % 3 == 0)
			// As jq prints: one key a line, '{' only at a start.
			report += replaced(replaced(doc(path), ", ", ",\n  "),
			              "]}", "\n]\n}") +
			    "\n";
		else
			report +=
			    doc(path, i % 1000 == 7 ? minus_one : ENTRY) + "\n";
	}
	ASSERT_GT(report.size(), size_t{1} << 20);
	const outcome f = fast(report);
	ASSERT_TRUE(f.ok);
	ASSERT_EQ(f.items.size(), 6000u);
	const auto line_of = [&report](const char *path) {
		const size_t at = report.find(path);
		return std::to_string(
		    std::count(report.begin(),
		        report.begin() + static_cast<long>(at), '\n') +
		    1);
	};
	EXPECT_EQ(f.items[4007].fault,
	    "line " + line_of("\"dir/4007\"") +
	        " of report: id -1 names no user or group");
	check_same(report);

	// A '{' that opens a line inside a document may cut a part there
	// (here most lines are entries that do): the fast reader gives up
	// and jansson reads the report whole.
	const std::string half =
	    report.substr(0, report.find("{\"path\": \"dir/3000\""));
	std::string nested, more = "\"acl\": [";
	for (int i = 0; i < 3; i++)
		more += "\n" + ENTRY + ",";
	more += "\n{";
	for (size_t from = 0, at;
	     (at = half.find("\"acl\": [{", from)) != std::string::npos;
	     from = at + 9)
		nested += half.substr(from, at - from) + more;
	nested += half.substr(half.rfind("\"acl\": [{") + 9);
	ASSERT_GT(nested.size(), size_t{1} << 20);
	const outcome n = whole(nested);
	EXPECT_TRUE(n.ok) << n.messages;
	EXPECT_TRUE(n.items == jansson(nested).items);
	check_same(nested, false);

	// Faults in two parts: the first by line is the one told.
	std::string bad = report;
	bad.replace(bad.rfind("\"dir/5990\""), 10, "1");
	bad.replace(bad.find("\"dir/3001\""), 10, "2");
	const outcome w = whole(bad);
	EXPECT_FALSE(w.ok);
	EXPECT_NE(w.messages.find(": no \"path\""), std::string::npos);
	check_same(bad);
}

// The fuzzer's seeds, good and bad, read alike.
TEST(RestoreJson, FuzzSeedsReadAlike)
{
	DIR *dir = opendir(V4ACL_RESTORE_CORPUS);
	ASSERT_NE(dir, nullptr);
	int seen = 0;
	while (dirent *e = readdir(dir)) {
		if (e->d_name[0] == '.')
			continue;
		std::ifstream in(
		    std::string(V4ACL_RESTORE_CORPUS "/") + e->d_name);
		std::stringstream text;
		text << in.rdbuf();
		if (text.str().find_first_not_of(" \t\r\n") ==
		        std::string::npos ||
		    text.str()[text.str().find_first_not_of(" \t\r\n")] != '{')
			continue;
		SCOPED_TRACE(e->d_name);
		check_same(text.str());
		seen++;
	}
	closedir(dir);
	EXPECT_GT(seen, 0);
}

} // namespace
