// SPDX-License-Identifier: Apache-2.0
// Discovery over links that are not clean: two interfaces on one subnet,
// interface names the kernel does not know, and links that go down, come
// back or vanish in the middle of a call. Each change is made at an exact
// point of the call (before or after its Nth query) through the call hooks,
// never by racing it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "jvm/jvm_harness.h"
#include "lab/call_hooks.h"
#include "lab/lab_device.h"
#include "lab/lab_scenarios.h"
#include "lab/timed_discovery.h"
#include "mivoquorvane.h"

namespace {

using mivo_test::ArmedHooks;
using mivo_test::Bytes;
using mivo_test::CallHooks;
using mivo_test::ConfigureHelper;
using mivo_test::Device;
using mivo_test::Discovery;
using mivo_test::Env;
using mivo_test::ExpectAllQueriesFrom;
using mivo_test::kPromptMs;
using mivo_test::kSlackMs;
using mivo_test::OpenDescriptorCount;
using mivo_test::TimedDiscover;

const auto& Mac = mivo_test::LabMac;
const auto& MacText = mivo_test::LabMacText;

void Ip(const std::string& args) {
  const std::string command = "ip " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Output of a command, for the link checks below.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[512];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    pclose(pipe);
  }
  return text;
}

// True when a link of `ip -o link show` can carry a frame: it has carrier
// and its queue is attached (a link just set up has the "noop" queue, which
// drops every frame, until the kernel activates it).
bool CarriesFrames(const std::string& line) {
  return line.find("LOWER_UP") != std::string::npos && line.find("qdisc noop") == std::string::npos;
}

// Sets pq1 up and waits until both its ends carry frames, so that the next
// query and the device's answer (and the ARP exchange before it) cannot fall
// into the moment the link is still coming up.
void BringUpPq1() {
  Ip("link set pq1 up");
  for (int i = 0; i < 1000; ++i) {
    if (CarriesFrames(Output("ip -o link show dev pq1")) &&
        CarriesFrames(Output("ip -n dev1 -o link show dev eth0"))) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "pq1 did not come up";
}

class Links : public mivo_test::LabTest {
 protected:
  void Prepare() override {
    ASSERT_STREQ(std::getenv("MIVO_LAB_SAME_SUBNET"), "1");
    Env();  // the VM's own descriptors are open before the count
  }
};

// A scenario's discovery in the VM, with the scripted helper reporting `links`.
Discovery DiscoverInVm(const std::vector<mivo_test::LabLink>& links, const std::string& id,
                       int32_t timeoutMs) {
  ConfigureHelper(mivo_test::HelperText(links));
  return TimedDiscover(id, timeoutMs);
}

// In the VM, with the scripted helper; see the scenario.
TEST_F(Links, TwoInterfacesOnOneSubnetEachQueryTheirOwnLink) {
  mivo_test::TwoInterfacesOnOneSubnetEachQueryTheirOwnLink(DiscoverInVm);
}

// In the VM, with the scripted helper; see the scenario.
TEST_F(Links, AnOwnAddressThatIsNoUnicastLeavesTheSocketUnbound) {
  mivo_test::AnOwnAddressThatIsNoUnicastLeavesTheSocketUnbound(DiscoverInVm);
}

// The helper's names are the app's choice; a name that is no kernel
// interface name leaves the socket to its bound address and still sends.
TEST_F(Links, AnInterfaceNameTheKernelDoesNotKnowStillSends) {
  Device device("dev1", {"--mac", MacText(0x11), "--id", "wifi"});
  ConfigureHelper("if=wifi-main,198.18.1.1,198.18.1.255");
  const Discovery r = TimedDiscover("wifi", 1000);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.out, Mac(0x11));
  EXPECT_EQ(device.WaitForQueries(1, mivo_test::kReportHangGuardMs), 1u);
  ExpectAllQueriesFrom(device, "198.18.1.1");
}

