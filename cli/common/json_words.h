/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Every word of the JSON report: its keys, the keys of its boolean
 * objects, its summary and type words.  The writer, the reader that
 * restores ACLs from a report and the tests' jansson reference all spell
 * them from here.  The order of each bit table is the vocabulary's
 * (perm_table, flag_table, aclflag_table).
 */
#ifndef V4ACL_CLI_JSON_WORDS_H
#define V4ACL_CLI_JSON_WORDS_H

#include <string_view>

#include "v4acl.h"

namespace json_words {

/* The keys of a document, in the order it holds them. */
inline constexpr const char *key_acl = "acl";
inline constexpr const char *key_nfs41_flags = "nfs41_flags";
inline constexpr const char *key_trivial = "trivial";
inline constexpr const char *key_uid = "uid";
inline constexpr const char *key_gid = "gid";
inline constexpr const char *key_path = "path";
inline constexpr const char *document_keys[] = {
    key_acl,
    key_nfs41_flags,
    key_trivial,
    key_uid,
    key_gid,
    key_path,
};

/* The keys of an entry object, in order; "who" only for a named one. */
inline constexpr const char *key_tag = "tag";
inline constexpr const char *key_who = "who";
inline constexpr const char *key_id = "id";
inline constexpr const char *key_perms = "perms";
inline constexpr const char *key_flags = "flags";
inline constexpr const char *key_type = "type";
inline constexpr const char *entry_keys[] = {
    key_tag,
    key_who,
    key_id,
    key_perms,
    key_flags,
    key_type,
};

/* The one key of a summary object: {"BASIC": word}. */
inline constexpr const char *key_basic = "BASIC";

/* The entry types, by ACE_TYPE_ value: the vocabulary's in capitals. */
inline constexpr const char *type_words[ACE_TYPE_ALARM + 1] = {
    "ALLOW",
    "DENY",
    "AUDIT",
    "ALARM",
};

struct bit_key {
	uint32_t bit;
	const char *key;
};

inline constexpr bit_key perm_keys[] = {
    {ACE_MASK_READ_DATA, "READ_DATA"},
    {ACE_MASK_WRITE_DATA, "WRITE_DATA"},
    {ACE_MASK_EXECUTE, "EXECUTE"},
    {ACE_MASK_APPEND_DATA, "APPEND_DATA"},
    {ACE_MASK_DELETE_CHILD, "DELETE_CHILD"},
    {ACE_MASK_DELETE, "DELETE"},
    {ACE_MASK_READ_ATTRIBUTES, "READ_ATTRIBUTES"},
    {ACE_MASK_WRITE_ATTRIBUTES, "WRITE_ATTRIBUTES"},
    {ACE_MASK_READ_NAMED_ATTRS, "READ_NAMED_ATTRS"},
    {ACE_MASK_WRITE_NAMED_ATTRS, "WRITE_NAMED_ATTRS"},
    {ACE_MASK_READ_ACL, "READ_ACL"},
    {ACE_MASK_WRITE_ACL, "WRITE_ACL"},
    {ACE_MASK_WRITE_OWNER, "WRITE_OWNER"},
    {ACE_MASK_SYNCHRONIZE, "SYNCHRONIZE"},
    {0, nullptr},
};

inline constexpr bit_key flag_keys[] = {
    {ACE_FLAG_FILE_INHERIT, "FILE_INHERIT"},
    {ACE_FLAG_DIRECTORY_INHERIT, "DIRECTORY_INHERIT"},
    {ACE_FLAG_INHERIT_ONLY, "INHERIT_ONLY"},
    {ACE_FLAG_NO_PROPAGATE_INHERIT, "NO_PROPAGATE_INHERIT"},
    {ACE_FLAG_SUCCESSFUL_ACCESS, "SUCCESSFUL_ACCESS"},
    {ACE_FLAG_FAILED_ACCESS, "FAILED_ACCESS"},
    {ACE_FLAG_INHERITED, "INHERITED"},
    {0, nullptr},
};

inline constexpr bit_key aclflag_keys[] = {
    {ACL_FLAG_AUTO_INHERIT, "AUTOINHERIT"},
    {ACL_FLAG_PROTECTED, "PROTECTED"},
    {ACL_FLAG_DEFAULTED, "DEFAULTED"},
    {0, nullptr},
};

/* Whole values written as {"BASIC": word}. */
struct summary {
	uint32_t bits;
	const char *word;
};

inline constexpr summary perm_summaries[] = {
    {0x1F01FF, "FULL_CONTROL"},
    {0x1301FF, "MODIFY"},
    {0x200A9, "READ"},
    {0x200A8, "TRAVERSE"},
};

inline constexpr summary flag_summaries[] = {
    {ACE_FLAG_FILE_INHERIT | ACE_FLAG_DIRECTORY_INHERIT, "INHERIT"},
    {0, "NOINHERIT"},
};

/* The "tag" of a named principal, by its identifier-group bit. */
inline constexpr const char *named_user_tag = "USER";
inline constexpr const char *named_group_tag = "GROUP";

inline const char *
key_of(const bit_key *keys, uint32_t bit)
{
	while (keys->key != nullptr && keys->bit != bit)
		keys++;
	return keys->key;
}

} // namespace json_words

#endif
