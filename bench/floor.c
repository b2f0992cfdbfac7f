/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The floor of the reader and the text header: per operand exactly the
 * system calls they need when taken in the plain order (size query, read
 * into an exact buffer, the reader's stat, the header's stat), then the raw
 * value written to standard output, with nothing decoded or rendered.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#define ATTR "system.nfs4_acl_xdr"

int
main(int argc, char *argv[])
{
	int status = 0;
	for (int i = 1; i < argc; i++) {
		const char *path = argv[i];
		ssize_t size = getxattr(path, ATTR, NULL, 0);
		if (size < 0) {
			perror(path);
			status = 1;
			continue;
		}
		char *buf = malloc(size > 0 ? (size_t)size : 1);
		if (buf == NULL) {
			perror("malloc");
			return 1;
		}
		ssize_t len = getxattr(path, ATTR, buf, (size_t)size);
		struct stat st;
		if (len < 0 || stat(path, &st) != 0 || stat(path, &st) != 0) {
			perror(path);
			status = 1;
		} else {
			fwrite(buf, 1, (size_t)len, stdout);
		}
		free(buf);
	}
	return status;
}
