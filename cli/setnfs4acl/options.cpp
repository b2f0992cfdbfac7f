/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * setnfs4acl's options.  getopt's tables, the help and the dispatch are
 * all made from the operations table and the table of modifiers below.
 */
#include <err.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "input.h"
#include "messages.h"
#include "operations.h"
#include "options.h"
#include "output.h"
#include "program_name.h"
#include "reference.h"
#include "removals.h"
#include "v4acl.h"

namespace {

/* The options that are not operations. */
enum class modifier {
	recursive,
	propagate,
	backup,
	test,
	numeric,
	verbose,
	changes,
	root,
	help,
	version
};

// A letter of 0 means a long option only; the long name is required, as getopt's table takes it
// from every row. arg_name decides both whether getopt expects an argument and what the help
// shows.
struct modifier_row {
	char letter;
	const char *long_name;
	modifier what;
	const char *help;
	/* The argument in the help, for an option that takes one. */
	const char *arg_name = nullptr;
};

// A row's index is part of getopt's value for a long option alone. No letter here may also be an
// operation's, since modifiers are looked up first.
constexpr modifier_row modifiers[] = {
    {'R', "recursive", modifier::recursive,
        "also change everything beneath directory operands"},
    {0, "propagate", modifier::propagate,
        "then give everything beneath the entries it inherits"},
    {0, "backup", modifier::backup,
        "first append the old ACL of each file that changes to\n"
        "FILE, as getnfs4acl -j prints it (for --restore)",
        "FILE"},
    {0, "test", modifier::test,
        "print the resulting ACLs as getnfs4acl does; change nothing"},
    {0, "numeric", modifier::numeric,
        "print user and group ids rather than names (--test)"},
    {'v', "verbose", modifier::verbose,
        "print a line for each file: how its ACL changed, or\n"
        "\"PATH: unchanged\""},
    {'c', "changes", modifier::changes,
        "as -v, for the files whose ACL changes only"},
    {0, "root", modifier::root,
        "find the report's paths beneath DIR, absolute ones\n"
        "too, never leaving it (--restore)",
        "DIR"},
    {'h', "help", modifier::help, "print this help"},
    {0, "version", modifier::version, "print the version"},
};

/* getopt's value of a row without a letter: past every character. */
constexpr int LONG_ONLY = 256;
// Far enough above LONG_ONLY that the two ranges stay apart as long as there are no more than 256
// operations.
constexpr int LONG_MODIFIER = 512;

/* The left column of the help, where the descriptions start. */
constexpr size_t HELP_COLUMN = 26;

/*
 * getopt's value for row index: its letter, or for a long option alone a
 * number past every character, the same for rows that share the option.
 */
int
value_of(const operation &op)
{
	if (op.letter != 0)
		return op.letter;
	// The search by name ends because op is itself a row of the table, and a row without a letter
	// must have a long name. "set-file" is row 1 and gets 257; a second row of the same name would
	// get 257 too.
	auto ops = operations();
	size_t first = 0;
	while (ops[first].long_name == nullptr ||
	    strcmp(ops[first].long_name, op.long_name) != 0)
		first++;
	return LONG_ONLY + static_cast<int>(first);
}

int
value_of(const modifier_row &m, size_t index)
{
	// The index must be the row's place in modifiers: "propagate", row 1, gets 513.
	return m.letter != 0 ? m.letter :
	                       LONG_MODIFIER + static_cast<int>(index);
}

/* How the messages about an option name it. */
std::string
label(const operation &op)
{
	// The braces make a string of two characters; with parentheses '-' would be taken as a count
	// of letters.
	return op.letter != 0 ? std::string{'-', op.letter} :
	                        std::string("--") + op.long_name;
}

/* getopt's tables; an option that two rows share is listed once. */
struct getopt_tables {
	std::string short_options;
	std::vector<struct option> long_options;

