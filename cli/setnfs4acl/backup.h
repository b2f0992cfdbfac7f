/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * setnfs4acl --backup=FILE: before a file's value changes, its old value
 * is appended to FILE as the line getnfs4acl -j prints for it, and synced,
 * so that setnfs4acl --restore=FILE undoes the run even when it is cut
 * short.
 */
#ifndef SETNFS4ACL_BACKUP_H
#define SETNFS4ACL_BACKUP_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "output_buffer.h"
#include "target.h"

/*
 * Appends to out (without a newline) the getnfs4acl -j line of the file
 * named path with status st and stored value value (none when has_value
 * is false), after checking that --restore reads it back to that very
 * value.  A file without a value is recorded with the trivial ACL of its
 * mode, marked trivial: a report cannot say "no value", and that ACL
 * gives what the mode gave.  false with the reason in why when no line
 * can give the value back; out keeps what it held.
 */
bool backup_line(std::string_view value, bool has_value, const struct stat &st,
    const char *path, output_buffer &out, std::string &why);

class backup_file {
public:
	backup_file() = default;
	backup_file(const backup_file &) = delete;
	backup_file &operator=(const backup_file &) = delete;
	~backup_file();

	/*
	 * Opens name for appending, created 0600 when missing (it holds the
	 * ACLs of a share); false after a message.
	 */
	bool open(const char *name);

	/*
	 * Appends the line of the value t read, under path, and syncs it to
	 * stable storage.  false with the reason in why when the file is not
	 * to change: either its value cannot be recorded, or the backup
	 * itself could not be written, and then failed() holds and no
	 * further file is to change.
	 */
	bool record(const set_target &t, const std::string &path,
	    std::string &why);

	bool failed() const { return failed_; }

private:
	bool fail(const char *what, std::string &why);

	int fd_ = -1;
	const char *name_ = nullptr;
	bool failed_ = false;
	output_buffer line_;
};

#endif
