// SPDX-License-Identifier: Apache-2.0
// The whole exchange over the private test network: real sockets, real
// broadcasts, emulated devices, the real VM and the scripted helper.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jvm/jvm_harness.h"
#include "lab/call_hooks.h"
#include "lab/lab_device.h"
#include "lab/lab_scenarios.h"
#include "lab/timed_discovery.h"
#include "mivoquorvane.h"
#include "support/endpoint_text.h"

namespace {

using mivo_test::Bytes;
using mivo_test::ConfigureHelper;
using mivo_test::Device;
using mivo_test::Env;
using mivo_test::kLabInterfaces;
using mivo_test::OpenDescriptorCount;

// Timing bounds: the lab kit's (tests/support/lab_kit.h says why).
using mivo_test::kPromptMs;
using mivo_test::kSlackMs;

constexpr uint8_t kFill = mivo_test::kLabFill;

using Result = mivo_test::Discovery;
Result Discover(const std::string& id, int32_t timeoutMs, size_t outLength = 6) {
  return mivo_test::TimedDiscover(id, timeoutMs, outLength, kFill);
}
const auto& Mac = mivo_test::LabMac;
const auto& MacText = mivo_test::LabMacText;

class Lab : public mivo_test::LabTest {
 protected:
  void Prepare() override { ConfigureHelper(kLabInterfaces); }
};

// ---- the endpoint table on real interfaces --------------------------------

TEST_F(Lab, TableSocketsOnRealInterfaces) {
  ConfigureHelper("if=pq1,198.18.1.1,198.18.1.255;if=pq2,,;if=pq3,198.18.3.1,");
  TarqBroadcastInfo* table = nullptr;
  int32_t count = 0;
  ASSERT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, &count), 1);
  ASSERT_EQ(count, 3);
  const struct {
    const char* bound;
    const char* destination;
  } expected[] = {{"198.18.1.1", "198.18.1.255:3289"},
                  {"0.0.0.0", "255.255.255.255:3289"},
                  {"198.18.3.1", "255.255.255.255:3289"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mivo_test::BoundAddress(table[i].sock), expected[i].bound);
    EXPECT_EQ(mivo_test::DestinationText(table[i]), expected[i].destination);
    int broadcast = 0;
    socklen_t length = sizeof broadcast;
    getsockopt(table[i].sock, SOL_SOCKET, SO_BROADCAST, &broadcast, &length);
    EXPECT_EQ(broadcast, 1);
  }
  quorvaneDestroyTarqBroadcastInfo(table, count);

  // The third interface failing closes the two sockets already open.
  ConfigureHelper("if=pq1,198.18.1.1,198.18.1.255;if=pq2,198.18.2.1,198.18.2.255;if=pq3,,x");
  const int before = OpenDescriptorCount();
  EXPECT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, &count), 0);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

