/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The operations of setnfs4acl on one file's entries.  Entries are matched
 * by principal, type and flags; the identifier-group bit counts only where
 * it tells a named user from a named group, since group@ is group@ with or
 * without it.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "operations.h"

namespace {

using v4acl::acl_ptr;

// Computes a file's new entries: each compute function named in the table edits the ACL it is
// handed, and on false leaves the reason in why. The ACL starts empty or as a copy of the file's
// entries, as the row's needs_current says, so a function must be paired with the right value.
// Matching has three steps, each built on the one before: same principal, same slot (type and
// flags too), same entry (permissions too). entries_for_file adapts the given entries to a
// non-directory, and acl_fits judges whether a file can hold a result.
bool
same_principal(const nfs4_ace *a, const nfs4_ace *b)
{
	if (a->tag != b->tag)
		return false;
	// owner@, group@ and everyone@ are equal by tag alone. For ids the group bit must agree as
	// well, as user 100 and group 100 share the number.
	return a->tag != ACE_TAG_ID ||
	    (a->id == b->id &&
	        (a->flags & ACE_FLAG_IDENTIFIER_GROUP) ==
	            (b->flags & ACE_FLAG_IDENTIFIER_GROUP));
}

bool
same_slot(const nfs4_ace *a, const nfs4_ace *b)
{
	// All other flag bits count, so an entry with an inheritance flag and one without it are
	// different slots. The group bit was already compared by same_principal where it matters.
	constexpr uint32_t flags = ~uint32_t{ACE_FLAG_IDENTIFIER_GROUP};
	return same_principal(a, b) && a->type == b->type &&
	    (a->flags & flags) == (b->flags & flags);
}

bool
same_entry(const nfs4_ace *a, const nfs4_ace *b)
{
	// The masks must be equal: an entry that grants more than the given one is no match.
	return same_slot(a, b) && a->access_mask == b->access_mask;
}

/* The entry as the user would write it, for messages. */
std::string
entry_text(const nfs4_ace *ace)
{
	char buf[1024];
	if (format_entry(buf, sizeof(buf), ace, 0) != 0)
		return "?";
	std::string text(buf);
	// Removes the blanks that align the entry in a report. If there is nothing but blanks, first
	// is npos and the erase empties the text.
	size_t first = text.find_first_not_of(' ');
	text.erase(0, first);
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	return text;
}

bool
fail(std::string &why, std::string text)
{
	// The constant false lets callers set the reason and return in one statement.
	why = std::move(text);
	return false;
}

bool
no_memory(std::string &why)
{
	// ENOMEM stands in when errno was left at 0, which would read as no error at all.
	return fail(why, strerror(errno != 0 ? errno : ENOMEM));
}

/* Copies of the entries of from, inserted into acl from index on. */
bool
insert_all(nfs4_acl *acl, const nfs4_acl *from, uint32_t index)
{
	// The index moves on with each copy, which keeps the given order: A, B inserted at 1 into X, Y
	// give X, A, B, Y. On false the copies made so far stay in acl.
	for (nfs4_ace *ace = nfs4_acl_first(from); ace != nullptr;
	     nfs4_acl_next(&ace))
		if (nfs4_acl_insert_copy(acl, ace, index++) != 0)
			return false;
	return true;
}

bool
set_entries(const op_input &in, nfs4_acl *acl, std::string &why)
{
	// The rows that name this function have needs_current false, so acl is empty here and the
	// given entries become the whole list.
	return insert_all(acl, in.given, 0) || no_memory(why);
}

bool
add_entries(const op_input &in, nfs4_acl *acl, std::string &why)
{
	// A position equal to the count is allowed and appends: with 3 entries 0 to 3 pass and 4 is
	// refused.
	if (in.position > acl->naces)
		return fail(why,
		    "position " + std::to_string(in.position) +
		        " is beyond the " + std::to_string(acl->naces) +
		        " entries");
	return insert_all(acl, in.given, in.position) || no_memory(why);
}

/* A principal as the user would write it alone, for messages. */
std::string
principal_text(const nfs4_ace *ace)
{
	// The comparison with ACE_TAG_EVERYONE keeps an unknown tag from indexing past the table of
	// words.
	if (ace->tag != ACE_TAG_ID)
		return ace->tag <= ACE_TAG_EVERYONE ?
		    ace_special_words[ace->tag] :
		    "?";
	char who[NFS4_WHO_BUFSIZE];
	// The number stands in when no name can be had.
	if (acl_nfs4_get_who(ace, nullptr, who, sizeof(who)) != 0)
		snprintf(who, sizeof(who), "%d", ace->id);
	return std::string(ace->flags & ACE_FLAG_IDENTIFIER_GROUP ? "group:" :
	                                                            "user:") +
	    who;
}

bool
names_any(const nfs4_acl *acl, const nfs4_ace *principal)
{
	for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
	     nfs4_acl_next(&ace))
		if (same_principal(ace, principal))
			return true;
	return false;
}

