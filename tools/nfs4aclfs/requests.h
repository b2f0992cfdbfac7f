/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Every request: counted while in flight, and delayed first with -o delay.
 * The multi-threaded loop serves requests at once, so a delayed mount
 * answers many callers in parallel as a server does.
 */
#ifndef NFS4ACLFS_REQUESTS_H
#define NFS4ACLFS_REQUESTS_H

#include <stddef.h>

/*
 * On the root, reads as the most requests served at once since it was
 * last read: tests learn from it that a client kept several requests in
 * flight.
 */
inline constexpr const char *PEAK_XATTR = "user.nfs4aclfs.peak";

/* Called as a request starts: counts it, then waits out -o delay. */
void request_begin();
/* Called as a request ends. */
void request_end();
/* The peak in decimal, as getxattr returns it; reading it starts anew. */
int read_peak(char *value, size_t size);

#endif
