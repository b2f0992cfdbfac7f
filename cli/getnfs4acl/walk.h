/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * getnfs4acl -R: everything beneath a directory operand, in walk order
 * (depth first, a directory before its entries, the entries of each
 * directory in byte order of their names), reached by descriptors without
 * following a symbolic link.  The files are read one after another, or
 * ahead by a few threads while the caller prints them in order: once the
 * reads prove slow, or once a walk of fast reads proves long.
 */
#ifndef V4ACL_CLI_WALK_H
#define V4ACL_CLI_WALK_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>

#include "output_buffer.h"

/* One file of the walk, as its reads found it. */
struct walked_file {
	const char *path; /* the operand joined with the names */
	/*
	 * What failed, with its errno in err: nothing (err 0), reaching the
	 * file (opening it, taking its status), or reading its ACL.
	 */
	enum step { none, reach, read_acl } failed = none;
	int err = 0;
	struct stat st {};
	const char *value = nullptr; /* the stored value, len bytes */
	size_t len = 0;
	/* A directory whose entries could not be read: the errno, else 0. */
	int list_err = 0;
	/* The report a reader thread made of it (walk_renderer), else null. */
	const char *report = nullptr;
	size_t report_len = 0;
};

/*
 * What the threads that read ahead of fast reads make of each regular file
 * they read without a failure, so that the cursor's thread only writes.
 */
class walk_renderer {
public:
	/*
	 * The report of f (path, status and value; no failure) into out,
	 * whose len is 0: true, or false to leave the file to the cursor.
	 * Called by several threads at once, never by the cursor's.
	 */
	virtual bool render(const walked_file &f, output_buffer &out) = 0;

protected:
	~walk_renderer() = default;
};

class tree_walk {
public:
	/*
	 * The walk beneath the directory open as fd (taken over), whose
	 * path is top.  A directory that cannot be read leaves the walk
	 * empty, with the errno in list_error().  With may_chdir, no other
	 * thread resolves paths meanwhile: the walk may move the working
	 * directory, and puts it back before it ends.  With render, the
	 * threads that read ahead of fast reads render what they read too.
	 */
	tree_walk(int fd, std::string top, bool may_chdir,
	    walk_renderer *render = nullptr);
	~tree_walk();
	tree_walk(const tree_walk &) = delete;
	tree_walk &operator=(const tree_walk &) = delete;

	int list_error() const;

	/*
	 * The next file to print, or false at the end.  Links, devices,
	 * FIFOs and sockets are passed over.  What f points into stays valid
	 * until the next call.
	 */
	bool next(walked_file &f);

	/*
	 * Stops the readers and goes back to the working directory: 0, or
	 * the errno of a working directory that cannot be entered again.
	 * The destructor ends a walk not ended.
	 */
	int end();

	struct state;

private:
	std::unique_ptr<state> s_;
};

#endif
