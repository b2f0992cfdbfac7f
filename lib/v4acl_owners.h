/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Owning pointers for what the library allocates and hands out, so that
 * every path releases it exactly once.  C++ only; not installed.
 */
#ifndef V4ACL_OWNERS_H
#define V4ACL_OWNERS_H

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
