/* SPDX-License-Identifier: BSD-2-Clause */
// An allocator that fails the k-th allocation while armed, so that every
// allocation of an operation can be made to fail in turn.
#ifndef V4ACL_FAILING_ALLOC_H
#define V4ACL_FAILING_ALLOC_H

namespace failing_alloc {

// Counts allocations from now on and fails the k-th one (k >= 1).
void arm(long k);
// Stops counting; returns whether the armed failure happened.
bool disarm();

} // namespace failing_alloc

#endif
