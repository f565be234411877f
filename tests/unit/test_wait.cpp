// SPDX-License-Identifier: Apache-2.0
// One round's wait over a real datagram socket (a socketpair, so nothing
// leaves the process). The replies are queued before the wait begins and the
// round's start is set in the past, so the outcome never depends on timing:
// a caller preempted between reading the clock and its first poll is
// exactly a round whose deadline has already passed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "discovery/exchange.h"
#include "mivoquorvane.h"
#include "support/tarq_fixtures.h"

// The monotonic clock, moved on by what a test sets: the library's sources
// are linked into this program, so their clock reads come here.
std::atomic<int64_t> g_monotonicOffsetSeconds{0};

extern "C" int clock_gettime(clockid_t clock, timespec* now) {
  using ClockGettime = int (*)(clockid_t, timespec*);
  static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(clock, now);
  if (result == 0 && clock == CLOCK_MONOTONIC) {
    now->tv_sec += static_cast<time_t>(g_monotonicOffsetSeconds.load());
  }
  return result;
}

namespace {

constexpr char kId[] = "wait-id";
constexpr int64_t kNsPerMs = 1'000'000;

std::vector<uint8_t> Answer(const char* id, uint8_t macLast) {
  return mivo_test::Reply(mivo_test::PairingPayload({0, 0, 0, 0, 0, macLast}, id));
}

// A one-entry table over one end of a socketpair; the test writes to the
// other end.
class QueuedSocket {
 public:
  QueuedSocket() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    auto* entries = static_cast<TarqBroadcastInfo*>(std::calloc(1, sizeof(TarqBroadcastInfo)));
    entries[0].sock = pair[0];  // the table closes it
    peer_ = pair[1];
    table_ = new mivo::ScopedTable(entries, 1);
  }
  ~QueuedSocket() {
    delete table_;
    close(peer_);
  }
  QueuedSocket(const QueuedSocket&) = delete;
  QueuedSocket& operator=(const QueuedSocket&) = delete;

  void Queue(const std::vector<uint8_t>& d) {
    ASSERT_EQ(send(peer_, d.data(), d.size(), MSG_DONTWAIT), static_cast<ssize_t>(d.size()));
  }
  bool HasQueued() const {
    uint8_t byte;
    return recv(table_->at(0).sock, &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
  }
  const mivo::ScopedTable& table() const { return *table_; }

 private:
  int peer_ = -1;
  mivo::ScopedTable* table_ = nullptr;
};

TEST(WaitRound, WhatIsQueuedIsReadOnlyWhenTheBudgetIsNotNegative) {
  const struct {
    const char* name;
    int64_t budgetMs;
    int64_t startedMsAgo;  // how long ago the round's clock was read
    bool found;
  } cases[] = {
      {"budget 0, read at once", 0, 0, true},
      {"budget 0, caller preempted for 10 ms", 0, 10, true},
      {"budget 0, caller preempted for a second", 0, 1000, true},
      {"budget 5, caller preempted past it", 5, 50, true},
      {"budget -1", -1, 0, false},
      {"most negative budget", INT32_MIN, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueuedSocket socket;
    socket.Queue(Answer("other-id", 1));
    socket.Queue(Answer(kId, 2));
    mivo::WatchSet watch(socket.table());
    mivo::Exchange exchange = {};
    std::memcpy(exchange.pairingId, kId, sizeof kId);
    const int64_t start = mivo::MonotonicNowNs() - c.startedMsAgo * kNsPerMs;
    EXPECT_EQ(mivo::WaitRound(socket.table(), &watch, start, c.budgetMs, &exchange), c.found);
    if (c.found) {
      EXPECT_EQ(exchange.payload[5], 2);
    } else {
      EXPECT_TRUE(socket.HasQueued()) << "a negative budget must read nothing";
    }
  }
}

// Past the deadline, the one look reads what is queued and then ends the
// round: refused replies do not keep it alive.
TEST(WaitRound, AfterTheFirstLookAPassedDeadlineEndsTheRound) {
  QueuedSocket socket;
  for (int i = 0; i < 4; ++i) socket.Queue(Answer("other-id", static_cast<uint8_t>(i)));
  mivo::WatchSet watch(socket.table());
  mivo::Exchange exchange = {};
  std::memcpy(exchange.pairingId, kId, sizeof kId);
  const int64_t start = mivo::MonotonicNowNs() - 1000 * kNsPerMs;
  EXPECT_FALSE(mivo::WaitRound(socket.table(), &watch, start, 0, &exchange));
  EXPECT_FALSE(socket.HasQueued()) << "the queued replies were read and dropped";
}

// A phone that has been up for 100 days: its monotonic clock in ms, and in
// ns, needs more than 32 bits (long and time_t are 32-bit on armeabi-v7a).
// A round with nothing to read still lasts its budget, and no longer.
TEST(WaitRound, KeepsItsBudgetWithTheClockFarFromZero) {
  constexpr int64_t kUpSeconds = 100 * 24 * 3600;
  constexpr int64_t kBudgetMs = 60;
  g_monotonicOffsetSeconds = kUpSeconds;
  QueuedSocket socket;
  mivo::WatchSet watch(socket.table());
  mivo::Exchange exchange = {};
  // The stopwatch starts before the round's own start is read, so that a
  // preemption between the two reads can only lengthen what it measures.
  const auto before = std::chrono::steady_clock::now();
  const int64_t start = mivo::MonotonicNowNs();
  EXPECT_GE(start, kUpSeconds * 1000 * kNsPerMs);
  EXPECT_FALSE(mivo::WaitRound(socket.table(), &watch, start, kBudgetMs, &exchange));
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  g_monotonicOffsetSeconds = 0;
  EXPECT_GE(ms, kBudgetMs - 1);
  EXPECT_LE(ms, kBudgetMs + 500);
}

}  // namespace
