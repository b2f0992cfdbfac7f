/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * v4acl for C++: owning pointers for what the library allocates and hands
 * out, so that every path releases it exactly once.
 *
 *	v4acl::acl_ptr acl(acl_nfs4_get_file(path));
 *	v4acl::malloc_ptr<char> text(_nfs4_acl_to_text_np(acl.get(), &n, 0));
 */
#ifndef V4ACL_HPP
#define V4ACL_HPP

#include <stdlib.h>

#include <memory>

#include "v4acl.h"

namespace v4acl {

/* Buffers, strings and free-standing entries: released with free. */
struct free_deleter {
	void operator()(void *p) const { free(p); }
};
template <class T> using malloc_ptr = std::unique_ptr<T, free_deleter>;
using ace_ptr = malloc_ptr<nfs4_ace>;

struct acl_deleter {
	void operator()(nfs4_acl *acl) const { nfs4_acl_free(acl); }
};
using acl_ptr = std::unique_ptr<nfs4_acl, acl_deleter>;

} // namespace v4acl

#endif
