/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * In-process benchmarks of the library's hot paths: decoding a stored
 * value, rendering an ACL as text in each form, building (and serialising)
 * the JSON document (with jansson, the reference, and with the direct
 * writer that the command uses), and decode plus render together.  Every benchmark
 * reports its time per entry as the "per_entry" counter (seconds).
 *
 * The results go straight to free or nfs4_acl_free, calls that the compiler
 * cannot see through, so nothing needs DoNotOptimize (whose "+m,r" form
 * g++ 12 miscompiles under AddressSanitizer).
 *
 * Named principals resolve through the passwd and group databases; run
 * with nss_wrapper and the tests/data/passwd, tests/data/group files so
 * that every id has a name (bench/e2e and the ctest smoke test do).
 */
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json_reference.h"
#include "name_cache.h"
#include "v4acl.h"
#include "v4acl.hpp"

namespace {

struct record {
	uint32_t type, flags, who_flags, access_mask, who;
};

constexpr uint32_t SPECIAL = ACE_WHO_SPECIAL;
constexpr uint32_t GRP = ACE_FLAG_IDENTIFIER_GROUP;

/*
 * The 8-entry ACLs of bench/make_files.py (kept equal by hand): a mode-like
 * ACL of special principals with deny, inherited and audit entries, and
 * one where six of the eight entries name users and groups.
 */
constexpr record special8[] = {
    {ACE_TYPE_ALLOW, 0, SPECIAL, 0x1F01FF, ACE_TAG_OWNER},
    {ACE_TYPE_DENY, 0, SPECIAL, 0x000006, ACE_TAG_GROUP},
    {ACE_TYPE_ALLOW, 0, SPECIAL, 0x1200A9, ACE_TAG_GROUP},
    {ACE_TYPE_DENY, 0, SPECIAL, 0x0C0116, ACE_TAG_EVERYONE},
    {ACE_TYPE_ALLOW, 0, SPECIAL, 0x120089, ACE_TAG_EVERYONE},
    {ACE_TYPE_ALLOW, ACE_FLAG_INHERITED, SPECIAL, 0x1301FF, ACE_TAG_OWNER},
    {ACE_TYPE_ALLOW, ACE_FLAG_INHERITED, SPECIAL, 0x0200A8, ACE_TAG_GROUP},
    {ACE_TYPE_AUDIT, ACE_FLAG_SUCCESSFUL_ACCESS, SPECIAL, 0x010002,
        ACE_TAG_EVERYONE},
};

constexpr record named8[] = {
    {ACE_TYPE_ALLOW, 0, 0, 0x1301FF, 5001},
    {ACE_TYPE_ALLOW, 0, SPECIAL, 0x1F01FF, ACE_TAG_OWNER},
    {ACE_TYPE_ALLOW, GRP, 0, 0x1200A9, 6001},
    {ACE_TYPE_DENY, 0, 0, 0x000006, 5002},
    {ACE_TYPE_ALLOW, GRP, 0, 0x1200A9, 6003},
    {ACE_TYPE_ALLOW, GRP | ACE_FLAG_INHERITED, 0, 0x0200A8, 6002},
    {ACE_TYPE_ALLOW, 0, 0, 0x120089, 5003},
    {ACE_TYPE_ALLOW, 0, SPECIAL, 0x120089, ACE_TAG_EVERYONE},
};

enum principals { special_only = 0, with_named = 1 };

/*
 * The stored value of an n-entry ACL, as the library's encoder writes it:
 * the 8-entry pattern repeated, named ids moving on with each repetition
 * so that look-ups do not all hit the same database line.
 */
std::vector<unsigned char>
make_value(int n, principals p)
{
	const record *pattern = p == special_only ? special8 : named8;
	v4acl::acl_ptr acl(nfs4_acl_new(0));
	for (int i = 0; acl && i < n; i++) {
		record r = pattern[i % 8];
		bool special = r.who_flags & SPECIAL;
		if (!special) {
			uint32_t base = (r.flags & GRP) ? 6001 : 5001;
			uint32_t span = (r.flags & GRP) ? 4 : 8;
			r.who = base + (r.who - base + i / 8) % span;
		}
		v4acl::ace_ptr ace(nfs4_ace_new(0, r.type, r.flags,
		    r.access_mask, special ? r.who : ACE_TAG_ID,
		    special ? -1 : static_cast<int32_t>(r.who)));
		if (!ace ||
		    nfs4_acl_insert(acl.get(), ace.get(), acl->naces) != 0)
			acl.reset();
		else
			ace.release();
	}
	void *buf = nullptr;
	size_t len = 0;
	if (!acl || acl_nfs4_xattr_pack(acl.get(), &buf, &len) != 0) {
		perror("v4acl_bench: the value of an ACL");
		exit(1);
	}
	v4acl::malloc_ptr<unsigned char> bytes(
	    static_cast<unsigned char *>(buf));
	return std::vector<unsigned char>(bytes.get(), bytes.get() + len);
}

nfs4_acl *
load(const std::vector<unsigned char> &value)
{
	return acl_nfs4_xattr_load(value.data(),
	    static_cast<uint32_t>(value.size()), 0);
}

void
per_entry(benchmark::State &state, int n)
{
	state.SetItemsProcessed(state.iterations() * n);
	state.counters["per_entry"] = benchmark::Counter(n,
	    benchmark::Counter::kIsIterationInvariantRate |
	        benchmark::Counter::kInvert);
}

/* Named principals must resolve, or the figures would not be look-ups. */
bool g_names_resolve;

bool
check_preconditions(benchmark::State &state, principals p)
{
	if (p == with_named && !g_names_resolve) {
		state.SkipWithError("named principals do not resolve: run with "
		                    "LD_PRELOAD=libnss_wrapper.so "
		                    "NSS_WRAPPER_PASSWD=tests/data/passwd "
		                    "NSS_WRAPPER_GROUP=tests/data/group");
		return false;
	}
	return true;
}

void
bm_load(benchmark::State &state, int n, principals p)
{
	const auto value = make_value(n, p);
	for (auto _ : state) {
		nfs4_acl *acl = load(value);
		if (acl == nullptr) {
			state.SkipWithError("acl_nfs4_xattr_load failed");
			break;
		}
		nfs4_acl_free(acl);
	}
	per_entry(state, n);
}

void
bm_text(benchmark::State &state, int n, principals p, int options)
{
	if (!check_preconditions(state, p))
		return;
	nfs4_acl *acl = load(make_value(n, p));
	for (auto _ : state) {
		char *text = _nfs4_acl_to_text_np(acl, nullptr, options);
		if (text == nullptr) {
			state.SkipWithError("_nfs4_acl_to_text_np failed");
			break;
		}
		free(text);
	}
	nfs4_acl_free(acl);
	per_entry(state, n);
}

/* What the command does per file between the read and the write. */
void
bm_decode_render(benchmark::State &state, int n, principals p, int options)
{
	if (!check_preconditions(state, p))
		return;
	const auto value = make_value(n, p);
	for (auto _ : state) {
		nfs4_acl *acl = load(value);
		char *text =
		    acl ? _nfs4_acl_to_text_np(acl, nullptr, options) : nullptr;
		if (text == nullptr) {
			state.SkipWithError("decode or render failed");
			nfs4_acl_free(acl);
			break;
		}
		free(text);
		nfs4_acl_free(acl);
	}
	per_entry(state, n);
}

void
bm_json(benchmark::State &state, int n, principals p, int options, bool dump)
{
	if (!check_preconditions(state, p))
		return;
	nfs4_acl *acl = load(make_value(n, p));
	for (auto _ : state) {
		json_t *doc = acl_to_json(acl, options);
		if (doc == nullptr) {
			state.SkipWithError("acl_to_json failed");
			break;
		}
		if (dump) {
			char *text = json_dumps(doc, 0);
			free(text);
		}
		json_decref(doc);
	}
	nfs4_acl_free(acl);
	per_entry(state, n);
}

/* The command's JSON path: the document written straight into a buffer. */
void
bm_json_write(benchmark::State &state, int n, principals p, int options)
{
	if (!check_preconditions(state, p))
		return;
	nfs4_acl *acl = load(make_value(n, p));
	struct stat st = {};
	output_buffer out;
	for (auto _ : state) {
		out.len = 0;
		if (json_write_report(out, acl, 0, st, "some/file", options) !=
		    json_step::done) {
			state.SkipWithError("json_write_report failed");
			break;
		}
	}
	nfs4_acl_free(acl);
	per_entry(state, n);
}

/*
 * The command's work per file between the read and the write: decoding,
 * then the entry lines (or the document) appended to its buffer, names
 * from its table of names (names), which persists over the run as in the
 * command, or looked up afresh (null).
 */
void
bm_command(benchmark::State &state, int n, principals p, bool json,
    nfs4_name_source names)
{
	if (!check_preconditions(state, p))
		return;
	const auto value = make_value(n, p);
	struct stat st = {};
	output_buffer out;
	for (auto _ : state) {
		nfs4_acl *acl = load(value);
		out.len = 0;
		bool ok = acl != nullptr &&
		    (json ? json_write_report(out, acl, 0, st, "some/file", 0,
		                names, nullptr) == json_step::done :
		            nfs4_acl_append_text(acl, 0, names, nullptr,
		                &out.data, &out.cap, &out.len) == 0);
		nfs4_acl_free(acl);
		if (!ok) {
			state.SkipWithError("decode or output failed");
			break;
		}
	}
	per_entry(state, n);
}

bool
names_resolve()
{
	for (const record &r : named8) {
		if (r.who_flags & SPECIAL)
			continue;
		bool found = (r.flags & GRP) ? getgrgid(r.who) != nullptr :
		                               getpwuid(r.who) != nullptr;
		if (!found)
			return false;
	}
	return true;
}

} // namespace

