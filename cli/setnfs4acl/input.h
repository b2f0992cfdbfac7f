/* SPDX-License-Identifier: BSD-2-Clause */
/* What setnfs4acl's command line gives and names, read and checked. */
#ifndef SETNFS4ACL_INPUT_H
#define SETNFS4ACL_INPUT_H

#include <stdint.h>

#include <string>
#include <string_view>

#include "v4acl.hpp"

/* The whole of the file name ("-": standard input); false after a message. */
bool read_all(const char *name, std::string &out);

/* How messages name the file name. */
const char *display_name(const char *name);

/*
 * Entries of the command line (separated by commas or white space) given
 * to option; false after a message.
 */
bool parse_list(const char *text, const char *option, v4acl::acl_ptr &out);

/* Entries of the file name, one a line; false after a message. */
bool parse_file(const char *name, v4acl::acl_ptr &out);

/* The same for text, the whole of the file name as read. */
bool parse_lines(const char *name, const std::string &text,
    v4acl::acl_ptr &out);

/* A position: decimal digits only, within 32 bits. */
bool parse_position(const char *text, uint32_t &position);

/* Whether text is all decimal digits (and not empty). */
bool all_digits(const char *text);

/* How much of an input a message quotes. */
constexpr size_t EXCERPT_MAX = 100;

/*
 * text as a message quotes it: whole when short, else its first
 * EXCERPT_MAX bytes or so (no character cut in two) and "...".
 */
std::string excerpt(std::string_view text);

#endif