/*
 * Each given entry removes the entries equal to it among those left, and
 * must find one; a principal alone removes all of its entries, and must
 * name one of the file's entries as they were read, so that it may follow
 * an entry of its own that took some of them.
 */
bool
remove_entries(const op_input &in, nfs4_acl *acl, std::string &why)
{
	// acl shrinks as entries are removed, so principals are looked up in the ACL as read. Given
	// alice's only entry and then user:alice, the second finds nothing left to remove but still
	// names an entry that was there.
	const nfs4_acl *as_read = in.current != nullptr ? in.current : acl;
	for (nfs4_ace *g = nfs4_acl_first(in.given); g != nullptr;
	     nfs4_acl_next(&g)) {
		const bool alone = g->type == PRINCIPAL_ALONE;
		if (alone && !names_any(as_read, g))
			return fail(why,
			    "no entry matches " + principal_text(g));
		bool found = false;
		nfs4_ace *ace = nfs4_acl_first(acl);
		while (ace != nullptr) {
			// Read before the removal, after which the entry's link can no longer be relied on.
			nfs4_ace *next = ace->link.tqe_next;
			if (alone ? same_principal(ace, g) :
			            same_entry(ace, g)) {
				nfs4_acl_remove(acl, ace);
				found = true;
			}
			ace = next;
		}
		// An entry given twice fails the second time, as the first pass took all its equals. A
		// principal alone was checked above.
		if (!found && !alone)
			return fail(why, "no entry matches " + entry_text(g));
	}
	return true;
}

bool
remove_entry_at(const op_input &in, nfs4_acl *acl, std::string &why)
{
	// Unlike for an insertion, the count itself is out of range: with 3 entries 0 to 2 pass, and
	// an empty ACL refuses every position.
	if (in.position >= acl->naces)
		return fail(why,
		    "there is no entry at position " +
		        std::to_string(in.position) + " of " +
		        std::to_string(acl->naces));
	nfs4_acl_remove_at(acl, in.position);
	return true;
}

bool
modify_entries(const op_input &in, nfs4_acl *acl, std::string &why)
{
	/* Only the entries that were there count as matches. */
	const uint32_t old_count = acl->naces;
	// New entries go in front, so the old ones sit at inserted up to inserted + old_count. With 3
	// old entries and one inserted they are at 1 to 3.
	uint32_t inserted = 0;
	for (nfs4_ace *g = nfs4_acl_first(in.given); g != nullptr;
	     nfs4_acl_next(&g)) {
		bool found = false;
		uint32_t i = 0;
		for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
		     nfs4_acl_next(&ace), i++) {
			// Leaves out entries inserted by this run: two given entries of one slot that the file
			// lacks are both inserted, the second not overwriting the first.
			if (i >= inserted && i < inserted + old_count &&
			    same_slot(ace, g)) {
				// The loop goes on after a match, so every old entry of the slot gets the mask; of
				// two given entries for it, the later one wins.
				ace->access_mask = g->access_mask;
				found = true;
			}
		}
		if (!found) {
			if (nfs4_acl_insert_copy(acl, g, inserted) != 0)
				return no_memory(why);
			inserted++;
		}
	}
	return true;
}

