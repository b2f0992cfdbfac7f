/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The operands' ACLs, in operand order: read one by one, or read ahead by
 * a few threads while the main thread prints: one operand at a time once
 * the calls turn out to be slow, a batch at a time once they prove fast
 * and enough operands remain.
 */
#ifndef V4ACL_CLI_READAHEAD_H
#define V4ACL_CLI_READAHEAD_H

#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "print_fast.h"
#include "v4acl.h"
#include "v4acl.hpp"

/* How the operands' reports look, for threads that render them. */
struct render_options {
	int format;
	bool quiet;
	bool json;
};

/*
 * An operand whose report a thread rendered, which then stands for its
 * ACL: the report's bytes, or none and a failure for a read that failed
 * without a message.
 */
struct rendered_report {
	bool done = false;
	bool ok = false;
	std::string_view text; /* valid until the next load */
};

class operand_reader {
public:
	/*
	 * With render, the threads that read batches also render what
	 * print_acl_text or print_acl_json would print for each operand.
	 */
	operand_reader(char *const *paths, int count,
	    const render_options *render = nullptr);
	~operand_reader();
	operand_reader(const operand_reader &) = delete;
	operand_reader &operator=(const operand_reader &) = delete;

	/*
	 * What acl_nfs4_get_file_stat gives for operand i, messages and
	 * errno included, its messages written now; operands are taken in
	 * order, each once.  The ACL is the reader's, valid until the next
	 * load.  Null with pre->done where a thread rendered the operand's
	 * report instead; such an operand had no message.
	 */
	const nfs4_acl *load(int i, struct stat *st, rendered_report *pre);

	/* Whether threads read the operands after the one just loaded. */
	bool reading_ahead() const { return pool_ != nullptr || batches_; }

private:
	struct pool;
	struct batch_pool;

	void consider(int i, bool slow);

	char *const *paths_;
	int count_;
	const render_options *render_;
	int last_slow_ = -2; /* the last timed read, when it was slow */
	int last_fast_ = -2; /* the last timed read, when it was fast */
	std::unique_ptr<pool> pool_;
	std::unique_ptr<batch_pool> batches_;
	/* The last ACL loaded: in scratch_, or the library's in owned_. */
	acl_scratch scratch_;
	v4acl::acl_ptr owned_;
};

#endif