// The helper's own-address text decides the bind. Only a dotted-decimal IPv4
// text of a unicast address is bound to; anything else leaves the socket
// unbound, which still hears the device's answer. A valid address that is
// not the phone's own fails to bind and also leaves it unbound.
TEST_F(Lab, OwnAddressTextsThatDoNotParseLeaveTheSocketUnbound) {
  const struct {
    const char* own;  // as the scripted helper takes it
    const char* bound;
    bool found;
  } cases[] = {
      {"", "0.0.0.0", true},      // the helper has none
      {"\"\"", "0.0.0.0", true},  // the empty text
      {"198.18.1.1", "198.18.1.1", true},
      {"198.18.220.1", "0.0.0.0", true},  // not the phone's: the bind fails
      {"fd00::1", "0.0.0.0", true},
      {"wlan0-addr", "0.0.0.0", true},
      {"198.18.1.1 ", "0.0.0.0", true},  // trailing space
      {"1.2.3", "0.0.0.0", true},
      {"256.1.1.1", "0.0.0.0", true},
      {"0306.022.1.1", "0.0.0.0", true},  // octal: not dotted decimal
      // A helper that claims a broadcast or multicast address as the phone's
      // own: bound to it, the socket would hear no answer, so it stays
      // unbound, as for none.
      {"255.255.255.255", "0.0.0.0", true},
      {"198.18.1.255", "0.0.0.0", true},  // the interface's broadcast address
      {"224.0.0.1", "0.0.0.0", true},
  };
  Device device("dev1", {"--mac", MacText(0x15), "--id", "own-text"});
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "own '" << c.own << "'");
    ConfigureHelper(std::string("if=pq1,") + c.own + ",198.18.1.255");
    TarqBroadcastInfo* table = nullptr;
    int32_t count = 0;
    ASSERT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, &count), 1);
    EXPECT_EQ(mivo_test::BoundAddress(table[0].sock), c.bound);
    quorvaneDestroyTarqBroadcastInfo(table, count);
    const Result r = Discover("own-text", 500);
    EXPECT_EQ(r.found, c.found);
    if (c.found) {
      EXPECT_EQ(r.out, Mac(0x15));
    }
  }
}

// ---- queries and rounds --------------------------------------------------

// In the VM, with the scripted helper; see the scenarios.
Result DiscoverOver(const std::vector<mivo_test::LabLink>& links, const std::string& id,
                    int32_t timeoutMs) {
  ConfigureHelper(mivo_test::HelperText(links));
  return Discover(id, timeoutMs);
}

TEST_F(Lab, NoAnswerEndsAtTheTimeoutAfterThreeQueriesPerLink) {
  mivo_test::NoAnswerEndsAtTheTimeoutAfterThreeQueriesPerLink(DiscoverOver);
}

TEST_F(Lab, FoundInTheRoundWhoseQueryItAnswers) {
  mivo_test::FoundInTheRoundWhoseQueryItAnswers(DiscoverOver);
}

// ---- replies -------------------------------------------------------------

TEST_F(Lab, MalformedAndForeignRepliesAreDropped) {
  Device device("dev1", {"--mac", MacText(0x11), "--id", "pair-1", "--before",
                         "echo,byte10,byte11,bytes6-9,short13,len85,len87,len200,oversize,huge,"
                         "other-id",
                         "--flood", "50"});
  const Result r = Discover("pair-1", 2000);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.out, Mac(0x11));
  EXPECT_LE(r.ms, kPromptMs);
  // The device's own report of the query may trail the call's return.
  EXPECT_EQ(device.WaitForQueries(1, mivo_test::kReportHangGuardMs), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(device.Queries().size(), 1u);
}

// Replies that fail the checks never extend a round: with foreign answers
// arriving every few milliseconds, the call still ends on time.
TEST_F(Lab, ForeignRepliesDoNotRestartTheWait) {
  for (int32_t timeoutMs : {0, 800}) {
    SCOPED_TRACE(timeoutMs);
    Device device("dev1", {"--id", "pair-1", "--junk-interval-ms", "3"});
    const Result r = Discover("pair-1", timeoutMs);
    EXPECT_FALSE(r.found);
    const double expected = timeoutMs < 480 ? 480 : timeoutMs;
    EXPECT_GE(r.ms, expected);
    EXPECT_LE(r.ms, expected + kSlackMs);
  }
}