int
main(int argc, char **argv)
{
	g_names_resolve = names_resolve();

	struct form {
		const char *name;
		int options;
	};
	static constexpr form forms[] = {
	    {"compact", 0},
	    {"verbose", FMT_VERBOSE},
	    {"numeric", FMT_NUMERIC},
	};
	static constexpr principals kinds[] = {special_only, with_named};
	static constexpr int sizes[] = {1, 8, 128};
	auto kind_name = [](principals p) {
		return p == special_only ? "special" : "named";
	};

	for (int n : sizes)
		for (principals p : kinds)
			benchmark::RegisterBenchmark(("load/" +
			                                 std::string(
			                                     kind_name(p)) +
			                                 "/" +
			                                 std::to_string(n))
			                                 .c_str(),
			    bm_load, n, p);
	for (const form &f : forms)
		for (principals p : kinds)
			for (int n : sizes)
				benchmark::RegisterBenchmark(("text/" +
				                                 std::string(
				                                     f.name) +
				                                 "/" +
				                                 kind_name(p) +
				                                 "/" +
				                                 std::to_string(
				                                     n))
				                                 .c_str(),
				    bm_text, n, p, f.options);
	for (principals p : kinds)
		for (int n : sizes)
			benchmark::RegisterBenchmark(("decode_render/compact/" +
			                                 std::string(
			                                     kind_name(p)) +
			                                 "/" +
			                                 std::to_string(n))
			                                 .c_str(),
			    bm_decode_render, n, p, 0);
	for (bool dump : {false, true})
		for (principals p : kinds)
			for (int n : sizes)
				benchmark::
				    RegisterBenchmark((std::string(dump ?
				                               "json_dump/" :
				                               "json_build/") +
				                          kind_name(p) + "/" +
				                          std::to_string(n))
				                          .c_str(),
				        bm_json, n, p, 0, dump);

	for (const form &f : forms)
		for (principals p : kinds)
			for (int n : sizes)
				benchmark::RegisterBenchmark(("json_write/" +
				                                 std::string(
				                                     f.name) +
				                                 "/" +
				                                 kind_name(p) +
				                                 "/" +
				                                 std::to_string(
				                                     n))
				                                 .c_str(),
				    bm_json_write, n, p, f.options);
	for (principals p : kinds)
		for (int n : sizes)
			benchmark::RegisterBenchmark(("decode_json/" +
			                                 std::string(
			                                     kind_name(p)) +
			                                 "/" +
			                                 std::to_string(n))
			                                 .c_str(),
			    bm_command, n, p, true, nfs4_name_source{nullptr});

	for (bool json : {false, true})
		for (principals p : kinds)
			for (int n : sizes)
				benchmark::RegisterBenchmark(
				    (std::string(json ? "command_json/" :
				                        "command_text/") +
				        kind_name(p) + "/" + std::to_string(n))
				        .c_str(),
				    bm_command, n, p, json, name_cache::lookup);

	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	if (!g_names_resolve)
		fprintf(stderr,
		    "warning: named principals do not resolve; "
		    "their benchmarks are skipped\n");
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
