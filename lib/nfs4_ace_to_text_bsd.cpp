/*
 * Text rendering: one line per entry, principal right-aligned in an
 * 18-byte column, then permissions, flags and type.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "v4acl.h"

/* Each entry's share of the text block; every compact line fits in it. */
static constexpr size_t LINE_SHARE = 512;
// A minimum, not a limit: a longer principal widens its own line instead of being cut.
static constexpr int PRINCIPAL_WIDTH = 18;

namespace {

/* Appends to a caller's buffer and remembers when something did not fit. */
struct line_writer {
	char *buf;
	size_t cap;
	size_t len = 0;
	bool full = false;

	void
	printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		if (full)
			return;
		va_list ap;
		va_start(ap, fmt);
		int n = vsnprintf(buf + len, cap - len, fmt, ap);
		va_end(ap);
		// vsnprintf also needs a byte for the NUL, so with 10 bytes free 9 characters fit and 10
		// do not. A piece that does not fit is taken back whole by ending the text at the old len.
		if (n < 0 || static_cast<size_t>(n) >= cap - len) {
			full = true;
			buf[len] = '\0';
			return;
		}
		len += static_cast<size_t>(n);
	}
};

enum class entry_result { ok, failed, no_room };

const char *
type_word(uint32_t type)
{
	static constexpr const char *words[] = {"allow", "deny", "audit",
		"alarm"};
	return type <= ACE_TYPE_ALARM ? words[type] : nullptr;
}

entry_result
render_entry(char *buf, size_t capacity, const nfs4_ace *ace, int options)
{
	// The writer ends a text that does not fit with a NUL at buf[len], which needs at least one
	// byte.
	if (capacity == 0)
		return entry_result::no_room;
	char field[NFS4_FIELD_BUFSIZE];
	const int verbose = (options & FMT_VERBOSE) != 0;
	const char *kind =
	    (ace->flags & ACE_FLAG_IDENTIFIER_GROUP) ? "group" : "user";

	switch (ace->tag) {
	case ACE_TAG_OWNER:
		strcpy(field, "owner@");
		break;
	case ACE_TAG_GROUP:
		strcpy(field, "group@");
		break;
	case ACE_TAG_EVERYONE:
		strcpy(field, "everyone@");
		break;
	case ACE_TAG_ID:
		if (options & FMT_NUMERIC) {
			int32_t id;
			if (acl_nfs4_get_who(ace, &id, nullptr, 0) != 0)
				return entry_result::failed;
			snprintf(field, sizeof(field), "%s:%d", kind, id);
		} else {
			char name[NFS4_WHO_BUFSIZE];
			if (acl_nfs4_get_who(ace, nullptr, name, sizeof(name)) != 0)
				return entry_result::failed;
			snprintf(field, sizeof(field), "%s:%s", kind, name);
		}
		break;
	default:
		return entry_result::failed;
	}

	line_writer out{buf, capacity};
	int plen = static_cast<int>(strlen(field));
	// The principal is copied out here, since the permissions and then the flags reuse field.
	// "owner@" has 6 bytes and gets 12 blanks before it.
	out.printf("%*s:", plen > PRINCIPAL_WIDTH ? plen : PRINCIPAL_WIDTH,
	    field);

	format_perms(field, sizeof(field), static_cast<int>(ace->access_mask),
	    verbose);
	out.printf("%s:", field);
	format_ace_flags(field, sizeof(field),
	    static_cast<int>(ace->flags & ACE_FLAG_SHOWN), verbose);
	out.printf("%s:", field);

	// An unknown type is found only after part of the line is written, so a caller must ignore buf
	// unless the result is ok.
	const char *type = type_word(ace->type);
	if (type == nullptr)
		return entry_result::failed;
	out.printf("%s", type);

	if ((options & FMT_APPEND_ID) && ace->tag == ACE_TAG_ID) {
		int32_t id;
		if (acl_nfs4_get_who(ace, &id, nullptr, 0) != 0)
			return entry_result::failed;
		out.printf(":%d", id);
	}
	out.printf("\n");
	// Once full is set, later pieces are dropped, so one test at the end covers them all.
	return out.full ? entry_result::no_room : entry_result::ok;
}

} // namespace

extern "C" int
format_entry(char *buf, size_t capacity, const nfs4_ace *ace, int options)
{
	if (buf == nullptr || ace == nullptr)
		return -1;
	return render_entry(buf, capacity, ace, options) == entry_result::ok ?
	    0 : -1;
}

extern "C" char *
_nfs4_acl_to_text_np(const nfs4_acl *acl, size_t *length, int options)
{
	if (acl == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	// An ACL without entries still gets a heap string, so the caller frees every non-null result
	// alike.
	if (acl->naces == 0) {
		char *empty = strdup("");
		if (empty != nullptr && length != nullptr)
			*length = 0;
		return empty;
	}

	size_t cap = static_cast<size_t>(acl->naces) * LINE_SHARE;
	auto *text = static_cast<char *>(calloc(1, cap));
	if (text == nullptr)
		return nullptr;

	size_t pos = 0;
	nfs4_ace *ace = nfs4_acl_first(acl);
	// The list decides what is written; naces only sizes the first block. After no_room the block
	// doubles, for one entry from 512 to 1024 bytes, and the same entry is rendered again at the
	// same pos.
	while (ace != nullptr) {
		entry_result r = render_entry(text + pos, cap - pos, ace, options);
		if (r == entry_result::no_room) {
			/* A long verbose line may outgrow its share: grow. */
			size_t ncap = cap * 2;
			auto *grown = static_cast<char *>(realloc(text, ncap));
			if (grown == nullptr) {
				free(text);
				errno = ENOMEM;
				return nullptr;
			}
			memset(grown + cap, 0, ncap - cap);
			text = grown;
			cap = ncap;
			continue;
		}
		if (r == entry_result::failed) {
			free(text);
			errno = EINVAL;
			return nullptr;
		}
		// render_entry reports no length, so it is measured up to the NUL, which the next line
		// then overwrites.
		pos += strlen(text + pos);
		nfs4_acl_next(&ace);
	}
	text[pos] = '\0';
	if (length != nullptr)
		*length = pos;
	return text;
}