TEST_F(Lab, OutputLengths) {
  Bytes payload = Mac(0x31);
  const std::string id = "abcdefgh";
  payload.insert(payload.end(), id.begin(), id.end());
  payload.resize(86, 0);
  struct {
    size_t length;
    Bytes expected;
  } cases[] = {
      {5, Bytes(5, kFill)},
      {6, Mac(0x31)},
      {8, Bytes(payload.begin(), payload.begin() + 8)},
      // Past the 86 payload bytes, nothing reaches the caller: not even what
      // an earlier refused reply left in the library's buffer.
      {100,
       [&] {
         Bytes b = payload;
         b.resize(100, kFill);
         return b;
       }()},
  };
  Device device("dev1", {"--mac", MacText(0x31), "--id", id, "--before", "len200"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Result r = Discover(id, 1000, c.length);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST_F(Lab, IdentifierLongerThan80BytesMatchesItsFirst80) {
  const std::string eighty(80, 'L');
  Device device("dev1", {"--mac", MacText(0x41), "--id", eighty});
  for (const std::string& id : {eighty, eighty + "-and-a-tail", eighty + std::string(200, 'x')}) {
    const Result r = Discover(id, 1000);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.out, Mac(0x41));
  }
  EXPECT_FALSE(Discover(std::string(79, 'L'), 0).found);
}

// Both replies are queued before the call's first wait begins (its first
// poll is held until every socket is readable), so the table order alone
// decides.
TEST_F(Lab, WhenMatchesAreQueuedOnTwoSocketsTheFirstInTheTableWins) {
  struct {
    const char* helper;
    uint8_t winner;
  } cases[] = {
      {"if=pq1,198.18.1.1,198.18.1.255;if=pq2,198.18.2.1,198.18.2.255", 0x51},
      {"if=pq2,198.18.2.1,198.18.2.255;if=pq1,198.18.1.1,198.18.1.255", 0x52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.helper);
    // The device on pq2 answers first; arrival order must not matter.
    Device d1("dev1", {"--mac", MacText(0x51), "--id", "both", "--delay-ms", "20"});
    Device d2("dev2", {"--mac", MacText(0x52), "--id", "both"});
    ConfigureHelper(c.helper);
    bool allQueued = false;
    mivo_test::CallHooks hooks;
    hooks.beforePoll = [&allQueued](pollfd* fds, nfds_t count) {
      if (!allQueued) allQueued = mivo_test::WaitUntilAllReadable(fds, count, 2000);
    };
    Result r;
    {
      mivo_test::ArmedHooks armed(hooks);
      r = Discover("both", 1000);
    }
    ASSERT_TRUE(allQueued) << "both replies were to be queued before the first wait";
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.out, Mac(c.winner));
  }
}

// ---- timeouts and failures -----------------------------------------------

TEST_F(Lab, FailedTableBuildSendsNothing) {
  for (const char* helper : {"count=0", "if=pq1,198.18.1.1,198.18.1.255;countResult=false",
                             "if=pq1,198.18.1.1,198.18.1.255;if=pq2,198.18.2.1,not-an-address"}) {
    SCOPED_TRACE(helper);
    Device device("dev1", {"--id", "pair-1"});
    ConfigureHelper(helper);
    const Result r = Discover("pair-1", 1000);
    EXPECT_FALSE(r.found);
    EXPECT_LE(r.ms, kPromptMs);
    EXPECT_EQ(device.WaitForQueries(1, 200), 0u);
  }
}

// ---- hostile conditions --------------------------------------------------

TEST_F(Lab, FoundWithMoreThan1024DescriptorsOpen) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  if (limit.rlim_cur < 2048) {
    limit.rlim_cur = limit.rlim_max < 2048 ? limit.rlim_max : 2048;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ASSERT_GE(limit.rlim_cur, 1200u) << "the descriptor limit is too low for this test";
  std::vector<int> filler;
  while (filler.empty() || filler.back() < 1100) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    filler.push_back(fd);
  }
  Device device("dev3-1", {"--mac", MacText(0x61), "--id", "high-fd", "--ignore", "1"});
  const Result r = Discover("high-fd", 2000);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.out, Mac(0x61));
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

// Deliveries of the storm's signal: the handler runs on the thread it lands on.
std::atomic<int> stormDeliveries{0};
void CountDelivery(int) { stormDeliveries.fetch_add(1, std::memory_order_relaxed); }

