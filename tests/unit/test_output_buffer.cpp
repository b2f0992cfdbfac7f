/* SPDX-License-Identifier: BSD-2-Clause */
#include <gtest/gtest.h>

#include "output_buffer.h"

namespace {

// An empty piece into a buffer that never grew copies nothing; the
// sanitized build reports a copy to its null block.
TEST(OutputBuffer, EmptyPiecesBeforeTheFirstGrowth)
{
	output_buffer out;
	out.put(std::string_view());
	EXPECT_TRUE(out.append(""));
	EXPECT_EQ(out.len, 0u);
	EXPECT_TRUE(out.append("abc"));
	out.put(std::string_view());
	EXPECT_EQ(out.view(), "abc");
}

} // namespace
