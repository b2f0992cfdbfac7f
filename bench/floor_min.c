/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The least a reader of these attributes can do per operand: one read into
 * a buffer of the largest valid value size and one stat, then the raw value
 * written to standard output, with nothing decoded or rendered.
 */
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#define ATTR "system.nfs4_acl_xdr"
/* An 8-byte head and at most 128 entries of 20 bytes. */
#define MAX_VALUE (8 + 128 * 20)

int
main(int argc, char *argv[])
{
	int status = 0;
	for (int i = 1; i < argc; i++) {
		const char *path = argv[i];
		char buf[MAX_VALUE];
		ssize_t len = getxattr(path, ATTR, buf, sizeof(buf));
		struct stat st;
		if (len < 0 || stat(path, &st) != 0) {
			perror(path);
			status = 1;
			continue;
		}
		fwrite(buf, 1, (size_t)len, stdout);
	}
	return status;
}