// A signal every millisecond, its handler installed without SA_RESTART:
// every wait is interrupted, and the rounds still keep their length. How
// many signals land depends on how often the machine lets the sender run,
// so the check asks only that the storm reached the waiting thread many
// times; the rounds' bounds are what is measured.
TEST_F(Lab, SignalStormDuringTheWait) {
  struct sigaction storm = {};
  storm.sa_handler = CountDelivery;
  sigemptyset(&storm.sa_mask);
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGUSR1, &storm, &previous), 0);
  struct {
    int ignore;  // -1: a silent device
    int32_t timeoutMs;
    bool found;
    double earliestMs;
    double latestMs;
  } cases[] = {{2, 1500, true, 480, 480 + kSlackMs}, {-1, 800, false, 800, 800 + kSlackMs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignore);
    Device device("dev2", c.ignore < 0
                              ? std::vector<std::string>{"--silent"}
                              : std::vector<std::string>{"--mac", MacText(0x71), "--id", "storm",
                                                         "--ignore", std::to_string(c.ignore)});
    std::atomic<bool> done{false};
    stormDeliveries = 0;
    Result r;
    std::thread caller([&] {
      r = Discover("storm", c.timeoutMs);
      done = true;
    });
    const pthread_t target = caller.native_handle();
    while (!done) {
      pthread_kill(target, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    caller.join();
    EXPECT_GE(stormDeliveries.load(), 20) << "the storm barely reached the waiting thread";
    EXPECT_EQ(r.found, c.found);
    EXPECT_GE(r.ms, c.earliestMs);
    EXPECT_LE(r.ms, c.latestMs);
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(Lab, SixteenThreadsEachFindTheirOwnDevice) {
  const int devices = std::atoi(std::getenv("MIVO_LAB_BRIDGE_DEVICES"));
  ASSERT_GE(devices, 16);
  std::vector<std::unique_ptr<Device>> running;
  for (int k = 1; k <= 16; ++k) {
    running.push_back(std::make_unique<Device>(
        "dev3-" + std::to_string(k),
        std::vector<std::string>{"--mac", MacText(static_cast<uint8_t>(0x80 + k)), "--id",
                                 "thread-" + std::to_string(k)}));
  }
  std::vector<Result> results(16);
  std::vector<std::thread> threads;
  for (int k = 1; k <= 16; ++k) {
    threads.emplace_back(
        [&results, k] { results[k - 1] = Discover("thread-" + std::to_string(k), 3000); });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 1; k <= 16; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(results[k - 1].found);
    EXPECT_EQ(results[k - 1].out, Mac(static_cast<uint8_t>(0x80 + k)));
  }
}

// ---- the clock ------------------------------------------------------------

// While set on a thread, its wall clock jumps by an hour, back and forth,
// on every read. The rounds must not notice.
thread_local bool t_wallClockJumps = false;
thread_local int t_wallClockReads = 0;
constexpr time_t kJumpSeconds = 3600;

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* ts) {
  using Real = int (*)(clockid_t, timespec*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(clock, ts);
  if (result == 0 && t_wallClockJumps && clock == CLOCK_REALTIME) {
    ts->tv_sec += (t_wallClockReads++ % 2 == 0) ? kJumpSeconds : -kJumpSeconds;
  }
  return result;
}

extern "C" int gettimeofday(timeval* tv, void* tz) {
  timespec ts;
  const int result = clock_gettime(CLOCK_REALTIME, &ts);
  (void)tz;
  if (result == 0 && tv != nullptr) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
  }
  return result;
}

namespace {

TEST_F(Lab, WallClockChangesDoNotMoveTheRounds) {
  Device device("dev1", {"--silent"});
  Env();  // the VM starts before the clock misbehaves
  t_wallClockJumps = true;
  const Result r = Discover("nobody", 900);
  t_wallClockJumps = false;
  EXPECT_FALSE(r.found);
  EXPECT_GE(r.ms, 900);
  EXPECT_LE(r.ms, 900 + kSlackMs);
}

}  // namespace
