/* SPDX-License-Identifier: BSD-2-Clause */
// The library's messages taken by a program's sink instead of standard
// error: what the sink gets, that standard error is left as before, and
// that each thread has its own sink.
#include <errno.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "v4acl.h"

namespace {

// A sink that keeps what it gets, and clobbers errno to show that the
// library puts it back.
void
keep(void *arg, const char *message)
{
	static_cast<std::vector<std::string> *>(arg)->push_back(message);
	errno = ENOTSUP;
}

// Puts standard error back for the thread whatever a test does.
struct SinkScope {
	SinkScope(nfs4_message_sink sink, void *arg)
	{
		nfs4_set_message_sink(sink, arg);
	}
	~SinkScope() { nfs4_set_message_sink(nullptr, nullptr); }
};

struct MessageCase {
	const char *name;
	std::function<void()> cause; // fails, with the errno expected below
	int error;
	std::string to_stderr; // as written without a sink
	std::string to_sink;
};

const std::string long_name(300, 'n');

std::vector<MessageCase>
message_cases()
{
	return {
	    // warnx style: the program's name, then the text.
	    {"bad type",
	        [] {
		        char text[] = "owner@:r::nope";
		        free(nfs4_ace_from_text(0, text));
	        },
	        EINVAL, warning("malformed ACL: invalid \"type\" field"),
	        "malformed ACL: invalid \"type\" field"},
	    {"bad letter",
	        [] {
		        char text[] = "owner@:rq::allow";
		        free(nfs4_ace_from_text(0, text));
	        },
	        EINVAL,
	        warning("malformed ACL: \"access permissions\" field "
	                "contains invalid flag \"q\""),
	        "malformed ACL: \"access permissions\" field contains "
	        "invalid flag \"q\""},
	    // A text that ends in a newline of its own loses it too.
	    {"insert past the end",
	        [] { EXPECT_NE(nfs4_acl_insert(nullptr, nullptr, 0), 0); },
	        E2BIG,
	        warning("insert ace at acl; (nil), ace: (nil), index: [0], "
	                "naces: [0]\n"),
	        "insert ace at acl; (nil), ace: (nil), index: [0], naces: [0]"},
	    // Plain style: the text as it stands, without its newline.
	    {"unknown name",
	        [] {
		        char text[] = "user:nosuchuser:r::allow";
		        free(nfs4_ace_from_text(0, text));
	        },
	        EINVAL, "acl_nfs4_set_who(): name [nosuchuser] is invalid\n",
	        "acl_nfs4_set_who(): name [nosuchuser] is invalid"},
	    // Longer than the sink's buffer on the stack.
	    {"long name",
	        [] {
		        AcePtr ace(nfs4_ace_new(0, ALLOW, 0, 1, OWNER, -1));
		        std::string name = "x" + long_name;
		        acl_nfs4_set_who(ace.get(), NAMED, name.c_str(),
		            nullptr);
	        },
	        EINVAL,
	        "acl_nfs4_set_who(): name [x" + long_name.substr(0, 99) +
	            "...] is invalid\n",
	        "acl_nfs4_set_who(): name [x" + long_name.substr(0, 99) +
	            "...] is invalid"},
	    {"bad size",
	        [] {
		        const unsigned char value[3] = {};
		        AclPtr acl(acl_nfs4_xattr_load(value, 3, 0));
	        },
	        EINVAL, "xattr size: 3 is invalid\n",
	        "xattr size: 3 is invalid"},
	};
}

TEST(MessageHook, DefaultIsStandardErrorAsBefore)
{
	ASSERT_EQ(nfs4_get_message_sink(nullptr), nullptr);
	for (const MessageCase &c : message_cases()) {
		testing::internal::CaptureStderr();
		errno = 0;
		c.cause();
		int error = errno;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.to_stderr)
		    << c.name;
		EXPECT_EQ(error, c.error) << c.name;
	}
}

TEST(MessageHook, SinkTakesTheTextAndErrnoStays)
{
	for (const MessageCase &c : message_cases()) {
		std::vector<std::string> got;
		SinkScope scope(keep, &got);
		testing::internal::CaptureStderr();
		errno = 0;
		c.cause();
		int error = errno;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
		EXPECT_EQ(error, c.error) << c.name;
		EXPECT_EQ(got, std::vector<std::string>{c.to_sink}) << c.name;
	}
}

TEST(MessageHook, SetReturnsThePreviousAndNullRestores)
{
	std::vector<std::string> first, second;
	EXPECT_EQ(nfs4_set_message_sink(keep, &first), nullptr);
	void *arg = nullptr;
	EXPECT_EQ(nfs4_get_message_sink(&arg), keep);
	EXPECT_EQ(arg, &first);

	EXPECT_EQ(nfs4_set_message_sink(keep, &second), keep);
	char text[] = "owner@:r::nope";
	free(nfs4_ace_from_text(0, text));
	EXPECT_TRUE(first.empty());
	EXPECT_EQ(second.size(), 1u);

	EXPECT_EQ(nfs4_set_message_sink(nullptr, &second), keep);
	EXPECT_EQ(nfs4_get_message_sink(&arg), nullptr);
	EXPECT_EQ(arg, nullptr);
	testing::internal::CaptureStderr();
	char again[] = "owner@:r::nope";
	free(nfs4_ace_from_text(0, again));
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    warning("malformed ACL: invalid \"type\" field"));
	EXPECT_EQ(second.size(), 1u);
}

// Each thread's messages go where that thread said, at the same time.
TEST(MessageHook, EachThreadHasItsOwnSink)
{
	constexpr int rounds = 200;
	std::vector<std::string> mine;
	SinkScope scope(keep, &mine);

	std::vector<std::string> other;
	bool other_saw_sink = true;
	std::thread with_own([&] {
		other_saw_sink = nfs4_get_message_sink(nullptr) != nullptr;
		SinkScope own(keep, &other);
		for (int i = 0; i < rounds; i++) {
			char text[] = "owner@:rq::allow";
			free(nfs4_ace_from_text(0, text));
		}
	});
	for (int i = 0; i < rounds; i++) {
		char text[] = "user:nosuchuser:r::allow";
		free(nfs4_ace_from_text(0, text));
	}
	with_own.join();

	EXPECT_FALSE(other_saw_sink);
	ASSERT_EQ(mine.size(), size_t{rounds});
	ASSERT_EQ(other.size(), size_t{rounds});
	for (const std::string &m : mine)
		EXPECT_EQ(m,
		    "acl_nfs4_set_who(): name [nosuchuser] is invalid");
	for (const std::string &m : other)
		EXPECT_EQ(m,
		    "malformed ACL: \"access permissions\" field "
		    "contains invalid flag \"q\"");

	// A thread without a sink of its own writes to standard error.
	testing::internal::CaptureStderr();
	std::thread plain([] {
		char text[] = "owner@:r::nope";
		free(nfs4_ace_from_text(0, text));
	});
	plain.join();
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    warning("malformed ACL: invalid \"type\" field"));
	EXPECT_EQ(mine.size(), size_t{rounds});
}

} // namespace
