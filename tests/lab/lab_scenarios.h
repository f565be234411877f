// SPDX-License-Identifier: Apache-2.0
// Lab scenarios written once and run with each kind of app: the real VM
// with the scripted helper (tests/lab/test_discovery_lab.cpp,
// tests/lab/test_links_lab.cpp) and the fake JNIEnv
// (tests/lab/test_lab_without_vm.cpp). Each says here where it cannot run.
#ifndef MIVOQUORVANE_TESTS_LAB_LAB_SCENARIOS_H
#define MIVOQUORVANE_TESTS_LAB_LAB_SCENARIOS_H

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lab/lab_device.h"
#include "support/lab_kit.h"

namespace mivo_test {

// What the caller's 6-byte buffer holds before each discovery of a
// scenario: a call that finds nothing leaves it so.
inline constexpr uint8_t kLabFill = 0xEE;

// Runs one discovery with the app's helper reporting `links`, into a 6-byte
// buffer of kLabFill.
using DiscoverOver = std::function<Discovery(const std::vector<LabLink>& links,
                                             const std::string& id, int32_t timeoutMs)>;

// The helper's text for `links`, as tests/java/.../NetIFInfo.java reads it.
inline std::string HelperText(const std::vector<LabLink>& links) {
  std::string text;
  for (const LabLink& link : links) {
    if (!text.empty()) text += ";";
    text += "if=" + link.name + "," + link.own + "," + link.broadcast;
  }
  return text;
}

// Every query a device saw came from `from`.
inline void ExpectAllQueriesFrom(const Device& device, const std::string& from) {
  for (const std::string& q : device.Queries()) {
    EXPECT_NE(q.find("from " + from + ":"), std::string::npos) << q;
  }
}

// Nobody carries the identifier (one device answers with another, the
// others are silent): the call takes its whole timeout, but never less than
// its two fixed rounds (480 ms), and no longer, after three queries on every
// link, each from the link's own address to its broadcast address, and
// leaves the buffer as it was.
inline void NoAnswerEndsAtTheTimeoutAfterThreeQueriesPerLink(const DiscoverOver& discover) {
  const struct {
    int32_t timeoutMs;
    double expectedMs;
  } cases[] = {{0, 480}, {INT32_MIN, 480}, {-1, 480}, {300, 480}, {700, 700}, {1000, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "timeout " << c.timeoutMs);
    Device one("dev1", {"--mac", LabMacText(0x11), "--id", "someone-else"});
    Device two("dev2", {"--silent"});
    Device three("dev3-1", {"--silent"});
    const Discovery r = discover(LabLinks(), "nobody-has-this", c.timeoutMs);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.out, Bytes(6, kLabFill));
    EXPECT_GE(r.ms, c.expectedMs);
    EXPECT_LE(r.ms, c.expectedMs + kSlackMs);
    const struct {
      const Device* device;
      const char* from;
      const char* to;
    } seen[] = {{&one, "from 198.18.1.1:", "to 198.18.1.255"},
                {&two, "from 198.18.2.1:", "to 198.18.2.255"},
                {&three, "from 198.18.3.1:", "to 198.18.3.255"}};
    for (const auto& s : seen) {
      SCOPED_TRACE(s.to);
      // The third query may have left just before the call returned.
      EXPECT_EQ(s.device->WaitForQueries(3, mivo_test::kReportHangGuardMs), 3u);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::vector<std::string> queries = s.device->Queries();
      ASSERT_EQ(queries.size(), 3u);
      for (const std::string& q : queries) {
        EXPECT_NE(q.find(s.from), std::string::npos) << q;
        EXPECT_NE(q.find(s.to), std::string::npos) << q;
      }
    }
  }
}

// A device that leaves its first N queries unanswered is found in the round
// whose query it answers, with the MAC address it was given, and no query
// follows the match: at once, at 160 ms, or at 480 ms, also with the longest
// timeout there is (found soon after the third query, not after 24.8 days).
inline void FoundInTheRoundWhoseQueryItAnswers(const DiscoverOver& discover) {
  const struct {
    int ignore;
    int32_t timeoutMs;
    double earliestMs;
    double latestMs;
    size_t queries;
  } cases[] = {{0, 2000, 0, kPromptMs, 1},
               {1, 2000, 160, 160 + kSlackMs, 2},
               {1, 5000, 160, 160 + kSlackMs, 2},
               {2, 2000, 480, 480 + kSlackMs, 3},
               {2, INT32_MAX, 480, 480 + kSlackMs, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "device ignores " << c.ignore << ", timeout " << c.timeoutMs);
    Device device("dev2", {"--mac", LabMacText(0x21), "--id", "pair-2", "--ignore",
                           std::to_string(c.ignore)});
    const Discovery r = discover(LabLinks(), "pair-2", c.timeoutMs);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.out, LabMac(0x21));
    EXPECT_GE(r.ms, c.earliestMs);
    EXPECT_LE(r.ms, c.latestMs);
    // The device's report may trail the call.
    EXPECT_EQ(device.WaitForQueries(c.queries, mivo_test::kReportHangGuardMs), c.queries);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(device.Queries().size(), c.queries);
  }
}

