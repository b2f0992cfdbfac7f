/* SPDX-License-Identifier: BSD-2-Clause */
// The harnesses' table of names (fuzz_names.cpp) answers every look-up as
// nss_wrapper answers it from the same files: each account and group it
// lists, by name and by id, ids and names it lacks, and too small buffers.
#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

int failures = 0;

void
check(bool ok, const std::string &what)
{
	if (!ok) {
		fprintf(stderr, "differs: %s\n", what.c_str());
		failures++;
	}
}

template <typename F>
F *
wrapped(const char *name)
{
	// The next definition after this executable's: the preloaded
	// nss_wrapper's.
	void *f = dlsym(RTLD_NEXT, name);
	Dl_info where;
	if (f == nullptr || dladdr(f, &where) == 0 ||
	    where.dli_fname == nullptr ||
	    strstr(where.dli_fname, "nss_wrapper") == nullptr) {
		fprintf(stderr, "%s behind the table is not nss_wrapper's\n",
		    name);
		exit(2);
	}
	return reinterpret_cast<F *>(f);
}

using pw_by_id = int(uid_t, passwd *, char *, size_t, passwd **);
using pw_by_name = int(const char *, passwd *, char *, size_t, passwd **);
using gr_by_id = int(gid_t, group *, char *, size_t, group **);
using gr_by_name = int(const char *, group *, char *, size_t, group **);

// "name id" of what a look-up found, or its error, for comparing.  The
// table says "none" as the C library does, by 0 and no entry; nss_wrapper
// says it by ENOENT, which the library takes the same way.
std::string
seen(int r, const passwd *p)
{
	if (r == ENOENT)
		return "none";
	if (r != 0)
		return "error " + std::to_string(r);
	return p == nullptr ?
	    "none" :
	    std::string(p->pw_name) + " " + std::to_string(p->pw_uid);
}

std::string
seen(int r, const group *g)
{
	if (r == ENOENT)
		return "none";
	if (r != 0)
		return "error " + std::to_string(r);
	return g == nullptr ?
	    "none" :
	    std::string(g->gr_name) + " " + std::to_string(g->gr_gid);
}

template <typename T, typename Id, typename Name>
void
compare(const char *what, Id *mine_id, Id *theirs_id, Name *mine_name,
    Name *theirs_name, const std::vector<std::string> &names,
    const std::vector<unsigned> &ids)
{
	char a[1024], b[1024];
	T ta, tb, *ra, *rb;
	for (unsigned id : ids) {
		int x = mine_id(id, &ta, a, sizeof(a), &ra);
		int y = theirs_id(id, &tb, b, sizeof(b), &rb);
		check(seen(x, ra) == seen(y, rb),
		    std::string(what) + " id " + std::to_string(id) + ": " +
		        seen(x, ra) + " / " + seen(y, rb));
	}
	for (const std::string &name : names) {
		int x = mine_name(name.c_str(), &ta, a, sizeof(a), &ra);
		int y = theirs_name(name.c_str(), &tb, b, sizeof(b), &rb);
		check(seen(x, ra) == seen(y, rb),
		    std::string(what) + " name " + name + ": " + seen(x, ra) +
		        " / " + seen(y, rb));
		// A buffer too small for the name.
		x = mine_name(name.c_str(), &ta, a, name.size() / 2, &ra);
		check(x == (seen(y, rb) == "none" ? 0 : ERANGE) &&
		        ra == nullptr,
		    std::string(what) + " short buffer for " + name);
	}
}

} // namespace

int
main()
{
	// What nss_wrapper lists, and some ids and names it has not.
	std::vector<std::string> users{"nosuch", "", "ALICE", "1000"};
	std::vector<unsigned> uids{4242, 0xFFFFFFFE, 0xFFFFFFFF};
	setpwent();
	while (passwd *p = getpwent()) {
		users.push_back(p->pw_name);
		uids.push_back(p->pw_uid);
	}
	endpwent();
	std::vector<std::string> groups{"nosuch", "", "DEVELOPERS", "1010"};
	std::vector<unsigned> gids{4242, 0xFFFFFFFE, 0xFFFFFFFF};
	setgrent();
	while (group *g = getgrent()) {
		groups.push_back(g->gr_name);
		gids.push_back(g->gr_gid);
	}
	endgrent();
	if (users.size() < 20 || groups.size() < 15) {
		fprintf(stderr, "nss_wrapper lists too little: %zu, %zu\n",
		    users.size(), groups.size());
		return 2;
	}
	compare<passwd>("user", getpwuid_r, wrapped<pw_by_id>("getpwuid_r"),
	    getpwnam_r, wrapped<pw_by_name>("getpwnam_r"), users, uids);
	compare<group>("group", getgrgid_r, wrapped<gr_by_id>("getgrgid_r"),
	    getgrnam_r, wrapped<gr_by_name>("getgrnam_r"), groups, gids);
	printf("%zu users, %zu groups compared\n", users.size(), groups.size());
	return failures == 0 ? 0 : 1;
}
