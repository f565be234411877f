// SPDX-License-Identifier: Apache-2.0
// The receiving half of the discovery exchange, shared with its fuzz target:
// the table and poll set of one call, and the wait that checks each datagram.
#ifndef MIVOQUORVANE_SRC_DISCOVERY_EXCHANGE_H
#define MIVOQUORVANE_SRC_DISCOVERY_EXCHANGE_H

#include <poll.h>

#include <stdint.h>
#include <stdlib.h>

#include "common/scoped_table.h"
#include "discovery/tarq_datagram.h"
#include "mivoquorvane.h"

namespace mivo {

// Every accepted reply's payload lands here; its size is the capacity
// handed to ReceiveParseTarq.
inline constexpr uint32_t kPayloadBufferSize = 256;

// The poll set: every entry's socket, in table order. Small tables fit on
// the stack; a larger one takes one allocation.
class WatchSet {
 public:
  explicit WatchSet(const ScopedTable& table)
      : fds_(
            table.count() <= kInlineCapacity
                ? inline_
                : static_cast<pollfd*>(calloc(static_cast<size_t>(table.count()), sizeof(pollfd)))),
        count_(fds_ != nullptr ? table.count() : 0) {
    for (int32_t i = 0; i < count_; ++i) {
      fds_[i].fd = table.at(i).sock;
      fds_[i].events = POLLIN;
      fds_[i].revents = 0;
    }
  }
  WatchSet(const WatchSet&) = delete;
  WatchSet& operator=(const WatchSet&) = delete;
  ~WatchSet() {
    if (fds_ != inline_) {
      free(fds_);
    }
  }

  // Whether the poll set was allocated; a table too big for the stack needs
  // memory of its own.
  bool allocated() const { return fds_ != nullptr; }
  pollfd* fds() { return fds_; }
  nfds_t size() const { return static_cast<nfds_t>(count_); }
  // An error condition is reported as readable too: reading it clears it.
  bool readable(int32_t i) const { return fds_[i].revents != 0; }

 private:
  static constexpr int32_t kInlineCapacity = 16;
  pollfd inline_[kInlineCapacity] = {};
  pollfd* fds_;
  int32_t count_;
};

// Everything one call holds on its stack.
struct Exchange {
  uint8_t pairingId[kPairingIdFieldSize];
  uint8_t payload[kPayloadBufferSize];
  uint32_t payloadLength;
};

// Monotonic time in nanoseconds, or -1 when the clock cannot be read.
int64_t MonotonicNowNs();

// Waits on every socket of the table until `deadlineNs` (monotonic), reading
// and checking each datagram that arrives, and returns true on a pairing
// answer for `exchange->pairingId`; its payload is then in
// `exchange->payload`. Replies that fail the checks are dropped and the wait
// goes on for what is left; a failed wait other than an interruption ends
// it. At least one poll is made, so replies already queued are read even
// when the deadline has passed.
bool WaitForMatch(const ScopedTable& table, WatchSet* watch, int64_t deadlineNs,
                  Exchange* exchange);

// One round's wait: `budgetMs` counted from `roundStartNs` (monotonic, read
// after the round's queries were sent). A budget of 0 still reads what is
// queued; a negative one reads nothing and returns false.
bool WaitRound(const ScopedTable& table, WatchSet* watch, int64_t roundStartNs, int64_t budgetMs,
               Exchange* exchange);

// Copies a match to the caller: nothing when `outLength` is below the MAC's
// 6 bytes, otherwise at most the 86 payload bytes.
void CopyMatch(const Exchange& exchange, uint8_t* out, uint32_t outLength);

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_DISCOVERY_EXCHANGE_H
