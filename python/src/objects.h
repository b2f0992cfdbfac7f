/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * get()'s document made straight from the decoded ACL: the Python objects
 * that json.loads gives for the line getnfs4acl -j prints, without writing
 * and reading back that text.  The writer stays the reference the tests
 * hold these objects against.
 */
#ifndef V4ACL_PY_OBJECTS_H
#define V4ACL_PY_OBJECTS_H

#include <Python.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "documents.h"
#include "v4acl.h"
#include "v4acl.hpp"

/*
 * A file's document, checked as the writer checks it and its names looked
 * up, so that making its objects can only run out of memory.  Reused by a
 * thread from file to file, which keeps its buffers.
 */
struct prepared_document {
	v4acl::acl_ptr acl;
	struct stat st {};
	const char *path = nullptr; /* the caller's, until the objects exist */
	int options = 0;
	int trivial = 0;
	std::vector<int32_t> ids; /* each entry's "id" */
	std::string who; /* the named entries' names, each ending in NUL */
};

/*
 * Checks d (acl, st, path and options set) and looks its names up through
 * names(arg, ...): false with what the writer would have failed with in
 * e.  No GIL needed.
 */
bool prepare_document(prepared_document &d, nfs4_name_source names, void *arg,
    doc_error &e);

/* The document of a prepared d: a new reference, or null with an exception. */
PyObject *document_object(const prepared_document &d);

#endif
