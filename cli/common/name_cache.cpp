/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The command's table of names: open addressing over a fixed number of
 * slots; when it is three quarters full it starts again empty, so that
 * memory stays bounded whatever the number of ids.  Each thread has a
 * table of its own, so that a name one thread holds is never replaced by
 * another and the look-ups that hit take no lock.
 */
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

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
thread_local name_cache::lookup_thread *sender_of_lookups;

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

/* One question at a time: the asker holds database meanwhile. */
struct name_cache::lookup_thread::state {
	std::mutex m;
	std::condition_variable cv;
	bool stop = false;
	bool asked = false;
	bool answered = false;
	uint32_t id = 0;
	bool group = false;
	int found = 0;
	char *name = nullptr;
	std::thread thread;

	void serve();
};

void
name_cache::lookup_thread::state::serve()
{
	std::unique_lock lock(m);
	for (;;) {
		cv.wait(lock, [this] { return stop || (asked && !answered); });
		if (stop)
			return;
		const uint32_t of = id;
		const bool as_group = group;
		lock.unlock();
		char *copy = nullptr;
		const int got = acl_nfs4_lookup_name(of, as_group, &copy);
		lock.lock();
		found = got;
		name = copy;
		answered = true;
		cv.notify_all();
	}
}

int
name_cache::lookup_thread::ask(uint32_t id, bool group, char **name)
{
	state &s = *s_;
	std::unique_lock lock(s.m);
	s.id = id;
	s.group = group;
	s.asked = true;
	s.answered = false;
	s.cv.notify_all();
	s.cv.wait(lock, [&s] { return s.answered; });
	s.asked = false;
	*name = s.name;
	s.name = nullptr;
	return s.found;
}

name_cache::lookup_thread::lookup_thread() : s_(new state)
{
	try {
		s_->thread = std::thread(&state::serve, s_.get());
	} catch (const std::system_error &) {
	}
}

name_cache::lookup_thread::~lookup_thread()
{
	if (!s_->thread.joinable())
		return;
	{
		std::lock_guard lock(s_->m);
		s_->stop = true;
	}
	s_->cv.notify_all();
	s_->thread.join();
}

bool
name_cache::lookup_thread::running() const
{
	return s_->thread.joinable();
}

void
name_cache::send_lookups_to(lookup_thread *t)
{
	sender_of_lookups = t != nullptr && t->running() ? t : nullptr;
}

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
		found = sender_of_lookups != nullptr ?
		    sender_of_lookups->ask(id, group, &copy) :
		    acl_nfs4_lookup_name(id, group, &copy);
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
