/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The reports of the module: getnfs4acl -j's document of a file, written
 * by the command's own writer and turned into Python objects.
 */
#ifndef V4ACL_PY_DOCUMENTS_H
#define V4ACL_PY_DOCUMENTS_H

#include <Python.h>
#include <stdint.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "output_buffer.h"
#include "v4acl.h"
#include "v4acl.hpp"

/* Why a document could not be had: an errno and its text. */
struct doc_error {
	int err = 0;
	std::string why; /* empty: strerror(err) */
};

/*
 * Takes the library's messages in this thread for as long as it lives,
 * keeping the first: they become the text of an exception, never lines
 * on standard error.
 */
class message_capture {
public:
	message_capture();
	~message_capture();
	message_capture(const message_capture &) = delete;
	message_capture &operator=(const message_capture &) = delete;

	const std::string &first() const { return first_; }

private:
	static void keep(void *arg, const char *message);
	std::string first_;
	nfs4_message_sink old_;
	void *old_arg_;
};

/*
 * User and group names looked up once for the length of one walk, as the
 * command looks each up once a run: an nfs4_name_source.
 */
class walk_names {
public:
	static const char *lookup(void *arg, uint32_t id, bool group);

private:
	std::unordered_map<uint64_t, std::optional<std::string>> names_;
};

/*
 * Names for get(), shared by the threads: each remembered for a second,
 * so that reading many files owned by a few users looks each up about
 * once, while a long-lived program still sees a renamed user soon.
 */
const char *recent_names(void *arg, uint32_t id, bool group);

/*
 * The ACL of the stored value of len bytes of the file with status st;
 * false with the reason in e.  No GIL needed.
 */
bool decode_value(const void *value, size_t len, const struct stat &st,
    v4acl::acl_ptr &acl, doc_error &e);

/*
 * The document of the file with status st named path, holding the stored
 * value of len bytes, appended to out; false with the reason in e.  No
 * GIL needed.
 */
bool write_document(output_buffer &out, const void *value, size_t len,
    const struct stat &st, const char *path, int options,
    nfs4_name_source names, void *arg, doc_error &e);

/* The same for an ACL already decoded from the file's value. */
bool write_acl_report(output_buffer &out, const nfs4_acl *acl,
    const struct stat &st, const char *path, int options,
    nfs4_name_source names, void *arg, doc_error &e);

/* The document of acl (its entries alone matter), for the entry lists. */
bool write_acl_document(output_buffer &out, const nfs4_acl *acl, int options,
    doc_error &e);

/*
 * The Python value of JSON text as the writer writes it: what json.loads
 * gives, key order included.  A new reference, or null with an exception.
 * Needs the GIL.
 */
PyObject *json_to_python(std::string_view text);

#endif