// Whether sockets here take IP_UNICAST_IF, which keeps each interface's
// queries on its own link. qemu-user (7.2) does not translate the option
// and refuses it with ENOPROTOOPT, whatever the host kernel would do.
inline bool UnicastIfTaken(std::string* why) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const uint32_t loopback = htonl(1);
  const bool taken =
      sock >= 0 && setsockopt(sock, IPPROTO_IP, IP_UNICAST_IF, &loopback, sizeof loopback) == 0;
  if (!taken) {
    *why = std::string("setsockopt(IP_UNICAST_IF) is refused (") + std::strerror(errno) +
           "), so sends cannot be pinned to an interface";
  }
  if (sock >= 0) close(sock);
  return taken;
}

// Two interfaces on one subnet (tests/netlab/netlab.sh with
// MIVO_LAB_SAME_SUBNET=1). A directed broadcast takes the first broadcast
// route of its subnet unless the socket names its interface: each device
// must see the queries of its own link only, and each must be found at once.
// Not under qemu-user: it needs IP_UNICAST_IF (see UnicastIfTaken), and is
// reported skipped there.
inline void TwoInterfacesOnOneSubnetEachQueryTheirOwnLink(const DiscoverOver& discover) {
  std::string why;
  if (!UnicastIfTaken(&why)) {
    GTEST_SKIP() << "not run here: two interfaces on one subnet: " << why;
  }
  const std::vector<LabLink> links = {{"pa", "198.18.10.1", "198.18.10.255"},
                                      {"pb", "198.18.10.2", "198.18.10.255"}};
  Device a("devA", {"--mac", LabMacText(0xA1), "--id", "behind-a"});
  Device b("devB", {"--mac", LabMacText(0xB1), "--id", "behind-b"});
  const struct {
    const char* id;
    uint8_t mac;
  } cases[] = {{"behind-a", 0xA1}, {"behind-b", 0xB1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Discovery r = discover(links, c.id, 1000);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.out, LabMac(c.mac));
    EXPECT_LE(r.ms, kPromptMs);
  }
  // One query per search on each link; a device's report may trail a call.
  EXPECT_EQ(a.WaitForQueries(2, mivo_test::kReportHangGuardMs), 2u);
  EXPECT_EQ(b.WaitForQueries(2, mivo_test::kReportHangGuardMs), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(a.Queries().size(), 2u);
  EXPECT_EQ(b.Queries().size(), 2u);
  ExpectAllQueriesFrom(a, "198.18.10.1");
  ExpectAllQueriesFrom(b, "198.18.10.2");
}

// The helper's addresses are the app's, and a broadcast or a multicast
// address is as well-formed a text as any: reported as an interface's own
// address, it must leave the socket unbound, as no own address does, since
// a socket bound to it hears no reply. A unicast own address is still bound
// to, and every query leaves from the link's own address.
inline void AnOwnAddressThatIsNoUnicastLeavesTheSocketUnbound(const DiscoverOver& discover) {
  Device device("dev1", {"--mac", LabMacText(0x12), "--id", "behind-own"});
  const char* const owns[] = {"198.18.1.255", "255.255.255.255", "224.0.0.1", "239.255.255.250",
                              "198.18.1.1"};
  for (const char* own : owns) {
    SCOPED_TRACE(std::string("own address ") + own);
    const Discovery r = discover({{"pq1", own, "198.18.1.255"}}, "behind-own", 1000);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.out, LabMac(0x12));
  }
  EXPECT_EQ(device.WaitForQueries(5, mivo_test::kReportHangGuardMs), 5u);
  ExpectAllQueriesFrom(device, "198.18.1.1");
}

}  // namespace mivo_test

#endif  // MIVOQUORVANE_TESTS_LAB_LAB_SCENARIOS_H
