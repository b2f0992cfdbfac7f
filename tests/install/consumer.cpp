/* SPDX-License-Identifier: BSD-2-Clause */
// A C++ program built against the installed library and its owning
// pointers through pkg-config.
#include <stdio.h>

#include <v4acl.hpp>

int
main()
{
	// owner@ allow with read_data, write_data and read_acl.
	static const unsigned char value[] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
	    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x02, 0, 0x03, 0, 0, 0, 1};
	v4acl::acl_ptr acl(acl_nfs4_xattr_load(value, sizeof(value), 0));
	if (!acl)
		return 1;
	v4acl::malloc_ptr<char> text(
	    _nfs4_acl_to_text_np(acl.get(), nullptr, 0));
	if (!text)
		return 1;
	fputs(text.get(), stdout);
	return 0;
}
