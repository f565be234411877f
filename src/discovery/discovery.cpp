// SPDX-License-Identifier: Apache-2.0
// The discovery exchange: three rounds of broadcasting the query on every
// interface and waiting on all sockets at once for a pairing answer.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "discovery/exchange.h"
// With the public header, so that the two declarations of the checks are
// held to each other.
#include "discovery/tarq_checks.h"
#include "discovery/tarq_datagram.h"
#include "discovery/wait_limits.h"
#include "endpoints/net_if_info.h"
#include "mivoquorvane.h"

namespace mivo {
namespace {

static_assert(kPairingPayloadSize == MIVO_TARQ_PAIRING_PAYLOAD_SIZE,
              "the header's payload size is the checks' own");

constexpr int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

// A change of the wall clock during a call must not move its deadlines.
int64_t MonotonicNowNs() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    return -1;
  }
  return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

namespace {

void SendQueries(const ScopedTable& table) {
  for (int32_t i = 0; i < table.count(); ++i) {
    const addrinfo* destination = table.at(i).addrInfo;
    // A failed send only means no reply on that interface. The socket never
    // blocks the caller, not even with a full send buffer.
    (void)sendto(table.at(i).sock, kTarqQuery, sizeof kTarqQuery, MSG_DONTWAIT,
                 destination->ai_addr, destination->ai_addrlen);
  }
}

enum class Received { kNothing, kRefused, kMatch };

// Reads one datagram from `sock` and tells whether it is a pairing answer
// for the identifier; its payload is then in `exchange->payload`.
Received ReceiveOne(int sock, Exchange* exchange) {
  uint8_t datagram[kReceiveBufferSize] = {};
  // Readiness can be stale (a datagram dropped for its checksum), so the
  // read itself must never block. The sender's address is never used, so
  // the kernel is not asked to copy it out.
  const ssize_t received = recv(sock, datagram, kMaxDatagramSize, MSG_DONTWAIT);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return Received::kNothing;
  }
  exchange->payloadLength = 0;
  const bool match =
      ReceiveParseTarq(static_cast<int32_t>(received), kTarqQuery, exchange->payload, datagram,
                       kPayloadBufferSize, &exchange->payloadLength) &&
      CheckPairingID(reinterpret_cast<const char*>(exchange->pairingId), kPairingIdFieldSize,
                     exchange->payload, exchange->payloadLength);
  return match ? Received::kMatch : Received::kRefused;
}

// Reads what `sock` has queued, up to a bound that keeps one flooded
// socket from holding up the others (and the deadline) for long. Returns
// true on a match.
bool DrainForMatch(int sock, Exchange* exchange) {
  for (int i = 0; i < kMaxReadsPerWake; ++i) {
    switch (ReceiveOne(sock, exchange)) {
      case Received::kMatch:
        return true;
      case Received::kNothing:
        return false;
      case Received::kRefused:
        break;
    }
  }
  return false;
}

// The poll timeout for what is left until `deadlineNs`, rounded up so that a
// wait never ends just short of the deadline and spins. Returns -1 when the
// round is over; `firstLook` makes a passed deadline give 0 instead, so that
// what is already queued is always read once.
int PollTimeoutMs(int64_t deadlineNs, bool firstLook) {
  const int64_t now = MonotonicNowNs();
  const int64_t left = now < 0 ? 0 : deadlineNs - now;
  if (left <= 0) {
    // Without a clock, only the first look is made.
    const bool polls = now < 0 ? firstLook : PollsPastDeadline(-left, firstLook);
    return polls ? 0 : -1;
  }
  const int64_t ms = (left + kNsPerMs - 1) / kNsPerMs;
  return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
}

}  // namespace

bool WaitForMatch(const ScopedTable& table, WatchSet* watch, int64_t deadlineNs,
                  Exchange* exchange) {
  // The grace is counted from the deadline, which a caller preempted before
  // the first poll may already have overrun: that poll is still made.
  bool firstLook = true;
  for (;;) {
    const int timeoutMs = PollTimeoutMs(deadlineNs, firstLook);
    if (timeoutMs < 0) {
      return false;
    }
    const int ready = poll(watch->fds(), watch->size(), timeoutMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    firstLook = false;
    if (ready <= 0) {
      return false;
    }
    for (int32_t i = 0; i < table.count(); ++i) {
      if (watch->readable(i) && DrainForMatch(table.at(i).sock, exchange)) {
        return true;
      }
    }
  }
}

bool WaitRound(const ScopedTable& table, WatchSet* watch, int64_t roundStartNs, int64_t budgetMs,
               Exchange* exchange) {
  // A negative budget reads nothing; a budget of zero still reads what is
  // already queued.
  return budgetMs >= 0 && WaitForMatch(table, watch, roundStartNs + budgetMs * kNsPerMs, exchange);
}

void CopyMatch(const Exchange& exchange, uint8_t* out, uint32_t outLength) {
  if (outLength < kMacAddressSize) {
    return;
  }
  // The payload buffer past the 86 payload bytes may hold bytes of refused
  // replies; they never reach the caller.
  const uint32_t copy =
      outLength < kPairingPayloadSize ? outLength : static_cast<uint32_t>(kPairingPayloadSize);
  memcpy(out, exchange.payload, copy);
}

}  // namespace mivo

extern "C" bool GetMacAddressWithDirectedBroadcastAddress(JNIEnv* env, const char* pairingId,
                                                          uint8_t* out, uint32_t outLength,
                                                          int32_t timeoutMs) {
  using mivo::Exchange;
  if (pairingId == nullptr || out == nullptr) {
    return false;
  }
  Exchange exchange = {};
  memcpy(exchange.pairingId, pairingId, strnlen(pairingId, sizeof exchange.pairingId));

  const int64_t startNs = mivo::MonotonicNowNs();
  if (startNs < 0) {
    return false;
  }
  // The table is built for the limited broadcast address, which the builder
  // turns into each interface's own broadcast address.
  mivo::ScopedTable table;
  if (!table.Build(env, mivo::kLimitedBroadcast)) {
    return false;
  }
  mivo::WatchSet watch(table);
  if (!watch.allocated()) {
    return false;
  }

  for (int round = 0; round < mivo::kRounds; ++round) {
    mivo::SendQueries(table);
    // The round's budget counts from now, after its queries were sent.
    const int64_t nowNs = mivo::MonotonicNowNs();
    if (nowNs < 0) {
      return false;
    }
    const int64_t budgetMs = mivo::RoundBudgetMs(round, mivo::kRounds, timeoutMs, nowNs - startNs);
    if (mivo::WaitRound(table, &watch, nowNs, budgetMs, &exchange)) {
      mivo::CopyMatch(exchange, out, outLength);
      return true;
    }
  }
  return false;
}