	getopt_tables()
	{
		auto ops = operations();
		for (size_t i = 0; i < ops.size(); i++) {
			const operation &op = ops[i];
			const int has_arg = op.arg == arg_kind::none ?
			    no_argument :
			    required_argument;
			// Both -x rows reach this; a repeated letter in getopt's string would be redundant, so
			// the first row alone adds it.
			if (op.letter != 0 &&
			    short_options.find(op.letter) ==
			        std::string::npos) {
				short_options += op.letter;
				if (has_arg == required_argument)
					short_options += ':';
			}
			if (op.long_name != nullptr && !listed(op.long_name))
				long_options.push_back({op.long_name, has_arg,
				    nullptr, value_of(op)});
		}
		for (size_t i = 0; i < std::size(modifiers); i++) {
			const modifier_row &m = modifiers[i];
			if (m.letter != 0)
				short_options += m.letter;
			if (m.letter != 0 && m.arg_name != nullptr)
				short_options += ':';
			long_options.push_back({m.long_name,
			    m.arg_name != nullptr ? required_argument :
			                            no_argument,
			    nullptr, value_of(m, i)});
		}
		// getopt_long finds the end of its table by this row of zeros.
		long_options.push_back({nullptr, 0, nullptr, 0});
	}

	bool listed(const char *name) const
	{
		// Works only until the closing row is added, whose null name strcmp could not take.
		for (const struct option &o : long_options)
			if (strcmp(o.name, name) == 0)
				return true;
		return false;
	}
};

std::string
usage_text()
{
	const std::string name = program_name();
	return "usage: " + name +
	    " [-R] [--propagate] [--test] [--numeric] operation file ...\n"
	    "       " +
	    name + " [--test] [--numeric] --restore=FILE\n";
}

// Does not return, so the checks that call it need no return of their own.
[[noreturn]] void
usage_error()
{
	fputs(usage_text().c_str(), stderr);
	exit(1);
}

/* One row of the help: its option column, then its lines. */
void
help_row(std::string &out, std::string left, const char *text)
{
	// At least two blanks follow the option. "  -X, --remove-file=FILE" has 24 characters and just
	// reaches column 26; a longer one would push its first line of text to the right.
	left.resize(std::max(left.size() + 2, HELP_COLUMN), ' ');
	out += left;
	for (const char *p = text; *p != '\0'; p++) {
		out += *p;
		// Later lines of the text start at the same column as the first.
		if (*p == '\n')
			out.append(HELP_COLUMN, ' ');
	}
	out += '\n';
}

std::string
option_column(char letter, const char *long_name, const char *arg_name)
{
	std::string s = "  ";
	// Rows without a letter get blanks of the same width, so that the long names line up.
	s += letter != 0 ? std::string{'-', letter} : std::string("  ");
	if (long_name != nullptr) {
		s += letter != 0 ? ", --" : "  --";
		s += long_name;
	}
	if (arg_name != nullptr) {
		// An argument is joined to a long name by =, but follows a letter alone after a blank, as
		// in "-a POSITION ACL".
		s += long_name != nullptr ? '=' : ' ';
		s += arg_name;
	}
	return s;
}

int
help()
{
	std::string text;
	for (const operation &op : operations())
		help_row(text,
		    option_column(op.letter, op.long_name, op.arg_name),
		    op.help);
	std::string options;
	for (const modifier_row &m : modifiers)
		help_row(options,
		    option_column(m.letter, m.long_name, m.arg_name), m.help);

	output::write(usage_text());
	output::write("\n"
	              "Operations (exactly one; --acl-flags may also join "
	              "another):\n");
	output::write(text);
	output::write("\nOptions:\n");
	output::write(options);
	output::write(
	    "\n"
	    "ACL: entries as getnfs4acl -H describes them, separated "
	    "by commas or white\n"
	    "space; in a FILE one entry a line, blank lines and lines "
	    "starting with # skipped.\n"
	    "\n");
	output::write(word_lists());
	output::write("\nSee setnfs4acl(1).\n");
	// Output that could not be written makes the command fail. Either status differs from
	// RUN_FILES, so run_command ends with it.
	return output::finish() ? 0 : 1;
}

int
version()
{
	std::string line =
	    std::string(program_name()) + " " + V4ACL_VERSION + "\n";
	output::write(line);
	return output::finish() ? 0 : 1;
}

/* The command line as read, before the checks of the whole. */
struct reading {
	plan &p;
	// Set by take alone. --restore shows in p.restore instead, and --acl-flags in
	// p.acl_flags_given, since it may join an operation.
	bool operation_given = false;
	/* -a: the position, whose entries are the first operand. */
	const char *deferred_position = nullptr;
	// Non-null when the first operand is an ACL and not a file.
	const operation *deferred = nullptr;

