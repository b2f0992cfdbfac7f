/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The floor of setnfs4acl -R: walks the tree under each operand with
 * descriptors and, per file and directory, makes exactly one open, one
 * fgetxattr, one fstat and one fsetxattr (writing back the value it read),
 * with nothing parsed, computed or encoded.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#define ATTR "system.nfs4_acl_xdr"

static int status;

/* The one file: fd is open; 1 when it is a directory to walk into. */
static int
touch(int fd, const char *name)
{
	char buf[2568];
	struct stat st;
	ssize_t len = fgetxattr(fd, ATTR, buf, sizeof(buf));
	if (len < 0 || fstat(fd, &st) != 0 ||
	    fsetxattr(fd, ATTR, buf, (size_t)len, 0) != 0) {
		perror(name);
		status = 1;
		return 0;
	}
	return S_ISDIR(st.st_mode);
}

static void
walk(int top)
{
	DIR *dir = fdopendir(top);
	if (dir == NULL) {
		perror("fdopendir");
		close(top);
		status = 1;
		return;
	}
	struct dirent *de;
	while ((de = readdir(dir)) != NULL) {
		if (strcmp(de->d_name, ".") == 0 ||
		    strcmp(de->d_name, "..") == 0)
			continue;
		int fd = openat(dirfd(dir), de->d_name,
		    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
		if (fd < 0) {
			perror(de->d_name);
			status = 1;
			continue;
		}
		if (touch(fd, de->d_name))
			walk(fd);
		else
			close(fd);
	}
	closedir(dir);
}

int
main(int argc, char *argv[])
{
	for (int i = 1; i < argc; i++) {
		int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
		if (fd < 0) {
			perror(argv[i]);
			status = 1;
			continue;
		}
		if (touch(fd, argv[i]))
			walk(fd);
		else
			close(fd);
	}
	return status;
}
