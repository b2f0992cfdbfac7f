/* SPDX-License-Identifier: BSD-2-Clause */
// Interposes malloc, calloc and realloc for the whole process (libraries
// such as jansson, libtirpc and the C library's look-ups included) and
// passes them on to the next definition: the C library's, or the
// sanitizer's in a sanitized build, which then still checks every block.
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <string.h>

#include "failing_alloc.h"

namespace {

using malloc_fn = void *(*)(size_t);
using calloc_fn = void *(*)(size_t, size_t);
using realloc_fn = void *(*)(void *, size_t);
using free_fn = void (*)(void *);

malloc_fn next_malloc;
calloc_fn next_calloc;
realloc_fn next_realloc;
free_fn next_free;

long fail_at;
long count;
bool armed;
bool failed;

// dlsym may allocate before the next definitions are known: serve those
// few requests from a static arena, which is never released.
alignas(16) char arena[8192];
size_t arena_used;
bool resolving;

void *
arena_alloc(size_t n)
{
	n = (n + 15) & ~size_t{15};
	if (arena_used + n > sizeof(arena))
		return nullptr;
	void *p = arena + arena_used;
	arena_used += n;
	return p;
}

bool
in_arena(const void *p)
{
	return p >= arena && p < arena + sizeof(arena);
}

void
resolve()
{
	if (next_malloc != nullptr || resolving)
		return;
	resolving = true;
	next_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
	next_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
	next_realloc =
	    reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
	next_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
	resolving = false;
}

bool
should_fail()
{
	if (!armed || ++count != fail_at)
		return false;
	failed = true;
	errno = ENOMEM;
	return true;
}

} // namespace

namespace failing_alloc {

void
arm(long k)
{
	fail_at = k;
	count = 0;
	failed = false;
	armed = true;
}

bool
disarm()
{
	armed = false;
	return failed;
}

} // namespace failing_alloc

extern "C" void *
malloc(size_t n)
{
	resolve();
	if (next_malloc == nullptr)
		return arena_alloc(n);
	if (should_fail())
		return nullptr;
	return next_malloc(n);
}

extern "C" void *
calloc(size_t nmemb, size_t size)
{
	resolve();
	if (next_calloc == nullptr)
		return arena_alloc(nmemb * size); // arena memory is zeroed
	if (should_fail())
		return nullptr;
	return next_calloc(nmemb, size);
}

extern "C" void *
realloc(void *p, size_t n)
{
	resolve();
	if (in_arena(p)) {
		void *q = malloc(n);
		size_t left = static_cast<size_t>(
		    arena + sizeof(arena) - static_cast<char *>(p));
		if (q != nullptr)
			memcpy(q, p, n < left ? n : left);
		return q;
	}
	if (should_fail())
		return nullptr;
	return next_realloc(p, n);
}

extern "C" void
free(void *p)
{
	if (p == nullptr || in_arena(p))
		return;
	resolve();
	next_free(p);
}