bool
strip_entries(const op_input &in, nfs4_acl *acl, std::string &why)
{
	const int is_dir = S_ISDIR(in.st.st_mode) ? 1 : 0;
	// Null is passed for the ACL to inherit from, which leaves the mode to decide the entries. A
	// zero result is a failure, worded from errno.
	return calculate_inherited_acl(nullptr, acl, in.st.st_mode, false,
	           is_dir) ||
	    no_memory(why);
}

// The two booleans are needs_current and makes_trivial. Rows may share an option, as the two for
// -x do, if both take an argument: the options code lists it once and picks the row by whether the
// argument is all digits.
constexpr operation table[] = {
    {'s', "set", arg_kind::entries, "ACL", false, false, set_entries,
        "replace all entries with those of ACL"},
    {0, "set-file", arg_kind::entry_file, "FILE", false, false, set_entries,
        "the same, entries read from FILE (- for standard input)"},
    {'a', nullptr, arg_kind::position_and_entries, "POSITION ACL", true, false,
        add_entries, "insert the entries of ACL before entry POSITION"},
    {'x', "remove", arg_kind::removals, "ACL", true, false, remove_entries,
        "remove the entries equal to those of ACL, and every\n"
        "entry of a principal given alone (user:alice, owner@)"},
    {'x', "remove", arg_kind::position, "POSITION", true, false,
        remove_entry_at, "remove the entry at POSITION (0 is the first)"},
    {'X', "remove-file", arg_kind::removal_file, "FILE", true, false,
        remove_entries, "remove the entries and principals listed in FILE"},
    {'m', "modify", arg_kind::entries, "ACL", true, false, modify_entries,
        "give the entries with the same principal, type and\n"
        "flags the permissions of ACL; insert the others first"},
    {'M', "modify-file", arg_kind::entry_file, "FILE", true, false,
        modify_entries, "the same, entries read from FILE"},
    {0, "reference", arg_kind::reference, "FILE", false, false, set_entries,
        "replace all entries and the ACL flags with those of\n"
        "FILE, read once before any file is changed"},
    {'b', "strip", arg_kind::none, nullptr, false, true, strip_entries,
        "replace the ACL with the trivial ACL of the file's mode"},
    {0, "acl-flags", arg_kind::acl_flags, "WORDS", true, false, nullptr,
        "set the ACL flags auto-inherit, protected and defaulted\n"
        "(comma-separated, or none)"},
    {0, "restore", arg_kind::report, "FILE", false, false, nullptr,
        "give every file named in a getnfs4acl report (text or\n"
        "-j) the ACL it shows (- for standard input)"},
};

} // namespace

std::span<const operation>
operations()
{
	return table;
}

acl_ptr
entries_for_file(const nfs4_acl *given)
{
	acl_ptr acl(nfs4_acl_new(1));
	if (!acl)
		return nullptr;
	for (nfs4_ace *ace = nfs4_acl_first(given); ace != nullptr;
	     nfs4_acl_next(&ace)) {
		// An inherit-only entry does not apply to the object that carries it, so on a
		// non-directory it would have no effect. If all given entries are such, the result is an
		// empty list, not null.
		if (ace->flags & ACE_FLAG_INHERIT_ONLY)
			continue;
		// The flags are cleared in a copy, as the given entries must stay whole for directories.
		nfs4_ace copy = *ace;
		copy.flags &= ~uint32_t{ACE_FLAG_INHERITANCE};
		if (nfs4_acl_append_copy(acl.get(), &copy) != 0)
			return nullptr;
	}
	return acl;
}

bool
acl_fits(const nfs4_acl *acl, bool is_dir, std::string &why)
{
	if (acl->naces == 0)
		return fail(why, "the ACL would have no entries left");
	// The limit itself still fits; only a count above it is refused.
	if (acl->naces > NFS4_XATTR_MAX_ACES)
		return fail(why,
		    "the ACL would have " + std::to_string(acl->naces) +
		        " entries, more than " +
		        std::to_string(NFS4_XATTR_MAX_ACES));
	if (!is_dir) {
		for (nfs4_ace *ace = nfs4_acl_first(acl); ace != nullptr;
		     nfs4_acl_next(&ace))
			if (ace->flags & ACE_FLAG_INHERITANCE)
				return fail(why,
				    "inheritance flags on a "
				    "non-directory: " +
				        entry_text(ace));
	}
	return true;
}
