// SPDX-License-Identifier: Apache-2.0
// The rounds of a discovery and of the probe core, held to each other and to
// the figures the library documents (160 ms, 320 ms, then the rest of the
// timeout). Both run for real: the library's discovery loop and the probe's,
// over a clock that moves only when they wait, so each wait is exactly the
// budget its round was given and nothing depends on the machine's speed.
// Their sockets are socketpairs: a query has nowhere to go.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "discovery/wait_limits.h"
#include "mivoquorvane.h"
#include "probe_core.h"

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

// While a run is under way: the monotonic clock, the time the table build
// takes on it, and the length of each wait, in order.
bool g_virtual = false;
int64_t g_nowNs = 0;
int64_t g_buildNs = 0;
std::vector<int64_t> g_waitsNs;

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Nothing ever becomes readable: every wait lasts its whole timeout.
int Waited(int64_t ns) {
  g_waitsNs.push_back(ns);
  g_nowNs += ns;
  return 0;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* now) {
  if (!g_virtual || clock != CLOCK_MONOTONIC) {
    static const auto real = Real<int (*)(clockid_t, timespec*)>("clock_gettime");
    return real(clock, now);
  }
  now->tv_sec = static_cast<time_t>(g_nowNs / 1'000'000'000);
  now->tv_nsec = static_cast<long>(g_nowNs % 1'000'000'000);
  return 0;
}

// The library's wait.
extern "C" int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  if (!g_virtual) {
    static const auto real = Real<int (*)(pollfd*, nfds_t, int)>("poll");
    return real(fds, count, timeoutMs);
  }
  return Waited(int64_t{timeoutMs} * kNsPerMs);
}

// The probe's wait.
extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  if (!g_virtual) {
    static const auto real =
        Real<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
    return real(fds, count, timeout, mask);
  }
  return Waited(int64_t{timeout->tv_sec} * 1'000'000'000 + timeout->tv_nsec);
}

// The endpoint table the discovery asks for: one entry over a socketpair,
// built in g_buildNs of the clock.
extern "C" int32_t quorvaneCreateTarqBroadcastInfo(JNIEnv* /*env*/, const char* broadcastAddress,
                                                   TarqBroadcastInfo** outTable,
                                                   int32_t* outCount) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  close(pair[1]);
  addrinfo hints = {};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* destination = nullptr;
  if (getaddrinfo(broadcastAddress, "3289", &hints, &destination) != 0) {
    close(pair[0]);
    return 0;
  }
  auto* table = static_cast<TarqBroadcastInfo*>(std::calloc(1, sizeof(TarqBroadcastInfo)));
  table[0].sock = pair[0];
  table[0].addrInfo = destination;
  g_nowNs += g_buildNs;
  *outTable = table;
  *outCount = 1;
  return 1;
}

extern "C" void quorvaneDestroyTarqBroadcastInfo(TarqBroadcastInfo* table, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    close(table[i].sock);
    freeaddrinfo(table[i].addrInfo);
  }
  std::free(table);
}

namespace {

constexpr char kId[] = "schedule-id";

// The waits of one discovery of `timeoutMs`, in ns.
std::vector<int64_t> LibraryWaits(int32_t timeoutMs, int64_t buildNs) {
  g_waitsNs.clear();
  g_nowNs = 1000 * 1'000'000'000LL;
  g_buildNs = buildNs;
  g_virtual = true;
  uint8_t mac[6] = {};
  const bool found =
      GetMacAddressWithDirectedBroadcastAddress(nullptr, kId, mac, sizeof mac, timeoutMs);
  g_virtual = false;
  EXPECT_FALSE(found);
  return g_waitsNs;
}

void IgnoreEvent(void* /*context*/, const tarq_probe::Settings& /*s*/,
                 const tarq_probe::Event& /*e*/) {}

// The waits of one probe run of `rounds` rounds, which begins, as the
// in-app report's does, with a table build of `buildNs`.
std::vector<int64_t> ProbeWaits(int timeoutMs, int64_t buildNs, int rounds = mivo::kRounds) {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  tarq_probe::Endpoint endpoint;
  endpoint.sock = pair[0];
  endpoint.to.sin_family = AF_INET;
  g_waitsNs.clear();
  g_nowNs = 1000 * 1'000'000'000LL;
  g_virtual = true;
  tarq_probe::Settings settings;
  settings.id = kId;
  settings.first = true;
  settings.timeoutMs = timeoutMs;
  settings.rounds = rounds;
  settings.startNs = tarq_probe::NowNs();
  g_nowNs += buildNs;
  const tarq_probe::Event result =
      tarq_probe::RunProbe(settings, &endpoint, 1, -1, 0, IgnoreEvent, nullptr);
  g_virtual = false;
  EXPECT_FALSE(result.found);
  close(pair[0]);
  close(pair[1]);
  return g_waitsNs;
}

std::vector<int64_t> Ms(std::vector<int64_t> ms) {
  for (int64_t& value : ms) value *= kNsPerMs;
  return ms;
}

// The last round gets the rest of the timeout after the whole milliseconds
// elapsed since the call began (the build's included); a rest of zero still
// looks once, a negative rest not at all.
TEST(RoundSchedule, TheProbeWaitsAsADiscoveryWaits) {
  const struct {
    int32_t timeoutMs;
    int64_t buildNs;
    std::vector<int64_t> waitsMs;
  } cases[] = {
      {INT_MIN, 0, {160, 320}},
      {-1, 0, {160, 320}},
      {0, 0, {160, 320}},
      {479, 0, {160, 320}},
      {480, 0, {160, 320, 0}},
      {481, 0, {160, 320, 1}},
      // 480.7 ms have elapsed: 480 whole ones.
      {481, 700'000, {160, 320, 1}},
      {481, 1'300'000, {160, 320, 0}},
      {2000, 0, {160, 320, 1520}},
      {2000, 5'000'000, {160, 320, 1515}},
      {INT_MAX, 0, {160, 320, int64_t{INT_MAX} - 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "timeout " << c.timeoutMs << " ms, build " << c.buildNs << " ns");
    const std::vector<int64_t> library = LibraryWaits(c.timeoutMs, c.buildNs);
    const std::vector<int64_t> probe = ProbeWaits(c.timeoutMs, c.buildNs);
    EXPECT_EQ(library, Ms(c.waitsMs)) << "the library's waits";
    EXPECT_EQ(probe, library) << "the probe's waits against the library's";
  }
}

// Asked for more rounds, the probe goes on doubling, and the last still
// gets the rest.
TEST(RoundSchedule, MoreRoundsOfTheProbeGoOnDoubling) {
  EXPECT_EQ(ProbeWaits(3000, 0, 5), Ms({160, 320, 640, 1280, 600}));
  EXPECT_EQ(ProbeWaits(3000, 0, 1), Ms({3000}));
}

TEST(RoundSchedule, PastTheDeadlineOnlyTheFirstLookOrTheGracePolls) {
  const struct {
    int64_t overrunNs;
    bool firstLook;
    bool polls;
  } cases[] = {
      {0, false, true},
      {mivo::kDrainGraceNs, false, true},
      {mivo::kDrainGraceNs + 1, false, false},
      {INT64_MAX, false, false},
      {INT64_MAX, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.overrunNs << " ns past, first look " << c.firstLook);
    EXPECT_EQ(mivo::PollsPastDeadline(c.overrunNs, c.firstLook), c.polls);
  }
}

}  // namespace
