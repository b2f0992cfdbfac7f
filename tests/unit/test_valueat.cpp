/* SPDX-License-Identifier: BSD-2-Clause */
// acl_nfs4_get_valueat: the stored value of a file named relative to a
// directory descriptor, and the status of the same file, links not
// followed where asked.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"
#include "valueat_support.h"

namespace {

TEST_F(ValueAt, FilesNamedInADirectory)
{
	// Opened just to create the file; "bare" is given no value below, for the ENODATA row.
	close(open(at("file").c_str(), O_CREAT | O_WRONLY, 0600));
	close(open(at("bare").c_str(), O_CREAT | O_WRONLY, 0600));
	ASSERT_EQ(mkdir(at("dir").c_str(), 0700), 0);
	ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
	ASSERT_EQ(symlink("file", at("link").c_str()), 0);
	ASSERT_EQ(symlink("dir", at("dirlink").c_str()), 0);
	ASSERT_EQ(symlink("missing", at("dangling").c_str()), 0);
	give("file", "file's");
	give("dir", "dir's");
	give("fifo", "fifo's");
	// The link has a value different from its target's, so reading the wrong one of the two would
	// show.
	give("link", "link's own");

	// The expected type is set in rows that fail as well: for "bare" and the links the file was
	// reached, and its status is filled in although there is no value.
	struct Case {
		const char *name;
		int flags;
		Outcome expect;
	} cases[] = {
	    {"file", AT_SYMLINK_NOFOLLOW, {0, 0, "file's", S_IFREG}},
	    {"dir", AT_SYMLINK_NOFOLLOW, {0, 0, "dir's", S_IFDIR}},
	    // Read as a path: a FIFO without a writer is not waited on.
	    {"fifo", AT_SYMLINK_NOFOLLOW, {0, 0, "fifo's", S_IFIFO}},
	    {"bare", AT_SYMLINK_NOFOLLOW, {-1, ENODATA, "", S_IFREG}},
	    // Links are not followed, to files, directories or nothing.
	    {"link", AT_SYMLINK_NOFOLLOW, {-1, ELOOP, "", S_IFLNK}},
	    {"dirlink", AT_SYMLINK_NOFOLLOW, {-1, ELOOP, "", S_IFLNK}},
	    {"dangling", AT_SYMLINK_NOFOLLOW, {-1, ELOOP, "", S_IFLNK}},
	    // Without the flag they are, as a path would be.
	    {"link", 0, {0, 0, "file's", S_IFREG}},
	    {"dirlink", 0, {0, 0, "dir's", S_IFDIR}},
	    {"dangling", 0, {-1, ENOENT, "", 0}},
	    // Not reached: the status is left alone.
	    {"missing", AT_SYMLINK_NOFOLLOW, {-1, ENOENT, "", 0}},
	    {"file/x", AT_SYMLINK_NOFOLLOW, {-1, ENOTDIR, "", 0}},
	    {"", AT_SYMLINK_NOFOLLOW, {-1, ENOENT, "", 0}},
	};
	for (const Case &c : cases) {
		Outcome o = call(dirfd, c.name, c.flags);
		EXPECT_EQ(o.result, c.expect.result) << c.name;
		EXPECT_EQ(o.err, c.expect.err)
		    << c.name << ": " << strerror(o.err);
		EXPECT_EQ(o.value, c.expect.value) << c.name;
		EXPECT_EQ(o.type, c.expect.type) << c.name;
	}
}

TEST_F(ValueAt, StatusIsOfTheFileTheValueCameFrom)
{
	// A mode other than the 0600 used elsewhere, for the comparison of st_mode.
	close(open(at("file").c_str(), O_CREAT | O_WRONLY, 0640));
	give("file", "v");
	struct stat expect;
	ASSERT_EQ(stat(at("file").c_str(), &expect), 0);
	void *value = nullptr;
	size_t len = 0;
	struct stat st;
	// Value and status must belong to one file, so inode and mode are compared with those of a
	// separate stat().
	ASSERT_EQ(acl_nfs4_get_valueat(dirfd, "file", AT_SYMLINK_NOFOLLOW,
	              &value, &len, &st),
	    0);
	// The value is the caller's to free, and must be freed here since the next call puts a new
	// pointer in its place.
	free(value);
	EXPECT_EQ(st.st_ino, expect.st_ino);
	EXPECT_EQ(st.st_mode, expect.st_mode);
	// The status may be left out.
	ASSERT_EQ(acl_nfs4_get_valueat(dirfd, "file", 0, &value, &len, nullptr),
	    0);
	// Built with the length, as the value is bytes and not a C string.
	EXPECT_EQ(std::string(static_cast<char *>(value), len), "v");
	free(value);
}

TEST_F(ValueAt, WorkingDirectoryAndNestedNames)
{
	ASSERT_EQ(mkdir(at("d").c_str(), 0700), 0);
	close(open(at("d/f").c_str(), O_CREAT | O_WRONLY, 0600));
	give("d/f", "nested");
	EXPECT_EQ(call(dirfd, "d/f", AT_SYMLINK_NOFOLLOW).value, "nested");
	// AT_FDCWD with a name that at() has made absolute, so the result does not depend on where the
	// test runs.
	EXPECT_EQ(call(AT_FDCWD, at("d/f").c_str(), 0).value, "nested");
	// An absolute name ignores dirfd, as openat does.
	EXPECT_EQ(call(-1, at("d/f").c_str(), 0).value, "nested");
}

// With AT_EMPTY_PATH and an empty name the descriptor itself is the file, and how it was opened
// decides the way to read it.
TEST_F(ValueAt, TheFileOpenAsTheDescriptor)
{
	close(open(at("file").c_str(), O_CREAT | O_WRONLY, 0600));
	ASSERT_EQ(symlink("file", at("link").c_str()), 0);
	give("file", "file's");
	give("link", "link's own");
	struct Case {
		const char *what;
		const char *name;
		int open_flags;
		Outcome expect;
		// The reads expected, in order. An O_PATH descriptor cannot be read with fgetxattr, so a
		// read by path follows; a link is refused before any read.
		std::vector<std::string> calls;
	} cases[] = {
	    {"a descriptor open for reading", "file", O_RDONLY,
	        {0, 0, "file's", S_IFREG}, {"fd"}},
	    {"an O_PATH descriptor", "file", O_PATH, {0, 0, "file's", S_IFREG},
	        {"fd", "path"}},
	    {"a directory", ".", O_RDONLY | O_DIRECTORY,
	        {-1, ENODATA, "", S_IFDIR}, {"fd"}},
	    {"a link opened as itself", "link", O_PATH | O_NOFOLLOW,
	        {-1, ELOOP, "", S_IFLNK}, {}},
	};
	for (const Case &c : cases) {
		// O_PATH with O_NOFOLLOW opens the link itself, where O_NOFOLLOW alone would fail with
		// ELOOP.
		int fd = openat(dirfd, c.name, c.open_flags | O_CLOEXEC);
		ASSERT_GE(fd, 0) << c.what;
		// The list grows from call to call, so it is emptied to hold this case's reads alone.
		store.calls.clear();
		Outcome o = call(fd, "", AT_EMPTY_PATH);
		EXPECT_EQ(o.result, c.expect.result) << c.what;
		EXPECT_EQ(o.err, c.expect.err) << c.what;
		EXPECT_EQ(o.value, c.expect.value) << c.what;
		EXPECT_EQ(o.type, c.expect.type) << c.what;
		EXPECT_EQ(store.calls, c.calls) << c.what;
		close(fd);
	}
	// A bad descriptor is not reached.
	EXPECT_EQ(call(-1, "", AT_EMPTY_PATH).err, EBADF);
	EXPECT_EQ(call(999, "", AT_EMPTY_PATH).err, EBADF);
}

// acl_nfs4_read_value: the value and status of a read that
// acl_nfs4_load_read would decode as it stands; nothing for any other read.
TEST_F(ValueAt, ReadValueOnlyWhereLoadReadWouldDecodeIt)
{
	// Turns the encoded bytes into the std::string that the store holds; built from a range, it
	// keeps the NULs.
	auto text = [](const bytes &b) {
		return std::string(b.begin(), b.end());
	};
	const std::string good = text(stored_value(0, {{0, 0, 1, 0x1, 3}}));
	// Inheritance flags 0x3 on what will be a regular file. The size is valid, so the value is
	// still handed over.
	const std::string inherit =
	    text(stored_value(0, {{0, 0x3, 1, 0x1, 3}}));
	// 20 bytes over the largest valid size: read_value must answer 0 and not give out a part of
	// it.
	const std::string big(NFS4_XATTR_MAX_SIZE + 20, '\0');
	for (const char *name : {"file", "inherit", "big", "bare"})
		close(open(at(name).c_str(), O_CREAT | O_WRONLY, 0600));
	ASSERT_EQ(mkdir(at("dir").c_str(), 0700), 0);
	// Values with NULs in them, which give() does not take.
	for (auto [name, v] : {std::pair{"file", &good}, {"dir", &good},
	         {"inherit", &inherit}, {"big", &big}}) {
		struct stat st;
		ASSERT_EQ(stat(at(name).c_str(), &st), 0);
		// Keyed by device and inode, so the value belongs to the file and not to the name used to
		// reach it.
		store.values[{st.st_dev, st.st_ino}] = *v;
	}

	struct Case {
		const char *name;
		int result;
		const std::string *value;
		mode_t type;
	} cases[] = {
	    {"file", 1, &good, S_IFREG},
	    {"dir", 1, &good, S_IFDIR},
	    // Decoding fails, and acl_nfs4_load_read says so.
	    {"inherit", 1, &inherit, S_IFREG},
	    {"big", 0, nullptr, 0},
	    {"bare", 0, nullptr, 0},
	    {"missing", 0, nullptr, 0},
	};
	for (const Case &c : cases) {
		const std::string path = at(c.name);
		// Not null even for "missing": a failed read is also an object, and it has to be freed.
		nfs4_file_read *read = acl_nfs4_read_file(path.c_str());
		ASSERT_NE(read, nullptr) << c.name;
		const void *value = nullptr;
		uint32_t size = 0;
		struct stat got {};
		testing::internal::CaptureStderr();
		// 0 means that there is nothing to decode. It is no failure, so value stays null and
		// nothing is printed.
		EXPECT_EQ(acl_nfs4_read_value(read, &value, &size, &got),
		    c.result)
		    << c.name;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
		if (c.result == 1) {
			// Compared before read is freed at the end of the loop; the value is const and not
			// freed by itself.
			EXPECT_EQ(std::string(static_cast<const char *>(value),
			              size),
			    *c.value)
			    << c.name;
			struct stat want;
			ASSERT_EQ(stat(path.c_str(), &want), 0);
			EXPECT_EQ(got.st_ino, want.st_ino) << c.name;
			EXPECT_EQ(got.st_mode & S_IFMT, c.type) << c.name;
		} else {
			EXPECT_EQ(value, nullptr) << c.name;
		}
		acl_nfs4_file_read_free(read);
	}
	errno = 0;
	// A null read is a wrong call, answered with -1 and EINVAL and so distinct from the 0 above.
	EXPECT_EQ(acl_nfs4_read_value(nullptr, nullptr, nullptr, nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
}

// Each row has one bad argument. This test makes no file "x", and EINVAL is expected rather than
// ENOENT, so the arguments are checked before the file is looked for.
TEST_F(ValueAt, BadArguments)
{
	void *value = nullptr;
	size_t len = 0;
	struct stat st;
	struct Case {
		const char *what;
		const char *name;
		int flags;
		void **value;
		size_t *len;
	} cases[] = {
	    {"null name", nullptr, 0, &value, &len},
	    {"null value", "x", 0, nullptr, &len},
	    {"null length", "x", 0, &value, nullptr},
	    {"another flag", "x", AT_SYMLINK_NOFOLLOW | AT_REMOVEDIR, &value,
	        &len},
	};
	for (const Case &c : cases) {
		errno = 0;
		EXPECT_EQ(acl_nfs4_get_valueat(dirfd, c.name, c.flags, c.value,
		              c.len, &st),
		    -1)
		    << c.what;
		EXPECT_EQ(errno, EINVAL) << c.what;
	}
}

} // namespace
