/* SPDX-License-Identifier: BSD-2-Clause */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include "output.h"
#include "output_buffer.h"

namespace {

// An empty piece into a buffer that never grew copies nothing; the
// sanitized build reports a copy to its null block.
TEST(OutputBuffer, EmptyPiecesBeforeTheFirstGrowth)
{
	output_buffer out;
	out.put(std::string_view());
	EXPECT_TRUE(out.append(""));
	EXPECT_EQ(out.len, 0u);
	EXPECT_TRUE(out.append("abc"));
	out.put(std::string_view());
	EXPECT_EQ(out.view(), "abc");
}

} // namespace

// The held output (output::hold), which getnfs4acl puts in front of
// stdio.  Its state is the process's, so each case runs in a child whose
// standard output is a file of the test's.
namespace held {

// The child's exit status after f(), which returns it, with fd as stdout.
int
in_child(int fd, int (*f)())
{
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fd, STDOUT_FILENO);
		_exit(f());
	}
	int status = -1;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string
read_all(int fd)
{
	std::string s;
	char buf[65536];
	lseek(fd, 0, SEEK_SET);
	for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
		s.append(buf, static_cast<size_t>(n));
	return s;
}

// Pieces of every size around the held buffer's (64 KiB), written,
// assembled in place (one cut back as a failed report is) and flushed
// in between: what reaches the file is what was written, in order.
std::string
pieces(bool write)
{
	std::string expected;
	const size_t sizes[] = {1, 100, 4095, 4096, 65535, 65536, 65537, 200000,
	    7, 3000};
	for (int round = 0; round < 3; round++) {
		for (size_t k = 0; k < std::size(sizes); k++) {
			std::string s(sizes[k], static_cast<char>('a' + k));
			s.back() = '\n';
			if (write)
				output::write(s);
			expected += s;
			std::string r(sizes[(k + 3) % std::size(sizes)],
			    static_cast<char>('A' + k));
			if (write) {
				output_buffer *h = output::held();
				size_t start = h->len;
				h->append(r);
				h->append("cut");
				h->len = start + r.size();
				output::settle();
			}
			expected += r;
			if (write && k == 4)
				output::flush();
		}
	}
	return expected;
}

int
write_pieces()
{
	if (!output::hold())
		return 2;
	pieces(true);
	return output::finish() ? 0 : 1;
}

TEST(HeldOutput, SameBytesInOrder)
{
	FILE *f = tmpfile();
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(in_child(fileno(f), write_pieces), 0);
	EXPECT_EQ(read_all(fileno(f)), pieces(false));
	fclose(f);
}

// A full disk: what is held fails at the flush, with its cause, and
// nothing is written or held after it.
int
fill_disk()
{
	if (!output::hold() || !output::write("report\n") || output::failed())
		return 2;
	if (output::flush() || !output::failed())
		return 3;
	if (output::write("more\n"))
		return 4;
	output::held()->append("report\n");
	output::settle();
	if (output::held()->len != 0)
		return 5;
	return output::finish() ? 6 : 0;
}

TEST(HeldOutput, FailureStopsEverything)
{
	int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(in_child(fd, fill_disk), 0);
	close(fd);
}

} // namespace held
