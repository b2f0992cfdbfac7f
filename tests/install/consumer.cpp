/* SPDX-License-Identifier: BSD-2-Clause */
// A program built against the installed library through pkg-config.
#include <stdio.h>
#include <stdlib.h>

#include <v4acl.h>

int
main()
{
	// owner@ allow with read_data, write_data and read_acl.
	static const unsigned char value[] = {
		0, 0, 0, 0, 0, 0, 0, 1,
		0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x02, 0, 0x03, 0, 0, 0, 1,
	};
	nfs4_acl *acl = acl_nfs4_xattr_load(value, sizeof(value), 0);
	if (acl == nullptr)
		return 1;
	char *text = _nfs4_acl_to_text_np(acl, nullptr, 0);
	nfs4_acl_free(acl);
	if (text == nullptr)
		return 1;
	fputs(text, stdout);
	free(text);
	return 0;
}
