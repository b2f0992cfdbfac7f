/* SPDX-License-Identifier: BSD-2-Clause */
/* getnfs4acl's banner, usage and extended help. */
#include <stdio.h>

#include <string>

#include "help.h"
#include "output.h"
#include "program_name.h"
#include "v4acl.h"

namespace {

// Builds the banner for both routes: banner() puts it on a stdio stream, while help_output() and
// extended_help() send it through output, which remembers a failed write. The name is read at each
// call, so set_program_name() must have run before: a std::string must not be built from a null
// pointer.
std::string
banner_text()
{
	return std::string(program_name()) + " " + V4ACL_VERSION +
	    " -- get NFSv4 file or directory access control lists.\n";
}

// Shared by usage(), for standard error, and help_output(), for standard output, so both show the
// same option list.
std::string
usage_text()
{
	return "Usage: " + std::string(program_name()) +
	    " [OPTIONS] [file ...]\n\n"
	    "    -i, --append-id     append numerical ids to end of entries "
	    "containing user or group name\n"
	    "    -n, --numeric       display user and group IDs rather than "
	    "user or group name\n"
	    "    -v, --verbose       display access mask and flags in a "
	    "verbose form\n"
	    "    -q, --quiet         do not write commented information about "
	    "file name and ownersip.\n"
	    "    -H,                 display more help\n";
}

/* The banner where it is part of the command's output. */
void
banner_output()
{
	// The result can be dropped here: output keeps the first failure, and the finish() that ends
	// the command reports it.
	output::write(banner_text());
}

} // namespace

// Bypasses output, so a failure on this stream does not change what output::failed() or
// output::finish() return.
void
banner(FILE *out)
{
	fputs(banner_text().c_str(), out);
}

// Neither write is checked on its own. Once one fails the next does nothing, and finish() flushes,
// warns with the cause and turns the failure into status 1.
int
help_output()
{
	output::write(banner_text());
	output::write(usage_text());
	return output::finish() ? 0 : 1;
}

void
usage()
{
	fputs(usage_text().c_str(), stderr);
}

// Leaves the text unflushed and returns no status: the caller must call output::finish()
// afterwards, as main does for -H, to learn whether the help was written.
void
extended_help()
{
	banner_output();
	// The adjacent literals join into one string, so the whole description goes out in a single
	// write, after the banner.
	output::write(
	    "\n"
	    "An NFSv4 ACL consists of one or more NFSv4 ACEs, each delimited "
	    "by commas or whitespace.\n"
	    "An NFSv4 ACE is written as a colon-delimited string in one of the "
	    "following formats:\n"
	    "\n"
	    "    <principal>:<permissions>:<flags>:<type>:<numerical id>\n"
	    "    <principal>:<permissions>:<flags>:<type>\n"
	    "\n"
	    "    * <principal> - named user or group, or one of: \"owner@\", "
	    "\"group@\", \"everyone@\"\n"
	    "        in case of named users or groups, principal must be "
	    "preceded with one of the following:\n"
	    "        'user:' or 'u:'\n"
	    "        'group:' or 'g:'\n"
	    "\n"
	    "        note: numerical user or group IDs may be specified in lieu "
	    "of user or group name.\n"
	    "\n"
	    "    * <permissions> - one or more of:\n"
	    "        'r'  read-data / list-directory \n"
	    "        'w'  write-data / create-file \n"
	    "        'p'  append-data / create-subdirectory \n"
	    "        'x'  execute \n"
	    "        'd'  delete\n"
	    "        'D'  delete-child (directories only)\n"
	    "        'a'  read-attrs\n"
	    "        'A'  write-attrs\n"
	    "        'R'  read-named-attrs\n"
	    "        'W'  write-named-attrs\n"
	    "        'c'  read-ACL\n"
	    "        'C'  write-ACL\n"
	    "        'o'  write-owner\n"
	    "        's'  synchronize\n"
	    "\n"
	    "    * <flags> - zero or more (depending on <type>) of:\n"
	    "        'f'  file-inherit\n"
	    "        'd'  directory-inherit\n"
	    "        'n'  no-propagate-inherit\n"
	    "        'i'  inherit-only\n"
	    "        'I'  inherited\n"
	    "\n"
	    "    * <type> - one of:\n"
	    "        'allow'  allow\n"
	    "        'deny'  deny\n"
	    "\n"
	    "For more information and examples, please refer to the "
	    "getnfs4acl(1) manpage.\n");
}
