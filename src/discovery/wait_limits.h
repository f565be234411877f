// SPDX-License-Identifier: Apache-2.0
// The schedule and bounds of one discovery's waits, shared with the probe
// core (tools/probe-core), which must read as a discovery reads: both call
// these functions, so neither has a copy of its own. C headers only, so that
// a tool compiles it without a JDK or a C++ library.
#ifndef MIVOQUORVANE_SRC_DISCOVERY_WAIT_LIMITS_H
#define MIVOQUORVANE_SRC_DISCOVERY_WAIT_LIMITS_H

#include <stddef.h>
#include <stdint.h>

namespace mivo {

// A discovery's rounds. The first round's budget is kFirstRoundBudgetMs,
// each further one but the last waits twice as long as the one before, and
// the last one waits for whatever is left of the caller's timeout.
inline constexpr int kRounds = 3;
inline constexpr int64_t kFirstRoundBudgetMs = 160;
inline constexpr int64_t kNsPerMs = 1'000'000;
// The receive buffer, and the most of a datagram that is read into it.
inline constexpr size_t kReceiveBufferSize = 512;
inline constexpr size_t kMaxDatagramSize = kReceiveBufferSize - 1;
// Past a round's deadline, replies already queued are still read, but a
// flood cannot keep the round alive longer than this.
inline constexpr int64_t kDrainGraceNs = 2'000'000;
// A readable socket is read until it is empty, but for at most this many
// datagrams before the others get their turn: one wake-up serves a burst.
inline constexpr int kMaxReadsPerWake = 64;

// The budget in ms of round `round` (0-based, below 32) of `rounds`, counted
// from when its queries were sent, `elapsedNs` after the call began. The
// last round gets what is left of `timeoutMs` after the whole milliseconds
// elapsed: zero still reads what is queued, a negative budget reads nothing.
constexpr int64_t RoundBudgetMs(int round, int rounds, int64_t timeoutMs, int64_t elapsedNs) {
  return round < rounds - 1 ? kFirstRoundBudgetMs << round : timeoutMs - elapsedNs / kNsPerMs;
}

// Whether a round whose deadline passed `overrunNs` ago polls once more: its
// first look always, so that what is already queued is read, and after that
// only within the grace, so that a flood cannot keep the round alive.
constexpr bool PollsPastDeadline(int64_t overrunNs, bool firstLook) {
  return firstLook || overrunNs <= kDrainGraceNs;
}

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_DISCOVERY_WAIT_LIMITS_H