	// Claims the one operation allowed. p.restore is tested as well because --restore does not
	// come through here.
	bool take(const operation &op)
	{
		if (operation_given || p.restore != nullptr) {
			warnx("only one operation may be given");
			return false;
		}
		operation_given = true;
		p.op = &op;
		return true;
	}

	/* Reads the argument of op; false after a message. */
	bool option(const operation &op, const char *arg)
	{
		const std::string name = label(op);
		switch (op.arg) {
		case arg_kind::none:
			return take(op);
		case arg_kind::entries:
			return take(op) &&
			    parse_list(arg, name.c_str(), p.entries);
		case arg_kind::entry_file:
			return take(op) && parse_file(arg, p.entries);
		case arg_kind::removals:
			return take(op) &&
			    parse_removals(arg, name.c_str(), p.entries);
		case arg_kind::removal_file:
			return take(op) && parse_removal_file(arg, p.entries);
		case arg_kind::reference:
			return take(op) && read_reference(arg, p);
		case arg_kind::position: {
			// The result is kept rather than returned at once, so that a bad position is reported
			// too. operation_of picks this row for digits only, which leaves size as the fault:
			// 4294967296 no longer fits 32 bits.
			bool ok = take(op);
			if (!parse_position(arg, p.position)) {
				warnx("%s: position %s is too large",
				    name.c_str(), excerpt(arg).c_str());
				ok = false;
			}
			return ok;
		}
		case arg_kind::position_and_entries:
			// The entries are an operand, and operands are known only when getopt is done, so the
			// position is checked then as well.
			deferred = &op;
			deferred_position = arg;
			return take(op);
		case arg_kind::acl_flags: {
			// take is not called, which is what lets --acl-flags stand beside an operation.
			p.acl_flags_given = true;
			// The parser gets a writable copy, and the message below quotes the untouched
			// argument.
			std::string words = arg;
			// Keeps the library's own warning from appearing beside the message worded here.
			library_quiet quiet;
			if (words != "none" &&
			    !nfs4_aclflags_from_text(words.data(),
			        &p.acl_flags)) {
				warnx("%s: %s", name.c_str(),
				    acl_flags_fault_message(arg).c_str());
				return false;
			}
			return true;
		}
		case arg_kind::report: {
			bool ok = true;
			if (operation_given || p.restore != nullptr) {
				warnx("only one operation may be given");
				ok = false;
			}
			// Only the name is kept; the report is read once the whole command line has been
			// checked. It is kept after a message too, so that a later operation is also refused.
			p.restore = arg;
			return ok;
		}
		}
		return false;
	}
};

/*
 * The row that getopt's value c stands for; where two rows share an
 * option, a position argument picks the row that takes one.
 */
const operation *
operation_of(int c, const char *arg)
{
	auto ops = operations();
	const operation *found = nullptr;
	for (size_t i = 0; i < ops.size(); i++) {
		if (value_of(ops[i]) != c)
			continue;
		// The first row with the option is taken, and a later one replaces it if it suits the
		// argument better. For "-x 0" the position row has true on both sides and wins; for "-x
		// user:alice" it has true against false and the removals row stays.
		if (found == nullptr ||
		    (arg != nullptr &&
		        (ops[i].arg == arg_kind::position) == all_digits(arg)))
			found = &ops[i];
	}
	// Null for a value that no row has, such as the '?' getopt returns for an unknown option.
	return found;
}

const modifier_row *
modifier_of(int c)
{
	for (size_t i = 0; i < std::size(modifiers); i++)
		if (value_of(modifiers[i], i) == c)
			return &modifiers[i];
	return nullptr;
}

} // namespace

