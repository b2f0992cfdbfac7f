/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The text report's header: the comment lines before a file's entry lines,
 * as getnfs4acl and setnfs4acl --test write them and as
 * setnfs4acl --restore reads them back.  The labels, their order and the
 * form of each value are defined here and nowhere else.
 */
#ifndef V4ACL_CLI_TEXT_REPORT_H
#define V4ACL_CLI_TEXT_REPORT_H

#include <stdint.h>
#include <sys/stat.h>

#include <charconv>
#include <string_view>

namespace text_report {

/* The header lines of a file, in the order they are written. */
enum header_line {
	FILE_PATH,
	OWNER,
	GROUP,
	MODE,
	TRIVIAL,
	ACL_FLAGS,
	HEADER_LINES
};

/* Each line is its label, then its value, then a newline. */
inline constexpr std::string_view labels[HEADER_LINES] = {
    "# File: ",
    "# owner: ",
    "# group: ",
    "# mode: 0o",
    "# trivial_acl: ",
    "# ACL flags: ",
};

/* The ACL-flag text of an ACL without any of the three flags. */
inline constexpr std::string_view no_acl_flags = "none";

namespace detail {

template <class Emit>
void
put_line(Emit &&emit, header_line which, std::string_view value)
{
	emit(labels[which]);
	emit(value);
	emit(std::string_view("\n"));
}

/* value in decimal ("%d") or in octal ("%o" of the whole word). */
template <class Emit, class T>
void
put_number(Emit &&emit, header_line which, T value, int base)
{
	char num[16];
	auto r = std::to_chars(num, num + sizeof(num), value, base);
	put_line(emit, which,
	    std::string_view(num, static_cast<size_t>(r.ptr - num)));
}

} // namespace detail

/*
 * The lines that tell the file: its path as given, the owner and group
 * ids (signed, as the report has always shown them) and the mode word.
 * emit(std::string_view) receives the text piece by piece.
 */
template <class Emit>
void
put_file_lines(Emit &&emit, const char *path, const struct stat &st)
{
	detail::put_line(emit, FILE_PATH, path);
	detail::put_number(emit, OWNER, static_cast<int>(st.st_uid), 10);
	detail::put_number(emit, GROUP, static_cast<int>(st.st_gid), 10);
	detail::put_number(emit, MODE, st.st_mode, 8);
}

/* The lines that tell the ACL: the trivial mark and the ACL-flag text. */
template <class Emit>
void
put_acl_lines(Emit &&emit, bool trivial, std::string_view flags_text)
{
	detail::put_line(emit, TRIVIAL, trivial ? "true" : "false");
	detail::put_line(emit, ACL_FLAGS, flags_text);
}

/* Why a header value read back is not one that the writer writes. */
enum class value_fault { none, bad_id, bad_mode, bad_trivial, bad_acl_flags };

/*
 * Checks the value of a header line other than FILE_PATH, read back after
 * its label; the trivial mark and the ACL flags it gives are added to
 * acl_flags.
 */
value_fault read_value(header_line which, std::string_view value,
    uint32_t &acl_flags);

} // namespace text_report

#endif
