/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The command's table of names: open addressing over a fixed number of
 * slots; when it is three quarters full it starts again empty, so that
 * memory stays bounded whatever the number of ids.  Each thread has a
 * table of its own, so that a name one thread holds is never replaced by
 * another and the look-ups that hit take no lock.
 */
#include <stdlib.h>

#include <mutex>

#include "name_cache.h"
#include "v4acl.hpp"

namespace {

constexpr size_t SLOTS = 1024;
constexpr size_t MAX_FILLED = SLOTS / 4 * 3;

struct slot {
	bool used;
	bool group;
	uint32_t id;
	char *name; // null: the database has none
};

struct table {
	slot slots[SLOTS];
	size_t filled;

	~table() { clear(); }
	void clear();
};

thread_local table names;
std::mutex database;

size_t
hash_of(uint32_t id, bool group)
{
	uint32_t h = (id ^ (group ? 0x9E3779B9u : 0)) * 0x85EBCA6Bu;
	return (h ^ (h >> 15)) % SLOTS;
}

void
table::clear()
{
	for (slot &s : slots) {
		free(s.name);
		s = slot{};
	}
	filled = 0;
}

} // namespace

const char *
name_cache::lookup(void *, uint32_t id, bool group)
{
	slot *slots = names.slots;
	size_t i = hash_of(id, group);
	for (; slots[i].used; i = (i + 1) % SLOTS)
		if (slots[i].id == id && slots[i].group == group)
			return slots[i].name;

	/*
	 * The library's own look-up: a failed one (no memory, an error of
	 * the database) gives no name and is not remembered.  One thread at
	 * a time: not every name service module answers right when called
	 * from several threads at once.
	 */
	char *copy = nullptr;
	int found;
	{
		std::lock_guard lock(database);
		found = acl_nfs4_lookup_name(id, group, &copy);
	}
	if (found < 0)
		return nullptr;
	if (names.filled >= MAX_FILLED) {
		names.clear();
		i = hash_of(id, group);
	}
	slots[i] = {true, group, id, copy};
	names.filled++;
	return copy;
}
