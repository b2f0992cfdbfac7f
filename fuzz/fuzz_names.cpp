/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The passwd and group look-ups of the library, answered from a table in
 * the harness: the tests' small databases (tests/data), read once.  These
 * definitions take the place of the C library's (and of the sanitizers'
 * interceptors) in the harness executables alone, so that a name costs a
 * scan of a few dozen rows instead of a trip through the name service
 * switch, and no preloaded library is needed.  Only what the library
 * reads is served: the name and the id (and an account's primary group);
 * the other text fields are empty and a group has no members.
 */
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct row {
	std::string name;
	uint32_t id;
	uint32_t gid;
};

std::vector<row>
read_table(const char *file)
{
	const std::string path = std::string(V4ACL_NAMES_DIR "/") + file;
	std::ifstream in(path);
	if (!in) {
		fprintf(stderr, "fuzz: cannot read %s\n", path.c_str());
		abort();
	}
	// name:password:id[:gid:...]
	std::vector<row> rows;
	for (std::string line; std::getline(in, line);) {
		const size_t a = line.find(':');
		const size_t b =
		    a == std::string::npos ? a : line.find(':', a + 1);
		if (b == std::string::npos)
			continue;
		char *end;
		row r{line.substr(0, a),
		    static_cast<uint32_t>(
		        strtoul(line.c_str() + b + 1, &end, 10)),
		    0};
		if (*end == ':')
			r.gid = static_cast<uint32_t>(
			    strtoul(end + 1, nullptr, 10));
		rows.push_back(std::move(r));
	}
	return rows;
}

const row *
find(bool group, const char *name, uint32_t id)
{
	static const std::vector<row> users = read_table("passwd");
	static const std::vector<row> groups = read_table("group");
	for (const row &r : group ? groups : users)
		if (name != nullptr ? r.name == name : r.id == id)
			return &r;
	return nullptr;
}

/*
 * Lays out in buf the member list (one null pointer) and the name; the
 * C library's contract: ERANGE when they do not fit.
 */
int
place(const row &r, char *buf, size_t len, char ***members, char **name)
{
	const size_t skip =
	    (alignof(char *) -
	        reinterpret_cast<uintptr_t>(buf) % alignof(char *)) %
	    alignof(char *);
	if (len < skip + sizeof(char *) + r.name.size() + 1)
		return ERANGE;
	*members = reinterpret_cast<char **>(buf + skip);
	**members = nullptr;
	*name = buf + skip + sizeof(char *);
	memcpy(*name, r.name.c_str(), r.name.size() + 1);
	return 0;
}

int
answer_user(const row *r, struct passwd *pw, char *buf, size_t len,
    struct passwd **result)
{
	*result = nullptr;
	char **members, *name;
	if (r == nullptr)
		return 0;
	if (place(*r, buf, len, &members, &name) != 0)
		return ERANGE;
	char *empty = name + r->name.size();
	*pw = {};
	pw->pw_name = name;
	pw->pw_passwd = pw->pw_gecos = pw->pw_dir = pw->pw_shell = empty;
	pw->pw_uid = r->id;
	pw->pw_gid = r->gid;
	*result = pw;
	return 0;
}

int
answer_group(const row *r, struct group *gr, char *buf, size_t len,
    struct group **result)
{
	*result = nullptr;
	char **members, *name;
	if (r == nullptr)
		return 0;
	if (place(*r, buf, len, &members, &name) != 0)
		return ERANGE;
	*gr = {};
	gr->gr_name = name;
	gr->gr_passwd = name + r->name.size();
	gr->gr_gid = r->id;
	gr->gr_mem = members;
	*result = gr;
	return 0;
}

} // namespace

extern "C" int
getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t len,
    struct passwd **result)
{
	return answer_user(find(false, nullptr, uid), pw, buf, len, result);
}

extern "C" int
getpwnam_r(const char *name, struct passwd *pw, char *buf, size_t len,
    struct passwd **result)
{
	return answer_user(find(false, name, 0), pw, buf, len, result);
}

extern "C" int
getgrgid_r(gid_t gid, struct group *gr, char *buf, size_t len,
    struct group **result)
{
	return answer_group(find(true, nullptr, gid), gr, buf, len, result);
}

extern "C" int
getgrnam_r(const char *name, struct group *gr, char *buf, size_t len,
    struct group **result)
{
	return answer_group(find(true, name, 0), gr, buf, len, result);
}
