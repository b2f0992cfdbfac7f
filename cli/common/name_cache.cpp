/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The command's table of names: open addressing over a fixed number of
 * slots; when it is three quarters full it starts again empty, so that
 * memory stays bounded whatever the number of ids.
 */
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>

#include "name_cache.h"
#include "v4acl.hpp"

namespace {

/* What the library's look-up works in, so that both find the same. */
constexpr size_t LOOKUP_BUFSIZE = 65536;
constexpr size_t SLOTS = 1024;
constexpr size_t MAX_FILLED = SLOTS / 4 * 3;

struct slot {
	bool used;
	bool group;
	uint32_t id;
	char *name; // null: the database has none
};

slot slots[SLOTS];
size_t filled;
v4acl::malloc_ptr<char> scratch;

size_t
hash_of(uint32_t id, bool group)
{
	uint32_t h = (id ^ (group ? 0x9E3779B9u : 0)) * 0x85EBCA6Bu;
	return (h ^ (h >> 15)) % SLOTS;
}

void
clear()
{
	for (slot &s : slots) {
		free(s.name);
		s = slot{};
	}
	filled = 0;
}

/*
 * Looks id up in the database: 1 with its name in the scratch buffer
 * (*name), 0 when the database has none, -1 when the look-up failed.
 */
int
fresh(uint32_t id, bool group, const char **name)
{
	if (!scratch) {
		scratch.reset(static_cast<char *>(malloc(LOOKUP_BUFSIZE)));
		if (!scratch)
			return -1;
	}
	int r;
	if (group) {
		struct group gr, *found = nullptr;
		r = getgrgid_r(id, &gr, scratch.get(), LOOKUP_BUFSIZE, &found);
		if (r == 0 && found != nullptr)
			*name = found->gr_name;
		else if (r == 0)
			return 0;
	} else {
		struct passwd pw, *found = nullptr;
		r = getpwuid_r(id, &pw, scratch.get(), LOOKUP_BUFSIZE, &found);
		if (r == 0 && found != nullptr)
			*name = found->pw_name;
		else if (r == 0)
			return 0;
	}
	return r == 0 ? 1 : -1;
}

} // namespace

const char *
name_cache::lookup(void *, uint32_t id, bool group)
{
	size_t i = hash_of(id, group);
	for (; slots[i].used; i = (i + 1) % SLOTS)
		if (slots[i].id == id && slots[i].group == group)
			return slots[i].name;

	const char *name = nullptr;
	int r = fresh(id, group, &name);
	if (r < 0)
		return nullptr;
	char *copy = nullptr;
	if (r > 0) {
		/*
		 * Without memory for the copy the library's look-up has no
		 * name either; nothing is remembered.
		 */
		copy = strdup(name);
		if (copy == nullptr)
			return nullptr;
	}
	if (filled >= MAX_FILLED) {
		clear();
		i = hash_of(id, group);
	}
	slots[i] = {true, group, id, copy};
	filled++;
	return copy;
}
