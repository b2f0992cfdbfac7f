/* SPDX-License-Identifier: BSD-2-Clause */
// setnfs4acl's operations as the per-file steps run them: each row of the
// table computes a file's new entries from the given ones, what the file
// holds and its mode; then whether the result fits the file, and the flag
// word the new value gets.
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commit.h"
#include "operations.h"
#include "removals.h"
#include "test_support.h"

namespace {

// Runs rows of the option table on small ACLs written as text and compares the new entries, or the
// reason for a failure. acl_of parses the text, row finds the operation for an option and its kind
// of argument, and compute prepares the new ACL, calls the row and returns an outcome. The later
// tests cover principals given alone, the consistency of the table, the narrowing of entries to a
// file, the check that a result fits, and the new flag word. The accounts alice (1000) and bob and
// the groups developers (1010) and ops (1011) must exist where the tests run.
constexpr uint32_t FI = ACE_FLAG_FILE_INHERIT;
constexpr uint32_t DI = ACE_FLAG_DIRECTORY_INHERIT;
constexpr uint32_t NP = ACE_FLAG_NO_PROPAGATE_INHERIT;
constexpr uint32_t IO = ACE_FLAG_INHERIT_ONLY;
constexpr uint32_t IDGROUP = ACE_FLAG_IDENTIFIER_GROUP;
constexpr uint32_t INHERITED = ACE_FLAG_INHERITED;

// Entries as the command line gives them, parsed for a directory as the
// command parses them.
AclPtr
acl_of(const char *text)
{
	// Made as a directory's ACL so that texts with inheritance flags, such as owner@:rwx:fd:allow,
	// can be parsed for any case.
	AclPtr acl(nfs4_acl_new(1));
	// An empty text means a list without entries and skips the parser. The "remove at" rows use it
	// for their given entries, "remove everything" for its result.
	if (*text != '\0') {
		// EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
		// function that returns one. After a bad text the test goes on with whatever list there
		// is.
		EXPECT_EQ(nfs4_acl_add_list(acl.get(), text, nullptr), 0)
		    << text;
	}
	return acl;
}

// The row the option (with an argument of that kind) stands for.
const operation *
row(std::string_view option, arg_kind arg)
{
	for (const operation &op : operations()) {
		// A long option is compared without its two dashes, and rows with no long name are skipped
		// before the comparison. A short one must be exactly two characters, so "-x" finds the
		// letter x.
		const bool named = option.starts_with("--") ?
		    op.long_name != nullptr &&
		        option.substr(2) == op.long_name :
		    option.size() == 2 && option[1] == op.letter;
		// The name alone is not enough: -x is one row that takes removals and another that takes a
		// position.
		if (named && op.arg == arg)
			return &op;
	}
	return nullptr;
}

// The rows of each change of entries: the same case holds for each.
const std::vector<std::pair<const char *, arg_kind>> &
rows_of(std::string_view change)
{
	// Static because the function hands out references to these lists, which must outlive the
	// call.
	static const std::vector<std::pair<const char *, arg_kind>>
	    set = {{"-s", arg_kind::entries},
	        {"--set-file", arg_kind::entry_file}},
	    add = {{"-a", arg_kind::position_and_entries}},
	    remove = {{"-x", arg_kind::removals},
	        {"--remove", arg_kind::removals},
	        {"-X", arg_kind::removal_file}},
	    remove_at = {{"-x", arg_kind::position},
	        {"--remove", arg_kind::position}},
	    modify = {{"-m", arg_kind::entries}, {"-M", arg_kind::entry_file}},
	    none;
	if (change == "set")
		return set;
	if (change == "add")
		return add;
	if (change == "remove")
		return remove;
	if (change == "remove at")
		return remove_at;
	if (change == "modify")
		return modify;
	// Without this a misspelt change in a case would give an empty list, the loop over its rows
	// would do nothing, and the case would pass untested.
	ADD_FAILURE() << "no change " << change;
	return none;
}

// The entries are filled in only when ok is true; after a failure the list is empty and why holds
// the reason.
struct outcome {
	bool ok;
	std::vector<Entry> entries;
	std::string why;
};

// What the steps do: the new ACL starts empty, or with a copy of the
// current entries for a row that needs them.
outcome
compute(const operation &op, const nfs4_acl *current, const nfs4_acl *given,
    uint32_t position, mode_t mode)
{
	// A directory's ACL whatever the mode says, so that entries with inheritance flags can be
	// copied in. Whether the result suits a file is a separate question, put to acl_fits.
	AclPtr acl(nfs4_acl_new(1));
	// Works on copies, so current stays as it was and can be used again for the next row.
	if (op.needs_current) {
		for (nfs4_ace *ace = nfs4_acl_first(current); ace != nullptr;
		     nfs4_acl_next(&ace))
			EXPECT_EQ(nfs4_acl_append_copy(acl.get(), ace), 0);
	}
	// Only the mode is set; the owner, the size and the other fields are zero for the row being
	// tested.
	struct stat st = {};
	st.st_mode = mode;
	const op_input in{given, position, current, st};
	outcome out{};
	out.ok = op.compute(in, acl.get(), out.why);
	if (out.ok)
		out.entries = entries(acl.get());
	return out;
}

// Exactly one of expect and why is set in each case. The position matters to "add" and "remove
// at"; the other changes carry 0 there.
struct op_case {
	const char *what;
	const char *change; // rows_of
	const char *current;
	const char *given;
	uint32_t position;
	const char *expect; // the new entries, or null when it fails
	const char *why;    // its reason then
};

// Three entries, so 3 is the last position "add" accepts and the first one "remove at" refuses.
constexpr const char *ABC =
    "owner@:rwx::allow, group@:rx::allow, everyone@:r::allow";
constexpr const char *XY = "u:alice:rw::allow, g:developers:r::deny";

// The two changes match differently. An entry given to remove must be equal in principal, type,
// flags and permissions. One given to modify is matched without its permissions, which then
// replace those of every match: everyone@:rw::allow turns both everyone@:r::allow entries into rw,
// while group@:rx::deny finds no match in ABC and is inserted at the front.
const op_case op_cases[] = {
    {"set replaces every entry", "set", ABC, XY, 0, XY, nullptr},

    {"add at position 0", "add", ABC, XY, 0,
        "u:alice:rw::allow, g:developers:r::deny, owner@:rwx::allow, "
        "group@:rx::allow, everyone@:r::allow",
        nullptr},
    {"add in the middle", "add", ABC, XY, 1,
        "owner@:rwx::allow, u:alice:rw::allow, g:developers:r::deny, "
        "group@:rx::allow, everyone@:r::allow",
        nullptr},
    {"add at the end", "add", ABC, XY, 3,
        "owner@:rwx::allow, group@:rx::allow, everyone@:r::allow, "
        "u:alice:rw::allow, g:developers:r::deny",
        nullptr},
    {"add beyond the end", "add", ABC, XY, 4, nullptr,
        "position 4 is beyond the 3 entries"},

    {"remove takes every equal entry", "remove",
        "owner@:rwx::allow, everyone@:r::allow, owner@:rwx::allow, "
        "group@:r::allow",
        "owner@:rwx::allow", 0, "everyone@:r::allow, group@:r::allow", nullptr},
    {"remove several", "remove", ABC, "everyone@:r::allow, owner@:rwx::allow",
        0, "group@:rx::allow", nullptr},
    {"remove everything", "remove", ABC, ABC, 0, "", nullptr},
    {"remove: the permissions must be equal", "remove", ABC, "owner@:rw::allow",
        0, nullptr, "no entry matches owner@:rw------------:-------:allow"},
    {"remove: the type must be equal", "remove", ABC, "everyone@:r::deny", 0,
        nullptr, "no entry matches everyone@:r-------------:-------:deny"},
    {"remove: the flags must be equal", "remove", ABC, "owner@:rwx:fd:allow", 0,
        nullptr, "no entry matches owner@:rwx-----------:fd-----:allow"},
    {"remove: a named user is not the group of its id", "remove",
        "g:developers:r::allow, owner@:rwx::allow", "u:1010:r::allow", 0,
        nullptr, "no entry matches user:1010:r-------------:-------:allow"},
    // The first given entry took both; the second finds none left.
    {"remove: a given entry twice", "remove", ABC,
        "everyone@:r::allow, everyone@:r::allow", 0, nullptr,
        "no entry matches everyone@:r-------------:-------:allow"},

    {"remove the first", "remove at", ABC, "", 0,
        "group@:rx::allow, everyone@:r::allow", nullptr},
    {"remove the last", "remove at", ABC, "", 2,
        "owner@:rwx::allow, group@:rx::allow", nullptr},
    {"remove beyond the end", "remove at", ABC, "", 3, nullptr,
        "there is no entry at position 3 of 3"},

    {"modify in place", "modify", ABC, "group@:rwx::allow", 0,
        "owner@:rwx::allow, group@:rwx::allow, everyone@:r::allow", nullptr},
    {"modify takes permissions away too", "modify", ABC, "owner@:r::allow", 0,
        "owner@:r::allow, group@:rx::allow, everyone@:r::allow", nullptr},
    {"modify every matching entry", "modify",
        "everyone@:r::allow, owner@:rwx::allow, everyone@:r::allow",
        "everyone@:rw::allow", 0,
        "everyone@:rw::allow, owner@:rwx::allow, everyone@:rw::allow", nullptr},
    {"modify inserts the unmatched first, in their order", "modify", ABC,
        "u:alice:r::allow, everyone@:rwx::allow, g:developers:r::allow", 0,
        "u:alice:r::allow, g:developers:r::allow, owner@:rwx::allow, "
        "group@:rx::allow, everyone@:rwx::allow",
        nullptr},
    {"modify: type and flags tell entries apart", "modify", ABC,
        "group@:rx::deny, group@:rx:fd:allow", 0,
        "group@:rx::deny, group@:rx:fd:allow, owner@:rwx::allow, "
        "group@:rx::allow, everyone@:r::allow",
        nullptr},
    // Only the entries that were there count as matches.
    {"modify: an inserted entry is no match", "modify", ABC,
        "u:alice:r::allow, u:alice:rw::allow", 0,
        "u:alice:r::allow, u:alice:rw::allow, owner@:rwx::allow, "
        "group@:rx::allow, everyone@:r::allow",
        nullptr},
    {"modify: a named group is not the user of its id", "modify",
        "u:1010:r::allow, g:1010:r::allow", "g:developers:rwx::allow", 0,
        "u:1010:r::allow, g:1010:rwx::allow", nullptr},
};

TEST(Operations, ComputeTheNewEntries)
{
	for (const op_case &c : op_cases) {
		AclPtr current = acl_of(c.current);
		AclPtr given = acl_of(c.given);
		// One given list serves all rows of the change, so a row that altered it would spoil the
		// next one. The snapshot is compared after each run.
		const std::vector<Entry> given_before = entries(given.get());
		for (const auto &[option, arg] : rows_of(c.change)) {
			// The same case runs once for each option of the change, so a failure has to name the
			// option as well as the case.
			SCOPED_TRACE(std::string(c.what) + " (" + option + ")");
			const operation *op = row(option, arg);
			ASSERT_NE(op, nullptr);
			ASSERT_NE(op->compute, nullptr);
			outcome out = compute(*op, current.get(), given.get(),
			    c.position, S_IFREG | 0644);
			if (c.expect != nullptr) {
				EXPECT_TRUE(out.ok) << out.why;
				// Both sides are compared as parsed entries and not as text, so g:developers and
				// g:1010 count as equal. The temporary ACL lives until the end of the statement,
				// long enough to be read.
				EXPECT_EQ(out.entries,
				    entries(acl_of(c.expect).get()));
			} else {
				EXPECT_FALSE(out.ok);
				EXPECT_EQ(out.why, c.why);
			}
			EXPECT_EQ(entries(given.get()), given_before);
		}
	}
}

// group@ is group@ whether or not its stored entry carries the
// identifier-group bit that the parser gives it.
TEST(Operations, GroupAtMatchesWithOrWithoutTheIdentifierGroupBit)
{
	// Tries the stored group@ entry without the bit and with it. In these masks 0x1 is r and 0x23
	// is rwx.
	for (uint32_t bit : {0u, IDGROUP}) {
		SCOPED_TRACE(bit);
		AclPtr current = make_acl(1,
		    {{ALLOW, OWNER, -1, 0, 0x23},
		        {ALLOW, GROUP, -1, bit, 0x1}});
		AclPtr given = acl_of("group@:rwx::allow");
		outcome out = compute(*row("-m", arg_kind::entries),
		    current.get(), given.get(), 0, S_IFREG | 0644);
		EXPECT_TRUE(out.ok) << out.why;
		// Modify replaces the mask, 0x1 by 0x23, and leaves the stored flags alone: an entry
		// without the identifier-group bit does not gain it from the parsed one.
		EXPECT_EQ(out.entries,
		    (std::vector<Entry>{{ALLOW, OWNER, -1, 0, 0x23},
		        {ALLOW, GROUP, -1, bit, 0x23}}));

		// The current list still has group@ with 0x1, because the modify above worked on a copy,
		// so group@:r matches it here.
		given = acl_of("group@:r::allow");
		out = compute(*row("-x", arg_kind::removals), current.get(),
		    given.get(), 0, S_IFREG | 0644);
		EXPECT_TRUE(out.ok) << out.why;
		EXPECT_EQ(out.entries,
		    (std::vector<Entry>{{ALLOW, OWNER, -1, 0, 0x23}}));
	}
}

// A principal alone given to -x or -X: every entry of that principal goes,
// whatever its type, flags and permissions.
TEST(Operations, RemoveAPrincipalAlone)
{
	struct principal_case {
		const char *what;
		const char *current;
		const char *given; // as -x takes it
		const char *expect;
		const char *why; // when it fails
	};
	// Alice has two entries that differ in type, flags and permissions, so her principal alone
	// must take both, where a full entry would take just one of them.
	constexpr const char *MIXED =
	    "u:alice:r::allow, g:developers:rw:fd:deny, owner@:rwx::allow, "
	    "u:alice:w:fd:deny, group@:r::allow, u:1010:x::allow, "
	    "everyone@:r::allow";
	// Order matters when a principal and an entry meet. With "u:bob:r::allow, user:bob" the entry
	// takes bob's only one, yet the principal still counts as matched because it is looked up in
	// the file as read. With "user:alice, u:alice:r::allow" the principal has taken both of
	// alice's entries, and the entry after it fails, since entries are matched among those left.
	const principal_case cases[] = {
	    {"user by name", MIXED, "user:alice",
	        "g:developers:rw:fd:deny, owner@:rwx::allow, group@:r::allow, "
	        "u:1010:x::allow, everyone@:r::allow",
	        nullptr},
	    {"u and an id are the same user", MIXED, "u:1000",
	        "g:developers:rw:fd:deny, owner@:rwx::allow, group@:r::allow, "
	        "u:1010:x::allow, everyone@:r::allow",
	        nullptr},
	    // 1010 is the id of the group developers and of a user entry.
	    {"a group is not the user of its id", MIXED, "group:developers",
	        "u:alice:r::allow, owner@:rwx::allow, u:alice:w:fd:deny, "
	        "group@:r::allow, u:1010:x::allow, everyone@:r::allow",
	        nullptr},
	    {"a user is not the group of its id", MIXED, "user:1010",
	        "u:alice:r::allow, g:developers:rw:fd:deny, owner@:rwx::allow, "
	        "u:alice:w:fd:deny, group@:r::allow, everyone@:r::allow",
	        nullptr},
	    {"g and an id", MIXED, "g:1010",
	        "u:alice:r::allow, owner@:rwx::allow, u:alice:w:fd:deny, "
	        "group@:r::allow, u:1010:x::allow, everyone@:r::allow",
	        nullptr},
	    {"the special principals", MIXED, "owner@ group@,everyone@",
	        "u:alice:r::allow, g:developers:rw:fd:deny, u:alice:w:fd:deny, "
	        "u:1010:x::allow",
	        nullptr},
	    {"mixed with an entry", MIXED, "everyone@:r::allow,u:alice",
	        "g:developers:rw:fd:deny, owner@:rwx::allow, group@:r::allow, "
	        "u:1010:x::allow",
	        nullptr},
	    // The principal names entries of the file as it was read.
	    {"after an entry that took its only entry",
	        "u:bob:r::allow, owner@:rwx::allow", "u:bob:r::allow, user:bob",
	        "owner@:rwx::allow", nullptr},
	    {"given twice", "u:bob:r::allow, owner@:rwx::allow", "u:bob u:bob",
	        "owner@:rwx::allow", nullptr},
	    {"no entry of the user", MIXED, "everyone@, user:bob", nullptr,
	        "no entry matches user:bob"},
	    {"no entry of the group, by a number without a name", MIXED,
	        "g:4242", nullptr, "no entry matches group:4242"},
	    {"no entry of owner@", "everyone@:r::allow", "owner@", nullptr,
	        "no entry matches owner@"},
	    // An entry beside it is matched among those left, as before.
	    {"an entry after its principal", MIXED,
	        "user:alice, u:alice:r::allow", nullptr,
	        "no entry matches user:alice:r-------------:-------:allow"},
	};
	for (const principal_case &c : cases) {
		SCOPED_TRACE(c.what);
		AclPtr current = acl_of(c.current);
		AclPtr given;
		// Goes through parse_removals and not acl_of, because the text may mix principals alone
		// with entries. Commas and blanks both part the items: "owner@ group@,everyone@" is three
		// of them.
		ASSERT_TRUE(parse_removals(c.given, "-x", given));
		outcome out = compute(*row("-x", arg_kind::removals),
		    current.get(), given.get(), 0, S_IFDIR | 0755);
		// A failure must name the first item without a match, in a long form: "g:4242" is reported
		// as group:4242.
		if (c.expect != nullptr) {
			EXPECT_TRUE(out.ok) << out.why;
			EXPECT_EQ(out.entries, entries(acl_of(c.expect).get()));
		} else {
			EXPECT_FALSE(out.ok);
			EXPECT_EQ(out.why, c.why);
		}
	}
}

// Which items are principals alone, and why one names nobody.
TEST(ReadPrincipal, FormsAndFaults)
{
	// The principal is compared only for the form principal; the other rows leave it empty.
	struct form_case {
		const char *item;
		principal_form form;
		Entry principal; // its tag, id and group bit
		const char *why;
	};
	// Takes the place of the entry type in the record, which is how a principal alone is told from
	// an entry to be matched in full.
	constexpr uint32_t P = PRINCIPAL_ALONE;
	// Digits are read as decimal even after a leading zero, so "u:0123" is 123 and not the octal
	// 83. Both -1 and 4294967295 are refused; as 32-bit ids they are the same value.
	const form_case cases[] = {
	    {"user:alice", principal_form::principal, {P, NAMED, 1000, 0, 0},
	        nullptr},
	    // Digits are an id, never the account named so.
	    {"u:0123", principal_form::principal, {P, NAMED, 123, 0, 0},
	        nullptr},
	    {"group:ops", principal_form::principal,
	        {P, NAMED, 1011, IDGROUP, 0}, nullptr},
	    {"g:100", principal_form::principal, {P, NAMED, 100, IDGROUP, 0},
	        nullptr},
	    {"  owner@", principal_form::principal, {P, OWNER, -1, 0, 0},
	        nullptr},
	    {"group@", principal_form::principal, {P, GROUP, -1, IDGROUP, 0},
	        nullptr},
	    {"everyone@", principal_form::principal, {P, EVERYONE, -1, 0, 0},
	        nullptr},
	    // Entry text, or something the entry parser is to refuse.
	    {"owner@:r::allow", principal_form::none, {}, nullptr},
	    {"user:alice:", principal_form::none, {}, nullptr},
	    {"user:", principal_form::none, {}, nullptr},
	    {"owner@:", principal_form::none, {}, nullptr},
	    {"users:alice", principal_form::none, {}, nullptr},
	    {"alice", principal_form::none, {}, nullptr},
	    {"0", principal_form::none, {}, nullptr},
	    {"", principal_form::none, {}, nullptr},
	    {"user:nosuch", principal_form::fault, {}, "no such user"},
	    {"g:nosuch", principal_form::fault, {}, "no such group"},
	    {"user:-1", principal_form::fault, {}, "the number names no id"},
	    {"group:4294967295", principal_form::fault, {},
	        "the number names no id"},
	};
	for (const form_case &c : cases) {
		SCOPED_TRACE(c.item);
		nfs4_ace ace{};
		std::string why;
		EXPECT_EQ(read_principal(c.item, ace, why), c.form);
		if (c.form == principal_form::principal) {
			EXPECT_EQ(entry_of(&ace), c.principal);
		}
		// The reason must stay empty for none as well as for principal, so text left to the entry
		// parser brings no message from here.
		EXPECT_EQ(why, c.why != nullptr ? c.why : "");
	}
}

// -b: the trivial ACL of the mode, whatever the file held.
TEST(Operations, StripGivesTheTrivialAclOfTheMode)
{
	const operation *strip = row("-b", arg_kind::none);
	ASSERT_NE(strip, nullptr);
	EXPECT_TRUE(strip->makes_trivial);
	// Neither of these entries may leave a trace in the result, which depends on the mode alone.
	AclPtr current = acl_of("u:alice:rwx:fd:allow, everyone@:r::deny");
	for (mode_t mode : {S_IFREG | 0644, S_IFREG | 0, S_IFREG | 0751,
	         S_IFDIR | 0755, S_IFDIR | 0700}) {
		SCOPED_TRACE(mode);
		const int is_dir = S_ISDIR(mode) ? 1 : 0;
		AclPtr trivial(nfs4_acl_new(is_dir));
		// The expected entries are computed for the same mode by calculate_inherited_acl, so the
		// test needs no list of its own for each mode.
		ASSERT_TRUE(calculate_inherited_acl(nullptr, trivial.get(),
		    mode, false, is_dir));
		// No given list exists for an option without an argument, so this row has to work with a
		// null pointer there.
		outcome out = compute(*strip, current.get(), nullptr, 0, mode);
		ASSERT_TRUE(out.ok) << out.why;
		EXPECT_EQ(out.entries, entries(trivial.get()));
		// The entries say the mode again.
		AclPtr got = make_acl(is_dir, out.entries);
		uint32_t back = 0;
		EXPECT_TRUE(nfs4_acl_to_mode(&back, got.get()));
		// The mask takes off the file type, which the ACL does not hold: a regular file of mode
		// 0751 must come back as 0751.
		EXPECT_EQ(back, mode & 0777);
	}
}

// What the options, the help and the steps rely on.
TEST(Operations, Table)
{
	auto ops = operations();
	ASSERT_FALSE(ops.empty());
	for (const operation &op : ops) {
		SCOPED_TRACE(op.long_name != nullptr ? op.long_name :
		                                       std::string{op.letter});
		// A row with neither a letter nor a long name could not be reached from the command line.
		EXPECT_TRUE(op.letter != 0 || op.long_name != nullptr);
		EXPECT_NE(op.help, nullptr);
		// The help shows the argument of every option that takes one.
		EXPECT_EQ(op.arg_name != nullptr, op.arg != arg_kind::none);
		// --acl-flags and --restore never become the plan's operation,
		// whose compute the steps call; every other row does.
		const bool changes_entries =
		    op.arg != arg_kind::acl_flags && op.arg != arg_kind::report;
		EXPECT_EQ(op.compute != nullptr, changes_entries);
		// A row that needs the current entries starts with copies of them in the new ACL. A
		// trivial result is built from the mode alone, so it has to start from an empty list.
		if (op.makes_trivial) {
			EXPECT_FALSE(op.needs_current);
		}
	}
	for (size_t i = 0; i < ops.size(); i++) {
		// Starting at i + 1 compares each pair once and no row with itself.
		for (size_t j = i + 1; j < ops.size(); j++) {
			const operation &a = ops[i], &b = ops[j];
			// A letter of 0 means the row has none, so two such rows are not the same option.
			const bool same_letter =
			    a.letter != 0 && a.letter == b.letter;
			const bool same_long = a.long_name != nullptr &&
			    b.long_name != nullptr &&
			    std::string_view(a.long_name) == b.long_name;
			// Rows that share neither name are separate options, and the rules below are only for
			// rows of one option, such as the two for -x and --remove.
			if (!same_letter && !same_long)
				continue;
			SCOPED_TRACE(std::string(a.help) + " / " + b.help);
			// getopt knows the option once, with one argument rule.
			EXPECT_TRUE(
			    same_letter || (a.letter == 0 && b.letter == 0));
			// Rows that share a letter must agree on the long name too, or both lack one;
			// otherwise the short and long spellings would lead to different sets of rows.
			EXPECT_TRUE(same_long ||
			    (a.long_name == nullptr && b.long_name == nullptr));
			EXPECT_EQ(a.arg == arg_kind::none,
			    b.arg == arg_kind::none);
			// A position argument tells one row from the other.
			EXPECT_NE(a.arg == arg_kind::position,
			    b.arg == arg_kind::position);
		}
	}
	// Every option the manual names is a row.
	for (const auto &[option, arg] :
	    std::vector<
	        std::pair<const char *, arg_kind>>{{"-s", arg_kind::entries},
	        {"--set", arg_kind::entries},
	        {"--set-file", arg_kind::entry_file},
	        {"-a", arg_kind::position_and_entries},
	        {"-x", arg_kind::removals}, {"-x", arg_kind::position},
	        {"-X", arg_kind::removal_file},
	        {"--remove-file", arg_kind::removal_file},
	        {"--reference", arg_kind::reference}, {"-m", arg_kind::entries},
	        {"--modify", arg_kind::entries}, {"-M", arg_kind::entry_file},
	        {"--modify-file", arg_kind::entry_file}, {"-b", arg_kind::none},
	        {"--strip", arg_kind::none},
	        {"--acl-flags", arg_kind::acl_flags},
	        {"--restore", arg_kind::report}})
		EXPECT_NE(row(option, arg), nullptr) << option;
}

TEST(EntriesForFile, DropInheritOnlyEntriesAndInheritanceFlags)
{
	// Six entries become four. The group@ entry and the last owner@ entry are inherit-only, so
	// they would grant nothing on the file itself and are dropped whole. The others lose just the
	// file, directory and no-propagate bits: INHERITED | FI becomes INHERITED, and IDGROUP | 0x30
	// | DI becomes IDGROUP | 0x30.
	AclPtr given = make_acl(1,
	    {
	        {ALLOW, OWNER, -1, FI | DI, 0x23},
	        {ALLOW, GROUP, -1, IDGROUP | FI | DI | IO, 0x1},
	        {DENY, NAMED, 1000, NP | FI, 0x2},
	        {ALLOW, EVERYONE, -1, INHERITED | FI, 0x1},
	        {ACE_TYPE_AUDIT, NAMED, 1010, IDGROUP | 0x30 | DI, 0x1},
	        {ALLOW, OWNER, -1, IO, 0x1},
	    });
	const std::vector<Entry> before = entries(given.get());
	AclPtr file = entries_for_file(given.get());
	ASSERT_NE(file, nullptr);
	EXPECT_EQ(entries(file.get()),
	    (std::vector<Entry>{
	        {ALLOW, OWNER, -1, 0, 0x23},
	        {DENY, NAMED, 1000, 0, 0x2},
	        {ALLOW, EVERYONE, -1, INHERITED, 0x1},
	        {ACE_TYPE_AUDIT, NAMED, 1010, IDGROUP | 0x30, 0x1},
	    }));
	// The given list must stay whole, since a directory still needs the inheritance flags taken
	// off for the file.
	EXPECT_EQ(entries(given.get()), before);
	std::string why;
	EXPECT_TRUE(acl_fits(file.get(), false, why)) << why;

	// When nothing is left the result is an empty list and not null, so a caller can tell it from
	// a failure. acl_fits is what refuses an ACL without entries.
	AclPtr only_inherited = make_acl(1, {{ALLOW, OWNER, -1, FI | IO, 0x1}});
	file = entries_for_file(only_inherited.get());
	ASSERT_NE(file, nullptr);
	EXPECT_EQ(file->naces, 0u);
}

TEST(AclFits, EntryCountAndInheritanceFlags)
{
	// One list can fit a directory and not a file, so is_dir belongs to the case and is given to
	// acl_fits, not to the list.
	struct fits_case {
		const char *what;
		std::vector<Entry> list;
		bool is_dir;
		const char *why; // null: it fits
	};
	// Filled up to the limit with equal entries, which is allowed: duplicates count one by one.
	// The expected texts spell the limit as 128, so they have to change along with the constant.
	std::vector<Entry> many(NFS4_XATTR_MAX_ACES, {ALLOW, OWNER, -1, 0, 1});
	std::vector<Entry> too_many = many;
	too_many.push_back({ALLOW, EVERYONE, -1, 0, 1});
	const Entry owner = {ALLOW, OWNER, -1, 0, 0x23};
	// The reason names the first entry at fault in list order: with DI on the second entry and FI
	// on the third, the second one is reported. The identifier-group, inherited and 0x30 bits are
	// no hindrance on a file.
	const fits_case cases[] = {
	    {"no entries, directory", {}, true,
	        "the ACL would have no entries left"},
	    {"no entries, file", {}, false,
	        "the ACL would have no entries left"},
	    {"128 entries", many, false, nullptr},
	    {"129 entries", too_many, true,
	        "the ACL would have 129 entries, more than 128"},
	    {"inheritance flags in a directory",
	        {owner, {ALLOW, OWNER, -1, FI | DI | NP | IO, 0x23}}, true,
	        nullptr},
	    {"file_inherit on a file", {owner, {ALLOW, OWNER, -1, FI, 0x23}},
	        false,
	        "inheritance flags on a non-directory: "
	        "owner@:rwx-----------:f------:allow"},
	    {"the first such entry is named",
	        {owner, {DENY, NAMED, 1000, DI, 0x1},
	            {ALLOW, OWNER, -1, FI, 0x23}},
	        false,
	        "inheritance flags on a non-directory: "
	        "user:alice:r-------------:-d-----:deny"},
	    {"no_propagate on a file", {{ALLOW, EVERYONE, -1, NP, 0x1}}, false,
	        "inheritance flags on a non-directory: "
	        "everyone@:r-------------:---n---:allow"},
	    {"inherit_only on a file", {{ALLOW, EVERYONE, -1, IO, 0x1}}, false,
	        "inheritance flags on a non-directory: "
	        "everyone@:r-------------:--i----:allow"},
	    {"other flags on a file",
	        {{ALLOW, GROUP, -1, IDGROUP | INHERITED | 0x30, 0x1}}, false,
	        nullptr},
	};
	for (const fits_case &c : cases) {
		SCOPED_TRACE(c.what);
		// Built as a directory's ACL even for file cases, because entry creation refuses
		// inheritance flags for a file and the faulty lists could not be made.
		AclPtr acl = make_acl(1, c.list);
		std::string why;
		const bool fits = acl_fits(acl.get(), c.is_dir, why);
		if (c.why == nullptr) {
			EXPECT_TRUE(fits) << why;
		} else {
			EXPECT_FALSE(fits);
			EXPECT_EQ(why, c.why);
		}
	}
}

TEST(NewFlags, Rules)
{
	constexpr uint32_t T = ACL_FLAG_TRIVIAL;
	constexpr uint32_t AUTO = ACL_FLAG_AUTO_INHERIT;
	constexpr uint32_t PROT = ACL_FLAG_PROTECTED;
	constexpr uint32_t DEF = ACL_FLAG_DEFAULTED;
	constexpr uint32_t OTHER = 0x100; // a bit no report shows
	// The flags are the word before the change, and changed tells whether the entries differ.
	// Fields of the rule that a case does not name keep their defaults.
	struct flags_case {
		const char *what;
		flag_rule rule;
		uint32_t flags;
		bool changed;
		uint32_t expect;
	};
	// Without a rule only the trivial bit can go, and only when the entries changed. Given words
	// replace the three named bits and leave the rest: T | PROT | OTHER with AUTO | DEF and
	// changed entries loses PROT to the words and T to the change, which leaves AUTO | DEF |
	// OTHER. The trivial rule clears even OTHER and sets T, after which given words are added. The
	// exact rule keeps the word whether or not the entries changed.
	const flags_case cases[] = {
	    {"changed entries lose the trivial mark", {}, T | PROT | OTHER,
	        true, PROT | OTHER},
	    {"unchanged entries keep it", {}, T | PROT | OTHER, false,
	        T | PROT | OTHER},
	    {"-b marks trivial", {.makes_trivial = true},
	        AUTO | PROT | DEF | OTHER, true, T},
	    {"-b marks trivial, unchanged", {.makes_trivial = true}, AUTO,
	        false, T},
	    {"-b with --acl-flags",
	        {.makes_trivial = true, .words_given = true, .words = PROT},
	        AUTO | OTHER, true, T | PROT},
	    {"--acl-flags replaces only the three words",
	        {.words_given = true, .words = PROT}, T | AUTO | DEF | OTHER,
	        false, T | PROT | OTHER},
	    {"--acl-flags with changed entries",
	        {.words_given = true, .words = AUTO | DEF}, T | PROT | OTHER,
	        true, AUTO | DEF | OTHER},
	    {"--acl-flags=none", {.words_given = true, .words = 0},
	        T | AUTO | PROT | DEF, false, T},
	    {"--restore takes the word as given", {.exact = true},
	        T | AUTO | OTHER, true, T | AUTO | OTHER},
	    {"--restore, unchanged", {.exact = true}, PROT, false, PROT},
	};
	for (const flags_case &c : cases)
		EXPECT_EQ(new_flags(c.rule, c.flags, c.changed), c.expect)
		    << c.what;
}

} // namespace
