/* SPDX-License-Identifier: BSD-2-Clause */
// Runs a harness over files and directories of inputs, without libFuzzer,
// so that every input once found stays checked in the ordinary builds.
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void
run(const std::filesystem::path &file)
{
	std::ifstream in(file, std::ios::binary);
	std::vector<char> data((std::istreambuf_iterator<char>(in)),
	    std::istreambuf_iterator<char>());
	LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()),
	    data.size());
}

int
main(int argc, char *argv[])
{
	fuzz::every_form = true;
	size_t count = 0;
	for (int i = 1; i < argc; i++) {
		std::filesystem::path arg(argv[i]);
		if (std::filesystem::is_directory(arg)) {
			for (const auto &entry :
			    std::filesystem::recursive_directory_iterator(arg))
				if (entry.is_regular_file()) {
					run(entry.path());
					count++;
				}
		} else {
			run(arg);
			count++;
		}
	}
	printf("replayed %zu inputs\n", count);
	return count > 0 ? 0 : 1;
}
