/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * lib-internal: the compact forms of perm_table and flag_table, written
 * straight into a line by the renderers.
 */
#ifndef V4ACL_VOCAB_FORMS_H
#define V4ACL_VOCAB_FORMS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "v4acl.h"

namespace v4acl::detail {

/*
 * The compact form of a table, precomputed so that a form takes a few
 * look-ups: for each byte of the bit set and each value of that byte, the
 * letters of the rows that share a bit with it, at their positions, and 0
 * elsewhere.  The form of a set is the OR of its four bytes' entries with
 * every position still 0 made '-'.  A table of more than 16 lettered rows
 * is not ready() and is rendered row by row instead.  Built by the
 * compiler: a run pays nothing for it but the pages it reads.
 */
class compact_cache {
public:
	constexpr explicit compact_cache(const flag_desc *table)
	{
		while (table[rows].letter != 0)
			rows++;
		if (rows > WIDTH)
			return;
		usable = true;
		for (size_t byte = 0; byte < 4; byte++)
			for (unsigned v = 0; v < 256; v++) {
				const uint32_t set = uint32_t{v} << (8 * byte);
				uint64_t *words = part[byte][v];
				for (size_t r = 0; r < rows; r++)
					if (set & table[r].bits)
						words[r / 8] |=
						    letter_at(table[r].letter,
						        r % 8);
				if (words[0] != 0 || words[1] != 0)
					live = byte + 1;
			}
	}

	size_t width() const { return rows; }
	bool ready() const { return usable; }

	/* Writes the form at out, which has room for width() + 1 bytes. */
	size_t write(char *out, uint32_t set) const
	{
		uint64_t lo = 0, hi = 0;
		for (size_t byte = 0; byte < live; byte++) {
			const uint64_t *p =
			    part[byte][(set >> (8 * byte)) & 0xFF];
			lo |= p[0];
			hi |= p[1];
		}
		lo = dash_zeros(lo);
		hi = dash_zeros(hi);
		if constexpr (std::endian::native == std::endian::little) {
			/*
			 * Whole words from the registers: a word read back from
			 * the middle of the two just stored would wait for them.
			 */
			if (rows >= 8) {
				memcpy(out, &lo, 8);
				if (rows > 8) {
					const unsigned s =
					    8 * (unsigned(rows) - 8);
					const uint64_t tail = s == 64 ?
					    hi :
					    (lo >> s) | (hi << (64 - s));
					memcpy(out + rows - 8, &tail, 8);
				}
				return rows;
			}
			if (rows == 7) {
				memcpy(out, &lo, 8);
				return rows;
			}
		}
		char form[WIDTH];
		memcpy(form, &lo, 8);
		memcpy(form + 8, &hi, 8);
		/* Whole words where they fit: they overlap, never overrun. */
		if (rows >= 8) {
			memcpy(out, form, 8);
			memcpy(out + rows - 8, form + rows - 8, 8);
		} else if (rows == 7) {
			memcpy(out, form, 8);
		} else {
			memcpy(out, form, rows);
		}
		return rows;
	}

private:
	static constexpr size_t WIDTH = 16;

	/* A letter at position i of a word, as the word's bytes lie. */
	static constexpr uint64_t letter_at(char letter, size_t i)
	{
		const auto c =
		    static_cast<uint64_t>(static_cast<unsigned char>(letter));
		return std::endian::native == std::endian::little ?
		    c << (8 * i) :
		    c << (8 * (7 - i));
	}

	/* Every zero byte of v made '-' (letters are ASCII, never 0). */
	static uint64_t dash_zeros(uint64_t v)
	{
		constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
		const uint64_t zero = ~(((v & low7) + low7) | v | low7);
		return v | ((zero >> 7) * '-');
	}

	size_t rows = 0;
	/* Bytes of the set up to the last one any row has a bit in: those
	 * above it add nothing to the form, and are not looked up. */
	size_t live = 0;
	bool usable = false;
	uint64_t part[4][256][2] = {};
};

struct compact_caches {
	compact_cache perms{perm_table};
	compact_cache flags{flag_table};
};

/* Both caches. */
const compact_caches &compact_forms();

/*
 * Writes the compact form of bits (one character per lettered row of
 * table, no NUL) at out, where room bytes are free, and returns its width;
 * SIZE_MAX, writing nothing, when room is not above the width.
 */
size_t compact_form(char *out, size_t room, uint32_t bits,
    const flag_desc *table);

} // namespace v4acl::detail

#endif
