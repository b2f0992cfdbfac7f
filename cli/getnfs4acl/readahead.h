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

#include "v4acl.h"

class operand_reader {
public:
	operand_reader(char *const *paths, int count);
	~operand_reader();
	operand_reader(const operand_reader &) = delete;
	operand_reader &operator=(const operand_reader &) = delete;

	/*
	 * What acl_nfs4_get_file_stat gives for operand i, messages and
	 * errno included, its messages written now; operands are taken in
	 * order, each once.
	 */
	nfs4_acl *load(int i, struct stat *st);

	/* Whether threads read the operands after the one just loaded. */
	bool reading_ahead() const { return pool_ != nullptr || batches_; }

private:
	struct pool;
	struct batch_pool;

	void consider(int i, bool slow);

	char *const *paths_;
	int count_;
	int last_slow_ = -2; /* the last timed read, when it was slow */
	int last_fast_ = -2; /* the last timed read, when it was fast */
	std::unique_ptr<pool> pool_;
	std::unique_ptr<batch_pool> batches_;
};

#endif
