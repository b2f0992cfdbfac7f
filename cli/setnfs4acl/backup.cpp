/* SPDX-License-Identifier: BSD-2-Clause */
/* The backup file of setnfs4acl --backup. */
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backup.h"
#include "json_writer.h"
#include "name_cache.h"
#include "restore_report.h"
#include "v4acl.hpp"

namespace {

using v4acl::acl_ptr;

bool
refuse(std::string &why, std::string reason)
{
	why = std::move(reason);
	return false;
}

/* The trivial ACL of the mode, as -b gives it, encoded. */
acl_ptr
trivial_acl(const struct stat &st, std::string &encoded)
{
	const int is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
	acl_ptr acl(nfs4_acl_new(is_dir));
	if (!acl ||
	    !calculate_inherited_acl(nullptr, acl.get(), st.st_mode, false,
	        is_dir))
		return nullptr;
	acl->acl_flags = ACL_FLAG_TRIVIAL;
	void *raw;
	size_t len;
	if (acl_nfs4_xattr_pack(acl.get(), &raw, &len) != 0)
		return nullptr;
	v4acl::malloc_ptr<char> buf(static_cast<char *>(raw));
	encoded.assign(buf.get(), len);
	return acl;
}

/* Whether the line, read as --restore reads it, gives value to path. */
bool
reads_back(std::string_view line, const char *path, std::string_view value)
{
	/* The reader names what it reads only when it finds a fault. */
	const std::string name = std::string("the backup line of ") + path;
	std::vector<restore_item> items;
	return read_restore_report(line, name.c_str(), items) &&
	    items.size() == 1 && items[0].path == path &&
	    items[0].fault.empty() && items[0].value == value;
}

/*
 * Syncs the directory that holds name.  One that cannot be opened for
 * reading, or does not sync directories, is left to the file system.
 */
bool
sync_directory(const char *name)
{
	const char *slash = strrchr(name, '/');
	const std::string dir = slash == nullptr ? "." :
	    slash == name                        ? "/" :
	                                           std::string(name, slash);
	int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return true;
	const bool ok = fsync(fd) == 0 || errno == EINVAL;
	const int e = errno;
	close(fd);
	errno = e;
	return ok;
}

/* Takes back the end of a line that did not go whole. */
void
take_back(int fd, off_t end)
{
	const int cause = errno;
	/* When that fails too, the first cause is still the one to tell. */
	if (end >= 0)
		while (ftruncate(fd, end) != 0 && errno == EINTR) {
		}
	errno = cause;
}

} // namespace

bool
backup_line(std::string_view value, bool has_value, const struct stat &st,
    const char *path, output_buffer &out, std::string &why)
{
	const bool is_dir = S_ISDIR(st.st_mode);
	std::string expected;
	acl_ptr acl;
	if (has_value) {
		expected.assign(value);
		acl.reset(acl_nfs4_xattr_load(value.data(),
		    static_cast<uint32_t>(value.size()), is_dir));
		/* The decoder's errno tells no fault of memory apart. */
		if (!acl)
			return refuse(why, "the stored ACL is not valid");
	} else {
		acl = trivial_acl(st, expected);
		if (!acl)
			return refuse(why, strerror(errno));
	}
	for (nfs4_ace *ace = nfs4_acl_first(acl.get()); ace != nullptr;
	     nfs4_acl_next(&ace))
		if (ace->tag == ACE_TAG_ID && ace->id == -1)
			return refuse(why,
			    "it names id 4294967295, which no report gives "
			    "back");
	if (!json_text_valid(path))
		return refuse(why,
		    "its path is not valid UTF-8, which a JSON report cannot "
		    "hold");

	int trivial = 0;
	acl_is_trivial(acl.get(), &trivial);
	const size_t start = out.len;
	json_step step = json_write_report(out, acl.get(), trivial, st, path, 0,
	    name_cache::lookup, nullptr);
	/* A name that JSON cannot carry: the restore reads the ids alone. */
	if (step == json_step::build && errno == EINVAL)
		step = json_write_report(out, acl.get(), trivial, st, path,
		    FMT_NUMERIC, nullptr, nullptr);
	if (step != json_step::done)
		return refuse(why,
		    step == json_step::build ?
		        strerror(errno) :
		        "its report line cannot be made");
	if (!reads_back(out.view().substr(start), path, expected)) {
		out.len = start;
		return refuse(why, "no report gives it back as stored");
	}
	return true;
}

backup_file::~backup_file()
{
	if (fd_ >= 0)
		close(fd_);
}

bool
backup_file::open(const char *name)
{
	name_ = name;
	const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
	bool created = false;
	for (int tries = 0; fd_ < 0 && tries < 8; tries++) {
		fd_ = ::open(name, flags);
		if (fd_ >= 0 || errno != ENOENT)
			break;
		fd_ = ::open(name, flags | O_CREAT | O_EXCL, 0600);
		created = fd_ >= 0;
		if (fd_ < 0 && errno != EEXIST)
			break;
	}
	if (fd_ < 0) {
		warn("%s: cannot open the backup", name);
		return false;
	}
	/* A new file's name has to last as its lines do. */
	if (created && !sync_directory(name)) {
		warn("%s: cannot sync the directory of the backup", name);
		return false;
	}
	/* Past a file size limit, a write is to fail, not to kill the run. */
	signal(SIGXFSZ, SIG_IGN);
	return true;
}

bool
backup_file::fail(const char *what, std::string &why)
{
	const std::string cause = strerror(errno);
	failed_ = true;
	why = std::string("not changed: cannot ") + what + " the backup " +
	    name_ + ": " + cause + "; no further file is changed";
	return false;
}

bool
backup_file::record(const set_target &t, const std::string &path,
    std::string &why)
{
	line_.len = 0;
	std::string reason;
	if (!backup_line(t.value(), t.has_value(), t.status(), path.c_str(),
	        line_, reason))
		return refuse(why,
		    "not changed: its ACL cannot be backed up: " + reason);
	if (!line_.append("\n"))
		return refuse(why,
		    std::string("not changed: ") + strerror(errno));

	/*
	 * A line cut short would make the whole report unreadable: one that
	 * does not go whole is taken back.
	 */
	struct stat st;
	const off_t end = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ?
	    lseek(fd_, 0, SEEK_END) :
	    -1;
	std::string_view rest = line_.view();
	while (!rest.empty()) {
		ssize_t n = write(fd_, rest.data(), rest.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			if (n == 0)
				errno = ENOSPC;
			take_back(fd_, end);
			return fail("write", why);
		}
		rest.remove_prefix(static_cast<size_t>(n));
	}
	if (fdatasync(fd_) != 0) {
		take_back(fd_, end);
		return fail("sync", why);
	}
	return true;
}
