/* SPDX-License-Identifier: BSD-2-Clause */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include "output_buffer.h"

output_buffer::~output_buffer()
{
	free(data);
}

bool
output_buffer::grow(size_t n)
{
	// With len 4000 and n 5000, capacities 4096 and 8192 leave too little room, so want ends at
	// 16384.
	size_t want = cap < 4096 ? 4096 : cap;
	while (want - len < n) {
		if (want > SIZE_MAX / 2) {
			errno = ENOMEM;
			return false;
		}
		want *= 2;
	}
	auto *p = static_cast<char *>(realloc(data, want));
	// A failed realloc leaves the old block allocated, so data and cap must stay unchanged.
	if (p == nullptr) {
		errno = ENOMEM;
		return false;
	}
	data = p;
	cap = want;
	return true;
}
