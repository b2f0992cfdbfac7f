/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The two readers of a JSON report.  The fast one (simdjson) reads every
 * good report and says nothing; when it does not accept a report, the
 * jansson one reads it again and words the fault, so that what a bad
 * report is told stays the same.
 */
#ifndef SETNFS4ACL_RESTORE_JSON_H
#define SETNFS4ACL_RESTORE_JSON_H

#include <pthread.h>
#include <stddef.h>

#include <string_view>
#include <thread>
#include <vector>

#include "restore_report.h"

/*
 * The readable bytes past the end of the text that read_json_fast needs
 * (it reads them in blocks; they are no part of the report).
 */
constexpr size_t JSON_PADDING = 64;

/*
 * The one buffer that a report file is read into, JSON_PADDING bytes
 * longer than its room: pages mapped for it, faulted in at once when it
 * is made (which costs less than a fault a page) unless the threads that
 * fill it are to share the faults, and remapped, not copied, when it
 * grows.
 */
class report_buffer {
public:
	report_buffer() = default;
	report_buffer(const report_buffer &) = delete;
	report_buffer &operator=(const report_buffer &) = delete;
	~report_buffer();

	/*
	 * Room for size bytes, its pages faulted in when the buffer is made
	 * and populate is set; false with errno set, the buffer as it was.
	 */
	bool reserve(size_t size, bool populate = true);
	char *data() const { return data_; }
	size_t room() const { return room_; }

private:
	char *data_ = nullptr;
	size_t room_ = 0;
};

/*
 * Reads the JSON documents of text (followed by JSON_PADDING readable
 * bytes) into items, in threads for a long one, and writes no message:
 * true when every document is good and its items are those that the
 * jansson reader gives; false, with items empty, when any is not or holds
 * what this reader leaves to jansson: an escape in a key or a word (which
 * no writer puts there), a part cut inside a document at a line that opens
 * with '{', memory it could not have.  name is the report's name in the
 * reason of a block that cannot be stored.
 */
bool read_json_fast(std::string_view text, const char *name,
    std::vector<restore_item> &items);

/*
 * The jansson reader, which reports every fault on standard error with
 * its line; defined beside the text reader.
 */
bool read_json_jansson(std::string_view text, const char *name,
    std::vector<restore_item> &items);

/*
 * Runs work(i) for each i below n, in threads of their own named
 * "restore-parse" but the first, which runs in the caller's.
 */
template <class Work>
void
run_parse_threads(size_t n, Work work)
{
	std::vector<std::thread> threads;
	for (size_t i = 1; i < n; i++)
		threads.emplace_back([&work, i]() {
			pthread_setname_np(pthread_self(), "restore-parse");
			work(i);
		});
	if (n > 0)
		work(0);
	for (std::thread &t : threads)
		t.join();
}

/*
 * Where text may be cut into parts near even sizes: at lines that begin
 * with marker.  The parts' beginnings, 0 first.
 */
std::vector<size_t> report_parts(std::string_view text, size_t parts,
    std::string_view marker);

#endif
