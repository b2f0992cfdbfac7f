/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The floor of the reader and the text header: per operand exactly the
 * system calls they need when taken in the plain order (size query, read
 * into an exact buffer, the reader's stat, the header's stat), then the raw
 * value written to standard output, with nothing decoded or rendered.
 *
 * floor --same-calls: per operand the five calls that getnfs4acl makes on
 * a local file system (stat, open, fstat, fgetxattr into a buffer of the
 * largest valid size, close), so that what the command spends beyond them
 * is its own work.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#define ATTR "system.nfs4_acl_xdr"
/* An 8-byte head and at most 128 entries of 20 bytes. */
#define MAX_VALUE (8 + 128 * 20)

static int
plain_calls(const char *path)
{
	ssize_t size = getxattr(path, ATTR, NULL, 0);
	if (size < 0) {
		perror(path);
		return 1;
	}
	char *buf = malloc(size > 0 ? (size_t)size : 1);
	if (buf == NULL) {
		perror("malloc");
		exit(1);
	}
	ssize_t len = getxattr(path, ATTR, buf, (size_t)size);
	struct stat st;
	int status = 0;
	if (len < 0 || stat(path, &st) != 0 || stat(path, &st) != 0) {
		perror(path);
		status = 1;
	} else {
		fwrite(buf, 1, (size_t)len, stdout);
	}
	free(buf);
	return status;
}

static int
same_calls(const char *path)
{
	struct stat before, st;
	if (stat(path, &before) != 0) {
		perror(path);
		return 1;
	}
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		perror(path);
		return 1;
	}
	char buf[MAX_VALUE];
	ssize_t len = -1;
	if (fstat(fd, &st) == 0)
		len = fgetxattr(fd, ATTR, buf, sizeof(buf));
	close(fd);
	if (len < 0) {
		perror(path);
		return 1;
	}
	fwrite(buf, 1, (size_t)len, stdout);
	return 0;
}

int
main(int argc, char *argv[])
{
	int first = 1;
	int (*read_one)(const char *) = plain_calls;
	if (argc > 1 && strcmp(argv[1], "--same-calls") == 0) {
		read_one = same_calls;
		first = 2;
	}
	int status = 0;
	for (int i = first; i < argc; i++)
		status |= read_one(argv[i]);
	return status;
}