int
read_command_line(int argc, char *argv[], plan &p)
{
	/* getopt's own messages name the program as warnx does. */
	if (argc > 0)
		argv[0] = const_cast<char *>(program_name());
	// Made once and kept, as getopt_long works on pointers into it during the whole loop.
	static const getopt_tables tables;
	reading in{p};
	// A bad argument does not stop the loop, so that the faults of later options are reported as
	// well before the usage.
	bool ok = true;
	int c;
	while ((c = getopt_long(argc, argv, tables.short_options.c_str(),
	            tables.long_options.data(), nullptr)) != -1) {
		if (const modifier_row *m = modifier_of(c)) {
			switch (m->what) {
			case modifier::recursive:
				p.recursive = true;
				break;
			case modifier::propagate:
				p.propagate = true;
				break;
			case modifier::backup:
				p.backup = optarg;
				break;
			case modifier::test:
				p.test = true;
				break;
			case modifier::numeric:
				p.numeric = true;
				break;
			/* As for chmod, the last of the two counts. */
			case modifier::verbose:
				p.verbose = true;
				p.changes = false;
				break;
			case modifier::changes:
				p.changes = true;
				p.verbose = false;
				break;
			case modifier::root:
				p.root = optarg;
				break;
			case modifier::help:
				// Help and version end the reading at once, before the checks below and whatever
				// faults came earlier.
				return help();
			case modifier::version:
				return version();
			}
			continue;
		}
		const operation *op = operation_of(c, optarg);
		if (op == nullptr)
			usage_error();
		// The call stands left of && so that it runs even when ok is already false.
		ok = in.option(*op, optarg) && ok;
	}
	if (!ok)
		usage_error();

	// With getopt done, optind is the index of the first operand.
	p.operands = argv + optind;
	p.count = argc - optind;
	if (in.deferred != nullptr) {
		const std::string name = label(*in.deferred);
		// Unlike the position of -x, this argument may be any text, hence "invalid" and not "too
		// large".
		if (!parse_position(in.deferred_position, p.position)) {
			warnx("%s: invalid position \"%s\"", name.c_str(),
			    excerpt(in.deferred_position).c_str());
			usage_error();
		}
		if (p.count == 0) {
			warnx("%s: no ACL given after the position",
			    name.c_str());
			usage_error();
		}
		if (!parse_list(p.operands[0], name.c_str(), p.entries))
			usage_error();
		// Steps past the ACL: "-a 2 ACL f1 f2" leaves f1 and f2 as the files, with a count of 2.
		p.operands++;
		p.count--;
	}

	if (p.backup != nullptr && (p.restore != nullptr || p.test)) {
		warnx(p.test ? "--test changes nothing to back up" :
		               "--restore takes no --backup");
		usage_error();
	}
	if (p.root != nullptr && p.restore == nullptr) {
		warnx("--root goes only with --restore");
		usage_error();
	}
	/* Ids or names matter only where ACLs are printed. */
	if (p.numeric && !p.test) {
		warnx("--numeric goes only with --test");
		usage_error();
	}
	/* --test's reports already show every file's ACL. */
	if ((p.verbose || p.changes) && p.test) {
		warnx("%s does not go with --test", p.verbose ? "-v" : "-c");
		usage_error();
	}
	// --restore takes its files from the report, so this branch returns by itself; the checks
	// after it would demand an operation and file operands.
	if (p.restore != nullptr) {
		if (p.count > 0) {
			warnx("--restore takes no file operands");
			usage_error();
		}
		if (p.recursive || p.propagate) {
			warnx("--restore does not walk trees");
			usage_error();
		}
		if (p.acl_flags_given) {
			warnx(
			    "--restore sets the ACL flags that the report shows");
			usage_error();
		}
		// A report that cannot be used is no fault of the command line, so the status is 1 without
		// the usage text.
		if (!read_restore_file(p.restore, p.report))
			return 1;
		return RUN_FILES;
	}
	if (p.reference != nullptr && p.acl_flags_given) {
		warnx("--reference sets the ACL flags of %s", p.reference);
		usage_error();
	}
	// --acl-flags or --propagate is enough by itself, without an operation on entries.
	if (!in.operation_given && !p.acl_flags_given && !p.propagate) {
		warnx("no operation given");
		usage_error();
	}
	// Counted after -a has taken its ACL, so "-a 0 ACL" without a file ends here.
	if (p.count == 0) {
		warnx("no file given");
		usage_error();
	}
	return RUN_FILES;
}
