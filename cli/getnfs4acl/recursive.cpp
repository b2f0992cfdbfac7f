/* SPDX-License-Identifier: BSD-2-Clause */
/* getnfs4acl -R: the files beneath a directory operand. */
#include "recursive.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "output.h"
#include "output_buffer.h"
#include "print_fast.h"
#include "print_json.h"
#include "print_text.h"
#include "program_name.h"
#include "v4acl.h"
#include "walk.h"

namespace {

std::string
shown(const char *path)
{
	if (strchr(path, '\n') == nullptr)
		return path;
	std::string out;
	for (const char *p = path; *p != '\0'; p++) {
		if (*p == '\n')
			out += "\\n";
		else if (*p == '\\')
			out += "\\\\";
		else
			out += *p;
	}
	return out;
}

/* A message sink that keeps the first message in the string arg. */
void
keep_first(void *arg, const char *message)
{
	auto *first = static_cast<std::string *>(arg);
	if (first->empty())
		first->assign(message);
}

/* A message sink that only notes that there was a message. */
void
flag_message(void *arg, const char *)
{
	*static_cast<bool *>(arg) = true;
}

/*
 * The reports that the walk's fast readers render: what print_file prints
 * for a file that gives no message.  A file with any message of the
 * library's, or any failure, is left to print_file, which decodes it again
 * and says why where it belongs.
 */
class thread_renderer final : public walk_renderer {
public:
	explicit thread_renderer(const report_options &o) : o_(o) {}
	bool render(const walked_file &f, output_buffer &out) override;

private:
	const report_options &o_;
};

bool
thread_renderer::render(const walked_file &f, output_buffer &out)
{
	/* What refuse_newline would refuse: print_file says so. */
	if (!o_.json && !o_.quiet && strchr(f.path, '\n') != nullptr)
		return false;
	/* Each reader's own, kept from file to file. */
	thread_local acl_scratch scratch;
	bool noisy = false;
	void *old_arg;
	nfs4_message_sink old = nfs4_get_message_sink(&old_arg);
	nfs4_set_message_sink(flag_message, &noisy);
	const nfs4_acl *acl = scratch.load(f.value,
	    static_cast<uint32_t>(f.len), S_ISDIR(f.st.st_mode));
	bool ok = acl != nullptr &&
	    (o_.json ? render_acl_json(out, f.path, acl, f.st, o_.format) :
	               render_acl_text(out, f.path, acl, f.st, o_.format,
	                   o_.quiet));
	nfs4_set_message_sink(old, old_arg);
	return ok && !noisy;
}

/* The report of one file of the walk; false when it failed. */
bool
print_file(const walked_file &f, const report_options &o)
{
	if (refuse_newline(o, f.path))
		return false;
	if (f.report != nullptr) {
		/* Written, whether or not the output takes it, as print_acl_*. */
		output::write(f.report, f.report_len);
		return true;
	}
	if (f.failed == walked_file::read_acl) {
		if (f.err == ENODATA)
			warn_path(o, f.path, "has no NFSv4 ACL");
		else
			warn_path(o, f.path, "cannot read the ACL: %s",
			    strerror(f.err));
		return false;
	}
	/* The decoder's description of a fault joins the file's message. */
	std::string fault;
	void *old_arg;
	nfs4_message_sink old = nfs4_get_message_sink(&old_arg);
	nfs4_set_message_sink(keep_first, &fault);
	/* One for the whole walk: nothing allocated per file. */
	static acl_scratch scratch;
	const nfs4_acl *acl = scratch.load(f.value,
	    static_cast<uint32_t>(f.len), S_ISDIR(f.st.st_mode));
	nfs4_set_message_sink(old, old_arg);
	if (acl == nullptr) {
		if (fault.empty())
			warn_path(o, f.path, "the stored ACL is not valid");
		else
			warn_path(o, f.path, "the stored ACL is not valid: %s",
			    fault.c_str());
		return false;
	}
	if (o.json)
		return print_acl_json(f.path, acl, f.st, o.format, true) == 0;
	return print_acl_text(f.path, acl, f.st, o.format, o.quiet) == 0;
}

/*
 * Ends the walk: false, after saying so, when the working directory where
 * the other operands are named cannot be entered again.
 */
bool
end_walk(tree_walk &walk, int &status)
{
	int err = walk.end();
	if (err == 0)
		return true;
	fprintf(stderr, "%s: cannot return to the working directory: %s\n",
	    program_name(), strerror(err));
	status = -1;
	return false;
}

} // namespace

void
warn_path(const report_options &o, const char *path, const char *fmt, ...)
{
	if (o.one_stream)
		output::flush();
	std::string line =
	    std::string(program_name()) + ": " + shown(path) + ": ";
	/* The reasons are short; the line leaves in one write. */
	char reason[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(reason, sizeof(reason), fmt, ap);
	va_end(ap);
	line.append(reason).push_back('\n');
	fputs(line.c_str(), stderr);
}

bool
refuse_newline(const report_options &o, const char *path)
{
	if (o.json || o.quiet || strchr(path, '\n') == nullptr)
		return false;
	warn_path(o, path,
	    "the text form cannot carry a path holding a newline; use -j");
	return true;
}

bool
print_beneath(const char *operand, const report_options &o, bool may_chdir,
    int &status)
{
	/* The operand itself is followed if it is a link, as named. */
	int fd = open(operand, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		/*
		 * Not a directory, or not there (its report said so): nothing
		 * beneath.  A directory that would not open is a failure.
		 */
		int err = errno;
		struct stat st;
		if (err != ENOTDIR && stat(operand, &st) == 0 &&
		    S_ISDIR(st.st_mode)) {
			warn_path(o, operand, "cannot read the directory: %s",
			    strerror(err));
			status = -1;
		}
		return true;
	}
	thread_renderer render(o);
	tree_walk walk(fd, operand, may_chdir, &render);
	if (int err = walk.list_error(); err != 0) {
		warn_path(o, operand, "cannot read the directory: %s",
		    strerror(err));
		status = -1;
		return end_walk(walk, status);
	}
	walked_file f;
	while (walk.next(f)) {
		if (f.failed == walked_file::reach) {
			warn_path(o, f.path, "%s", strerror(f.err));
			status = -1;
		} else if (!print_file(f, o)) {
			status = -1;
		}
		if (f.list_err != 0) {
			warn_path(o, f.path, "cannot read the directory: %s",
			    strerror(f.list_err));
			status = -1;
		}
		if (o.one_stream)
			output::flush();
		if (output::failed()) {
			end_walk(walk, status);
			return false;
		}
	}
	return end_walk(walk, status);
}
