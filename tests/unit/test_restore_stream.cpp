/* SPDX-License-Identifier: BSD-2-Clause */
// The restore reader on reports as they reach it from outside: JSON
// documents in any layout that jq or a hand leaves them in, reports that
// hold what no report of getnfs4acl holds (a NUL byte, lines and documents
// past the largest valid ones, floods of entries), blocks that getnfs4acl
// prints but that cannot be stored, and messages that quote long inputs
// short.  Then the paths of a report, resolved without following any
// symbolic link, by openat2 and by the walk that stands in for it.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "input.h"
#include "json_writer.h"
#include "output_buffer.h"
#include "restore_report.h"
#include "target.h"
#include "test_support.h"

namespace {

struct read_result {
	bool ok;
	std::vector<restore_item> items;
	std::string messages;
};

read_result
read_report(std::string_view text)
{
	read_result r;
	testing::internal::CaptureStderr();
	r.ok = read_restore_report(text, "report", r.items);
	r.messages = testing::internal::GetCapturedStderr();
	return r;
}

std::string
fault(const std::string &msg)
{
	return warning("report: " + msg);
}

std::string
header(const std::string &path)
{
	return "# File: " + path +
	    "\n# owner: 0\n# group: 0\n# mode: 0o100644\n"
	    "# trivial_acl: false\n# ACL flags: none\n";
}

const std::string ENTRY = "everyone@:r::allow\n";

std::string
doc(const std::string &path,
    const std::string &entries = "{\"tag\": \"everyone@\", \"id\": -1, "
                                 "\"perms\": {\"BASIC\": \"READ\"}, "
                                 "\"flags\": {\"BASIC\": \"NOINHERIT\"}, "
                                 "\"type\": \"ALLOW\"}")
{
	return "{\"acl\": [" + entries +
	    "], \"nfs41_flags\": {\"AUTOINHERIT\": false, \"PROTECTED\": "
	    "false, \"DEFAULTED\": false}, \"trivial\": false, \"uid\": 0, "
	    "\"gid\": 0, \"path\": \"" +
	    path + "\"}";
}

// text as jansson prints it with flags (JSON_INDENT(n) as jq's --indent).
std::string
reprinted(const std::string &text, size_t flags)
{
	json_error_t error;
	json_t *j = json_loads(text.c_str(), 0, &error);
	EXPECT_NE(j, nullptr) << error.text;
	if (j == nullptr)
		return {};
	char *s = json_dumps(j, flags | JSON_PRESERVE_ORDER);
	json_decref(j);
	std::string out(s);
	free(s);
	return out;
}

std::string
crlf(std::string text)
{
	for (size_t at = 0; (at = text.find('\n', at)) != text.npos; at += 2)
		text.insert(at, "\r");
	return text;
}

std::vector<std::pair<std::string, std::string>>
paths_and_values(const std::vector<restore_item> &items)
{
	std::vector<std::pair<std::string, std::string>> out;
	for (const restore_item &item : items)
		out.emplace_back(item.path, item.value + item.fault);
	return out;
}

// Every layout reads to what one document a line gives.
TEST(RestoreStream, JsonDocumentsInAnyLayout)
{
	const std::string a = doc("a"), b = doc("b \\n\\u00e9"), c = doc("c");
	const read_result lines = read_report(a + "\n" + b + "\n" + c + "\n");
	ASSERT_TRUE(lines.ok) << lines.messages;
	ASSERT_EQ(lines.items.size(), 3u);

	const std::string pretty2 = reprinted(a, JSON_INDENT(2)) + "\n" +
	    reprinted(b, JSON_INDENT(2)) + "\n" + reprinted(c, JSON_INDENT(2)) +
	    "\n";
	const struct {
		const char *what;
		std::string report;
	} cases[] = {
	    {"pretty-printed as jq . does", pretty2},
	    {"widest indentation, CR LF, ASCII only",
	        crlf(reprinted(a, JSON_INDENT(7) | JSON_ENSURE_ASCII) + "\n" +
	            reprinted(b, JSON_INDENT(7) | JSON_ENSURE_ASCII) + "\n" +
	            reprinted(c, JSON_INDENT(7) | JSON_ENSURE_ASCII))},
	    {"several on a line", a + " " + b + "\t" + c + "\n"},
	    {"with nothing between them", a + b + c},
	    {"compact, blank lines between",
	        "\n\n" + reprinted(a, JSON_COMPACT) + "\n \n\n" +
	            reprinted(b, JSON_COMPACT) + "\r\n" + c},
	    {"one opening a line another ends",
	        a + "\n" + b.substr(0, 9) + "\n" + b.substr(9) + " " + c},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		read_result r = read_report(c.report);
		EXPECT_TRUE(r.ok);
		EXPECT_EQ(r.messages, "");
		EXPECT_EQ(paths_and_values(r.items),
		    paths_and_values(lines.items));
	}
}

// A fault is told with the line it is on: a syntax error where jansson
// finds it, anything else at the line where its document begins.
TEST(RestoreStream, JsonFaultsTellTheirLine)
{
	const std::string pretty = reprinted(doc("a"), JSON_INDENT(2)) + "\n";
	const size_t lines = std::count(pretty.begin(), pretty.end(), '\n');
	auto replaced = [](std::string s, std::string_view from,
	                    std::string_view to) {
		s.replace(s.find(from), from.size(), to);
		return s;
	};
	const std::string at = "line " + std::to_string(lines + 1) + ": ";
	const std::string big(REPORT_DOCUMENT_MAX, 'x');
	std::string floods = "{}", entries_129 = "{}";
	for (int i = 1; i < 1000; i++)
		floods += ",{}";
	for (int i = 1; i < 129; i++)
		entries_129 += ",{}";
	const struct {
		const char *what;
		std::string report;
		std::string messages;
	} cases[] = {
	    {"a bad key in the second document",
	        pretty + replaced(pretty, "\"uid\"", "\"owner\""),
	        fault(at + "unknown key \"owner\" in the document")},
	    {"a syntax error on its own line within it",
	        pretty + replaced(pretty, "\"READ\"", "READ"),
	        fault("line " + std::to_string(lines + 7) +
	            ": JSON: invalid token near 'READ'")},
	    {"something else after a document on its line", doc("a") + " x\n",
	        fault("line 1: JSON: '[' or '{' expected near 'x'")},
	    {"a document cut short at the end", pretty + pretty.substr(0, 40),
	        fault("line " + std::to_string(lines + 4) +
	            ": JSON: premature end of input near '\"everyon'")},
	    {"larger than any report holds",
	        pretty + replaced(doc("a"), "\"a\"", "\"" + big + "\""),
	        fault(at +
	            "a document larger than any report holds (524288 "
	            "bytes)")},
	    {"a flood of objects", pretty + doc("a", floods),
	        fault(at +
	            "a document with more values than any report "
	            "holds")},
	    {"just past 128 entries, counted", pretty + doc("a", entries_129),
	        fault(at + "129 entries for a, more than 128")},
	    {"a path longer than any file has",
	        doc(std::string(PATH_MAX + 1, 'p')),
	        fault("line 1: a path longer than any file has (4096 bytes)")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		read_result r = read_report(c.report);
		EXPECT_FALSE(r.ok);
		EXPECT_EQ(r.messages, c.messages);
	}
}

// Long reports are read in parts in threads, split where a line begins
// with '{'.  Pretty-printed ones split that way too; where such a line
// lies inside a document, the part before it fails and the report is read
// again in one thread: the same items, the first fault by line.
TEST(RestoreStream, LongPrettyReportsReadInParts)
{
	const int n = 6000;
	std::vector<std::string> docs;
	for (int i = 0; i < n; i++)
		docs.push_back(
		    reprinted(doc("dir/" + std::to_string(i)), JSON_INDENT(2)));
	const size_t doc_lines =
	    std::count(docs[0].begin(), docs[0].end(), '\n') + 1;
	auto joined = [&](auto &&change) {
		std::string out;
		for (const std::string &d : docs)
			out += change(d) + "\n";
		return out;
	};
	auto same = [](const std::string &d) { return d; };
	// The entries' braces at the start of lines, where no document is.
	auto braces_left = [](std::string d) {
		for (size_t at; (at = d.find("\n    {")) != d.npos;)
			d.replace(at, 6, "\n{");
		return d;
	};
	const read_result lines = read_report(joined(same));
	ASSERT_TRUE(lines.ok) << lines.messages;
	ASSERT_EQ(lines.items.size(), size_t{n});
	EXPECT_GT(joined(same).size(), size_t{2} << 20);
	EXPECT_EQ(lines.items[n - 1].path, "dir/" + std::to_string(n - 1));

	read_result r = read_report(joined(braces_left));
	EXPECT_TRUE(r.ok);
	EXPECT_EQ(r.messages, "");
	EXPECT_EQ(paths_and_values(r.items), paths_and_values(lines.items));

	for (int bad : {n - 1, n / 2, 1}) {
		SCOPED_TRACE(bad);
		std::vector<std::string> saved = docs;
		docs[bad] = "{\"path\": 1}";
		r = read_report(joined(braces_left));
		docs = saved;
		EXPECT_FALSE(r.ok);
		EXPECT_EQ(r.messages,
		    fault("line " + std::to_string(bad * doc_lines + 1) +
		        ": no \"path\""));
	}
}

TEST(RestoreStream, TextReportsPastAnyValidOne)
{
	const std::string longest_path(PATH_MAX, 'p');
	std::string flood = header("f");
	for (int i = 0; i < 100000; i++)
		flood += ENTRY;
	const struct {
		const char *what;
		std::string report;
		std::string messages;
	} cases[] = {
	    {"a NUL byte in a path", header(std::string("a\0zzz", 5)) + ENTRY,
	        fault("line 1: a NUL byte, which no report holds")},
	    {"a NUL byte in an entry line",
	        header("a") + ENTRY + std::string("owner@:r::allow\0x\n", 18),
	        fault("line 8: a NUL byte, which no report holds")},
	    {"a path line past the longest",
	        header("a") + ENTRY + header(longest_path + "p") + ENTRY,
	        fault("line 8: longer than any line of a report (4104 "
	              "bytes)")},
	    {"an entry line past the longest",
	        header("a") + std::string(5000, ' ') + ENTRY,
	        fault("line 7: longer than any line of a report (4104 "
	              "bytes)")},
	    {"a flood of entries, refused at the 129th", flood,
	        fault("line 1: 129 entries for f, more than 128")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		read_result r = read_report(c.report);
		EXPECT_FALSE(r.ok);
		EXPECT_EQ(r.messages, c.messages);
	}
	read_result r = read_report(header(longest_path) + ENTRY);
	EXPECT_TRUE(r.ok) << r.messages;
}

// The largest lines and documents that getnfs4acl prints (and jq
// re-indents) stay within the bounds, and read back.
TEST(RestoreStream, TheLargestValidReportsReadBack)
{
	static const std::string name(NFS4_WHO_BUFSIZE - 1, '\x01');
	const nfs4_name_source long_names =
	    [](void *, uint32_t, bool) -> const char * { return name.c_str(); };
	AclPtr acl(nfs4_acl_new(1));
	for (int i = 0; i < NFS4_XATTR_MAX_ACES; i++) {
		nfs4_ace ace{};
		ace.type = ACE_TYPE_ALARM;
		ace.tag = ACE_TAG_ID;
		ace.id = INT32_MIN;
		ace.flags = ACE_FLAG_IDENTIFIER_GROUP | ACE_FLAG_FILE_INHERIT |
		    ACE_FLAG_DIRECTORY_INHERIT | ACE_FLAG_INHERIT_ONLY |
		    ACE_FLAG_NO_PROPAGATE_INHERIT | ACE_FLAG_INHERITED;
		ace.access_mask =
		    ACE_MASK_ALL & ~uint32_t{ACE_MASK_SYNCHRONIZE};
		ASSERT_EQ(nfs4_acl_append_copy(acl.get(), &ace), 0);
	}

	output_buffer text;
	ASSERT_EQ(nfs4_acl_append_text(acl.get(), FMT_VERBOSE | FMT_APPEND_ID,
	              long_names, nullptr, &text.data, &text.cap, &text.len),
	    0);
	const std::string_view line =
	    text.view().substr(0, text.view().find('\n'));
	EXPECT_LT(line.size(), REPORT_LINE_MAX);
	EXPECT_LT(line.size(), size_t{1450}) << line;

	struct stat st = {};
	st.st_uid = st.st_gid = static_cast<uid_t>(INT32_MIN);
	st.st_mode = S_IFDIR | 0755;
	const std::string path(PATH_MAX, '\x1f');
	output_buffer json;
	ASSERT_EQ(json_write_report(json, acl.get(), 0, st, path.c_str(),
	              FMT_VERBOSE, long_names),
	    json_step::done);
	const std::string widest = crlf(reprinted(std::string(json.view()),
	                               JSON_INDENT(7) | JSON_ENSURE_ASCII)) +
	    "\r\n";
	EXPECT_LE(widest.size(), REPORT_DOCUMENT_MAX);
	EXPECT_GT(widest.size(), REPORT_DOCUMENT_MAX * 9 / 10);
	for (const std::string &report :
	    {std::string(json.view()) + "\n", widest + widest}) {
		read_result r = read_report(report);
		EXPECT_TRUE(r.ok) << r.messages.substr(0, 200);
		EXPECT_EQ(r.items.size(), report == widest + widest ? 2u : 1u);
	}
}

// The id -1 that getnfs4acl prints for a stored 4294967295 fails that
// file alone, from the text (-n, -i) and JSON forms alike.
TEST(RestoreStream, IdMinusOneFailsItsFileAlone)
{
	const std::string minus_one = " id -1 names no user or group";
	const std::string j_minus_one = doc("j",
	    "{\"tag\": \"GROUP\", \"id\": -1, \"perms\": {\"BASIC\": "
	    "\"READ\"}, \"flags\": {\"BASIC\": \"NOINHERIT\"}, \"type\": "
	    "\"ALLOW\"}");
	const std::string report = header("a") + ENTRY + header("u") + ENTRY +
	    "         user:-1:r-------------:-------:allow\n" + header("g") +
	    "  group:-1:r::deny \r\n" + header("i") +
	    "  user:nosuchname:r:-:allow:-1\n" + ENTRY + header("b") + ENTRY;
	read_result r = read_report(report);
	ASSERT_TRUE(r.ok) << r.messages;
	EXPECT_EQ(r.messages, "");
	ASSERT_EQ(r.items.size(), 5u);
	const char *paths[] = {"a", "u", "g", "i", "b"};
	const char *faults[] = {"", "line 15 of report:", "line 22 of report:",
	    "line 29 of report:", ""};
	for (size_t i = 0; i < 5; i++) {
		SCOPED_TRACE(paths[i]);
		EXPECT_EQ(r.items[i].path, paths[i]);
		if (*faults[i] == '\0') {
			EXPECT_EQ(r.items[i].fault, "");
			EXPECT_FALSE(r.items[i].value.empty());
		} else {
			EXPECT_EQ(r.items[i].fault, faults[i] + minus_one);
			EXPECT_EQ(r.items[i].value, "");
		}
	}

	r = read_report(doc("a") + "\n" + j_minus_one + "\n");
	ASSERT_TRUE(r.ok) << r.messages;
	ASSERT_EQ(r.items.size(), 2u);
	EXPECT_EQ(r.items[0].fault, "");
	EXPECT_EQ(r.items[1].fault, "line 2 of report:" + minus_one);

	// The rest of such a line is still checked, and so is the block.
	r = read_report(header("u") + "user:-1:q::allow\n");
	EXPECT_FALSE(r.ok);
	EXPECT_EQ(r.messages,
	    fault("line 7: entry \"user:-1:q::allow\": permissions field: "
	          "\"q\" is not a permission letter (rwxpDdaARWcCos, or - for "
	          "none)"));
	r = read_report(header("u") + "user:-1:r::allow:5:6\n");
	EXPECT_FALSE(r.ok);
}

TEST(RestoreStream, MessagesQuoteLongInputsShort)
{
	const std::string long_word(3000, 'w');
	const std::string cut = long_word.substr(0, EXCERPT_MAX) + "...";
	auto text_header = [&](const char *from, const std::string &to) {
		std::string s = header("f");
		s.replace(s.find(from), strlen(from), to);
		return s + ENTRY;
	};
	const struct {
		const char *what;
		std::string report;
		std::string messages;
	} cases[] = {
	    {"an owner", text_header("owner: 0", "owner: " + long_word),
	        fault("line 2: bad id \"" + cut + "\"")},
	    {"a mode", text_header("0o100644", "0o" + long_word),
	        fault("line 4: bad mode \"" + cut + "\"")},
	    {"ACL flags", text_header("flags: none", "flags: " + long_word),
	        fault("line 6: bad ACL flags: \"" + cut +
	            "\" is not an ACL flag (auto-inherit, protected, "
	            "defaulted, comma-separated, or none alone)")},
	    {"a path without entries", header(long_word) + header("g") + ENTRY,
	        fault("line 1: no entries for " + cut)},
	    {"a key", doc("a").insert(1, "\"" + long_word + "\": 1, "),
	        fault("line 1: unknown key \"" + cut + "\" in the document")},
	    {"a tag",
	        doc("a",
	            "{\"tag\": \"" + long_word +
	                "\", \"id\": 1, \"perms\": {}, \"flags\": {}, "
	                "\"type\": \"ALLOW\"}"),
	        fault("line 1: unknown tag \"" + cut + "\"")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		read_result r = read_report(c.report);
		EXPECT_FALSE(r.ok);
		EXPECT_EQ(r.messages, c.messages);
	}

	// Entries of the command line, and no character cut in two.
	const std::string bad_perms(3000, 'q');
	v4acl::acl_ptr acl;
	testing::internal::CaptureStderr();
	EXPECT_FALSE(
	    parse_list(("owner@:" + bad_perms + "::allow").c_str(), "-s", acl));
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    warning(
	        "-s: entry \"owner@:" + bad_perms.substr(0, EXCERPT_MAX - 7) +
	        "...\": permissions field: \"q\" is not a permission letter "
	        "(rwxpDdaARWcCos, or - for none)"));
	const std::string e_acute = "\xc3\xa9";
	std::string text(EXCERPT_MAX - 1, 'a');
	text += e_acute + "zzz";
	EXPECT_EQ(excerpt(text), std::string(EXCERPT_MAX - 1, 'a') + "...");
	EXPECT_EQ(excerpt(long_word.substr(0, EXCERPT_MAX)),
	    long_word.substr(0, EXCERPT_MAX));
}

// A report read from a file or a pipe is read no further than its first
// line or document past any valid one.
TEST(RestoreStream, ReadingStopsAtWhatNoReportHolds)
{
	std::vector<restore_item> items;
	testing::internal::CaptureStderr();
	EXPECT_FALSE(read_restore_file("/dev/zero", items));
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    warning("/dev/zero: line 1: a NUL byte, which no report holds"));

	signal(SIGPIPE, SIG_IGN);
	const std::string dir = testing::TempDir() + "restore_stream_XXXXXX";
	std::vector<char> templ(dir.begin(), dir.end());
	templ.push_back('\0');
	ASSERT_NE(mkdtemp(templ.data()), nullptr);
	const std::string fifo = std::string(templ.data()) + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const struct {
		const char *what;
		std::string head, repeated, message;
	} cases[] = {
	    {"an endless line", "# File: ", "a",
	        "line 1: longer than any line of a report (4104 bytes)"},
	    {"an endless document", doc("a") + "\n{\"path\": \"", "a",
	        "line 2: a document larger than any report holds (524288 "
	        "bytes)"},
	    {"endless entries", "\n{\"acl\": [{}", ", {}",
	        "line 2: a document with more values than any report holds"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::thread writer([&] {
			int fd = open(fifo.c_str(), O_WRONLY);
			if (fd < 0)
				return;
			std::string block = c.head;
			while (block.size() < 65536)
				block += c.repeated;
			for (std::string_view rest = block;;) {
				ssize_t n = write(fd, rest.data(), rest.size());
				if (n < 0)
					break;
				rest = std::string_view(block).substr(
				    c.head.size());
			}
			close(fd);
		});
		testing::internal::CaptureStderr();
		EXPECT_FALSE(read_restore_file(fifo.c_str(), items));
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
		    warning(fifo + ": " + c.message));
		writer.join();
	}
	unlink(fifo.c_str());
	rmdir(templ.data());
}

// --- paths ------------------------------------------------------------------

namespace fs = std::filesystem;

struct path_case {
	const char *path;
	bool beneath;
	// The file it opens, relative to the root, or null.
	const char *opens;
	int error;
};

class ResolvedPaths : public testing::Test {
protected:
	void SetUp() override
	{
		std::string templ = testing::TempDir() + "restore_paths_XXXXXX";
		ASSERT_NE(mkdtemp(templ.data()), nullptr);
		top = fs::canonical(templ);
		root = top / "root";
		fs::create_directories(root / "d");
		fs::create_directories(top / "outside");
		for (const fs::path &f :
		    {root / "f", root / "d" / "g", top / "outside" / "x"})
			close(open(f.c_str(), O_CREAT | O_WRONLY, 0600));
		fs::create_symlink("f", root / "lf");
		fs::create_directory_symlink("d", root / "ld");
		fs::create_symlink("nowhere", root / "dangling");
		fs::create_directory_symlink("root", top / "lroot");
		rootfd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		ASSERT_GE(rootfd, 0);
	}
	void TearDown() override
	{
		close(rootfd);
		fs::remove_all(top);
	}

	// What open_fn gives for c: the same file as c.opens, or c.error.
	void check(const path_case &c, const char *how,
	    int (*open_fn)(int, const char *, bool, int))
	{
		SCOPED_TRACE(std::string(how) + " " + c.path +
		    (c.beneath ? " beneath" : ""));
		for (int flags :
		    {O_RDONLY | O_NONBLOCK | O_CLOEXEC, O_PATH | O_CLOEXEC}) {
			errno = 0;
			int fd = open_fn(rootfd, c.path, c.beneath, flags);
			int e = errno;
			if (c.opens == nullptr) {
				EXPECT_LT(fd, 0);
				EXPECT_EQ(e, c.error) << strerror(e);
				if (fd >= 0)
					close(fd);
				continue;
			}
			ASSERT_GE(fd, 0) << strerror(e);
			struct stat got, want;
			ASSERT_EQ(fstat(fd, &got), 0);
			close(fd);
			ASSERT_EQ(stat((root / c.opens).c_str(), &want), 0);
			EXPECT_EQ(got.st_ino, want.st_ino) << c.opens;
			EXPECT_EQ(got.st_dev, want.st_dev);
		}
	}

	fs::path top, root;
	int rootfd = -1;
};

TEST_F(ResolvedPaths, NoLinkAnywhereAndNeverOutOfTheRoot)
{
	const std::string abs_f = (root / "f").string();
	const std::string abs_through_link = (top / "lroot" / "f").string();
	const std::string abs_link_inside = (root / "ld" / "g").string();
	const path_case cases[] = {
	    {"f", false, "f", 0},
	    {"d/g", true, "d/g", 0},
	    {"./d/../f", true, "f", 0},
	    {"d//g", true, "d/g", 0},
	    {"d/", true, "d", 0},
	    {"d/..", true, ".", 0},
	    {".", true, ".", 0},
	    {"lf", false, nullptr, ELOOP},
	    {"lf", true, nullptr, ELOOP},
	    {"ld/g", true, nullptr, ELOOP},
	    {"ld/", false, nullptr, ELOOP},
	    {"ld", false, nullptr, ELOOP},
	    {"dangling", true, nullptr, ELOOP},
	    {"f/", true, nullptr, ENOTDIR},
	    {"f/x", false, nullptr, ENOTDIR},
	    {"missing", true, nullptr, ENOENT},
	    {"d/missing/g", true, nullptr, ENOENT},
	    {"../outside/x", false, "../outside/x", 0},
	    {"../outside/x", true, nullptr, EXDEV},
	    {"d/../../outside/x", true, nullptr, EXDEV},
	    {"..", true, nullptr, EXDEV},
	    {abs_f.c_str(), false, "f", 0},
	    {abs_through_link.c_str(), false, nullptr, ELOOP},
	    {abs_link_inside.c_str(), false, nullptr, ELOOP},
	};
	for (const path_case &c : cases) {
		check(c, "openat2", open_no_links);
		check(c, "walk", open_no_links_by_walk);
	}
}

// What the restore opens: a file that cannot be opened for reading (a
// socket) is opened as a path, and a link still fails.
TEST_F(ResolvedPaths, TargetsThatCannotBeReadAreOpenedAsPaths)
{
	const fs::path sock = root / "d" / "sock";
	int s = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(s, 0);
	sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	ASSERT_LT(sock.string().size(), sizeof(addr.sun_path));
	strcpy(addr.sun_path, sock.c_str());
	ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)),
	    0);
	set_target t;
	EXPECT_EQ(t.open_resolved(rootfd, "d/sock", true), 0)
	    << strerror(errno);
	EXPECT_TRUE(S_ISSOCK(t.status().st_mode));
	close(s);
	fs::create_symlink("sock", root / "d" / "lsock");
	set_target link;
	EXPECT_EQ(link.open_resolved(rootfd, "d/lsock", true), -1);
	EXPECT_EQ(errno, ELOOP);
}

} // namespace
