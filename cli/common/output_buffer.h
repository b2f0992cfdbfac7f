/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * A growable byte buffer for what the command writes: a file's whole
 * output is assembled here and leaves in one write.  Growth is the only
 * step that can fail; the appends after a reserve cannot.
 */
#ifndef V4ACL_CLI_OUTPUT_BUFFER_H
#define V4ACL_CLI_OUTPUT_BUFFER_H

#include <stddef.h>
#include <string.h>

#include <string_view>
#include <utility>

struct output_buffer {
	char *data = nullptr;
	size_t len = 0;
	size_t cap = 0;

	output_buffer() = default;
	output_buffer(const output_buffer &) = delete;
	output_buffer &operator=(const output_buffer &) = delete;
	/* Moved, as buffers handed between threads are, without a copy. */
	output_buffer(output_buffer &&o) noexcept { swap(o); }
	output_buffer &operator=(output_buffer &&o) noexcept
	{
		swap(o);
		return *this;
	}
	~output_buffer();
	void swap(output_buffer &o) noexcept
	{
		std::swap(data, o.data);
		std::swap(len, o.len);
		std::swap(cap, o.cap);
	}

	/* Room for n more bytes; false with errno ENOMEM when there is none. */
	bool reserve(size_t n) { return cap - len >= n || grow(n); }

	/* Appends after a reserve that covered them. */
	void put(std::string_view s)
	{
		/* A buffer that never grew has no data to copy to, even for 0. */
		if (s.empty())
			return;
		memcpy(data + len, s.data(), s.size());
		len += s.size();
	}
	void put(char c) { data[len++] = c; }

	bool append(std::string_view s)
	{
		if (!reserve(s.size()))
			return false;
		put(s);
		return true;
	}

	std::string_view view() const { return {data, len}; }

private:
	bool grow(size_t n);
};

#endif