TEST_F(Links, AnInterfaceDownBeforeTheCallDoesNotHideTheOthers) {
  Device device("dev2", {"--mac", MacText(0x22), "--id", "on-pq2"});
  ConfigureHelper(mivo_test::kLabInterfaces);
  Ip("link set pq1 down");
  Discovery r;
  int failedSends = 0;
  {
    ArmedHooks hooks(CallHooks{});
    r = TimedDiscover("on-pq2", 1000);
    failedSends = hooks.failedSends();
  }
  Ip("link set pq1 up");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.out, Mac(0x22));
  EXPECT_LE(r.ms, kPromptMs);
  EXPECT_EQ(failedSends, 1) << "the query on the link that is down";
}

// The only link goes down once the first query is out and is back before
// the third; the device ignores the first query, so only the third can
// find it.
TEST_F(Links, TheOnlyLinkGoesDownAndComesBackWithinTheCall) {
  Device device("dev1", {"--mac", MacText(0x13), "--id", "flapping", "--ignore", "1"});
  ConfigureHelper("if=pq1,198.18.1.1,198.18.1.255");
  // The link changes are made inside the call; the time they take (the
  // kernel may hold a link's activation back under load) is the test's own,
  // not the library's, so the upper bound adds it.
  double hookMs = 0;
  CallHooks hooks;
  hooks.beforeSend = [&hookMs](int n, int) {
    const auto start = std::chrono::steady_clock::now();
    if (n == 2) Ip("link set pq1 down");
    if (n == 3) BringUpPq1();
    hookMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return true;
  };
  Discovery r;
  int failedSends = 0;
  {
    ArmedHooks armed(hooks);
    r = TimedDiscover("flapping", 2000);
    failedSends = armed.failedSends();
  }
  Ip("link set pq1 up");  // in case the call ended early
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.out, Mac(0x13));
  EXPECT_GE(r.ms, 480);
  EXPECT_LE(r.ms, 480 + hookMs + kSlackMs) << "of which the link changes took " << hookMs << " ms";
  EXPECT_EQ(failedSends, 1) << "the second query, on the link that was down";
  EXPECT_EQ(device.WaitForQueries(2, mivo_test::kReportHangGuardMs), 2u);
}

// A link deleted while the second round waits, with no device anywhere:
// the call still ends at its timeout, and waits rather than spins.
TEST_F(Links, ALinkDeletedMidCallEndsAtTheTimeoutWithoutSpinning) {
  ASSERT_GE(std::atoi(std::getenv("MIVO_LAB_EXTRA_LINKS")), 1);
  ConfigureHelper("if=pq1,198.18.1.1,198.18.1.255;if=pq4,198.18.4.1,198.18.4.255");
  CallHooks hooks;
  hooks.afterSend = [](int n, int) {
    if (n == 4) Ip("link del pq4");  // the second round's query on pq4
  };
  Discovery r;
  int polls = 0;
  int failedSends = 0;
  {
    ArmedHooks armed(hooks);
    r = TimedDiscover("nobody", 1000);
    polls = armed.polls();
    failedSends = armed.failedSends();
  }
  EXPECT_FALSE(r.found);
  EXPECT_GE(r.ms, 1000);
  EXPECT_LE(r.ms, 1000 + kSlackMs);
  EXPECT_EQ(failedSends, 1) << "the third query on the deleted link";
  EXPECT_LE(polls, 6) << "one wait per round, and a few more at most";
}

// A send the kernel refuses on one entry leaves the others sending.
TEST_F(Links, ASendRefusedOnOneEntryDoesNotStopTheOthers) {
  Device device("dev2", {"--mac", MacText(0x24), "--id", "second", "--ignore", "1"});
  ConfigureHelper("if=pq1,198.18.1.1,198.18.1.255;if=pq2,198.18.2.1,198.18.2.255");
  CallHooks hooks;
  hooks.failErrno = ENETUNREACH;
  hooks.beforeSend = [](int n, int) { return n % 2 == 0; };  // pq1's queries fail
  Discovery r;
  {
    ArmedHooks armed(hooks);
    r = TimedDiscover("second", 1000);
  }
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.out, Mac(0x24));
  EXPECT_GE(r.ms, 160);
  EXPECT_LE(r.ms, 160 + kSlackMs);
  EXPECT_EQ(device.WaitForQueries(2, mivo_test::kReportHangGuardMs), 2u);
}

}  // namespace
