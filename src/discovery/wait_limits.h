// SPDX-License-Identifier: Apache-2.0
// The bounds of one discovery's waits, shared with the probe core
// (tools/probe-core), which must read as a discovery reads. C headers only,
// so that a tool compiles it without a JDK or a C++ library.
#ifndef MIVOQUORVANE_SRC_DISCOVERY_WAIT_LIMITS_H
#define MIVOQUORVANE_SRC_DISCOVERY_WAIT_LIMITS_H

#include <stddef.h>
#include <stdint.h>

namespace mivo {

// The first round's budget; the second waits twice as long, the last one
// for whatever is left of the caller's timeout.
inline constexpr int64_t kFirstRoundBudgetMs = 160;
// The receive buffer, and the most of a datagram that is read into it.
inline constexpr size_t kReceiveBufferSize = 512;
inline constexpr size_t kMaxDatagramSize = kReceiveBufferSize - 1;
// Past a round's deadline, replies already queued are still read, but a
// flood cannot keep the round alive longer than this.
inline constexpr int64_t kDrainGraceNs = 2'000'000;
// A readable socket is read until it is empty, but for at most this many
// datagrams before the others get their turn: one wake-up serves a burst.
inline constexpr int kMaxReadsPerWake = 64;

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_DISCOVERY_WAIT_LIMITS_H
