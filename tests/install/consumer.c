/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * A C program built against the installed library through pkg-config,
 * statically: the library's C++ runtime and its own dependencies must come
 * from the pkg-config file alone.
 */
#include <stdio.h>
#include <stdlib.h>

#include <v4acl.h>

int
main(void)
{
	/* owner@ allow with read_data, write_data and read_acl. */
	static const unsigned char value[] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
	    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x02, 0, 0x03, 0, 0, 0, 1};
	nfs4_acl *acl = acl_nfs4_xattr_load(value, sizeof(value), 0);
	if (acl == NULL)
		return 1;
	/* A parse and an edit run C++ code that can throw inside. */
	char entry[] = "everyone@:read_set::allow";
	if (nfs4_acl_add_text(acl, entry, NULL) != 0) {
		nfs4_acl_free(acl);
		return 1;
	}
	char *text = _nfs4_acl_to_text_np(acl, NULL, 0);
	nfs4_acl_free(acl);
	if (text == NULL)
		return 1;
	fputs(text, stdout);
	free(text);
	return 0;
}
