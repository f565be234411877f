// SPDX-License-Identifier: Apache-2.0
// The library inside somebody else's app: under a hostile network, in a
// process short of descriptors, and over thousands of calls from many
// threads, it neither crashes, nor leaks, nor runs past its timeout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jvm/jvm_harness.h"
#include "lab/lab_device.h"
#include "lab/timed_discovery.h"
#include "mivoquorvane.h"

// ASan holds freed memory in quarantine, so resident memory grows under it
// by design; LeakSanitizer checks the heap there instead.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIVO_UNDER_ASAN 1
#endif
#endif
#ifndef MIVO_UNDER_ASAN
#define MIVO_UNDER_ASAN 0
#endif

namespace {

using mivo_test::ConfigureHelper;
using mivo_test::Device;
using mivo_test::Discovery;
using mivo_test::Env;
using mivo_test::kLabInterfaces;
using mivo_test::kSlackMs;
using mivo_test::OpenDescriptorCount;
using mivo_test::TimedDiscover;

std::string MacText(int last) {
  char text[18];
  std::snprintf(text, sizeof text, "02:00:00:00:%02x:%02x", (last >> 8) & 0xFF, last & 0xFF);
  return text;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The Java entry, as an app reaches it, from the calling thread.
bool DiscoverThroughJava(JNIEnv* env, jbyteArray mac, const char* id, jint timeoutMs) {
  jstring pairingId = env->NewStringUTF(id);
  const jboolean found = Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(
      env, nullptr, timeoutMs, mac, pairingId);
  env->DeleteLocalRef(pairingId);
  return found == JNI_TRUE;
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Its tests count descriptors themselves, around what they exhaust.
class Reliability : public mivo_test::LabTest {
 protected:
  Reliability() : LabTest(Descriptors::kNotCounted) {}
  void Prepare() override { ConfigureHelper(kLabInterfaces); }
};

// ---- hostile network -------------------------------------------------------

TEST_F(Reliability, HostileNetworkNeitherCrashesNorStretchesTheCall) {
  // A host on pq1 floods every socket that queries it, at full speed.
  Device flooder("dev1", {"--hostile", "--id", "hostile"});
  struct {
    const char* what;
    std::vector<std::string> device;
    int32_t timeoutMs;
    bool found;
    double earliestMs;
    double latestMs;
  } cases[] = {
      {"a device answering mid-call is still found",
       {"--mac", MacText(0x101), "--id", "hostile", "--ignore", "1", "--delay-ms", "100"},
       3000,
       true,
       160,
       3000},
      {"no device: ends at the timeout", {"--silent"}, 1000, false, 1000, 1000 + kSlackMs},
      {"no device, timeout 0: ends after the fixed waits",
       {"--silent"},
       0,
       false,
       480,
       480 + kSlackMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device("dev2", c.device);
    const Discovery r = TimedDiscover("hostile", c.timeoutMs);
    EXPECT_EQ(r.found, c.found);
    if (c.found) {
      EXPECT_EQ(r.out, (std::vector<uint8_t>{2, 0, 0, 0, 0x01, 0x01}));
    }
    EXPECT_GE(r.ms, c.earliestMs);
    EXPECT_LE(r.ms, c.latestMs);
  }
  // The flood was real: the flooder reports how many datagrams it sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GE(flooder.Queries().size(), 3u);
  unsigned long long sent = 0;
  for (const std::string& line : flooder.Lines()) {
    if (line.rfind("sent ", 0) == 0) sent = std::strtoull(line.c_str() + 5, nullptr, 10);
  }
  std::printf("the flooder sent %llu datagrams\n", sent);
  EXPECT_GT(sent, 10000u);
}

// ---- process conditions ----------------------------------------------------

// Leaves exactly `free` descriptor numbers below the limit, runs `body`, and
// gives everything back.
template <typename Body>
void WithFreeDescriptors(int free, Body body) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 4096 < saved.rlim_max ? 4096 : saved.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> filler;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    filler.push_back(fd);
  }
  ASSERT_EQ(errno, EMFILE);
  for (int i = 0; i < free && !filler.empty(); ++i) {
    close(filler.back());
    filler.pop_back();
  }
  body();
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(Reliability, DescriptorLimitReachedPartWayThroughABuild) {
  Device device("dev1", {"--id", "fd-limit"});
  TimedDiscover("warm-up", 0);  // whatever the VM opens on a first call is open now
  for (int free : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << free << " descriptors free");
    const int before = OpenDescriptorCount();
    bool found = true;
    double ms = 0;
    WithFreeDescriptors(free, [&] {
      const int filled = OpenDescriptorCount();
      const auto start = std::chrono::steady_clock::now();
      uint8_t mac[6];
      found = GetMacAddressWithDirectedBroadcastAddress(Env(), "fd-limit", mac, 6, 1000);
      ms = Since(start);
      EXPECT_EQ(OpenDescriptorCount(), filled) << "a socket of the failed build is open";
    });
    EXPECT_FALSE(found) << "three interfaces cannot be served by " << free << " descriptors";
    EXPECT_LE(ms, 120) << "a failed build returns at once";
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
  EXPECT_EQ(device.WaitForQueries(4, 200), 3u) << "only the warm-up call may have sent";
}

TEST_F(Reliability, ThirtyTwoThreadsHalfOfThemWithoutADevice) {
  std::vector<std::unique_ptr<Device>> devices;
  for (int k = 1; k <= 16; ++k) {
    devices.push_back(std::make_unique<Device>(
        "dev3-" + std::to_string(k),
        std::vector<std::string>{"--mac", MacText(0x200 + k), "--id", "t" + std::to_string(k)}));
  }
  const int before = OpenDescriptorCount();
  std::vector<Discovery> results(32);
  std::vector<std::thread> threads;
  for (int k = 1; k <= 32; ++k) {
    threads.emplace_back([&results, k] {
      const std::string id = k <= 16 ? "t" + std::to_string(k) : "absent" + std::to_string(k);
      results[k - 1] = TimedDiscover(id, 700);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 1; k <= 32; ++k) {
    SCOPED_TRACE(k);
    const Discovery& r = results[k - 1];
    if (k <= 16) {
      EXPECT_TRUE(r.found);
      EXPECT_EQ(r.out, (std::vector<uint8_t>{2, 0, 0, 0, 0x02, static_cast<uint8_t>(k)}));
      EXPECT_LE(r.ms, 700);
    } else {
      EXPECT_FALSE(r.found);
      EXPECT_GE(r.ms, 700);
      EXPECT_LE(r.ms, 700 + kSlackMs);
    }
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

// ---- soak ----------------------------------------------------------------

// 10,000 calls through the Java entry in one VM, from 20 threads: most
// find a device, some time out, some meet a failing helper. Descriptors
// and resident memory stay flat.
TEST_F(Reliability, TenThousandCallsStayFlat) {
  constexpr int kThreads = 20;
  constexpr int kCallsPerThread = 500;
  Device device("dev2", {"--mac", MacText(0x300), "--id", "soak"});
  static const char* const kFailingHelpers[] = {
      "count=0",
      "if=pq1,198.18.1.1,198.18.1.255;throw=createNetworkInterfaceArray",
      "if=pq1,198.18.1.1,198.18.1.255;if=pq2,198.18.2.1,x",
      "if=pq1,198.18.1.1,198.18.1.255;nullName=0",
  };

  auto worker = [&](int thread, int calls, std::atomic<int>* found, std::atomic<int>* done) {
    JNIEnv* env = Env();
    jclass helper = env->FindClass("com/kavro/quorvane/NetIFInfo");
    jmethodID configureThread =
        env->GetStaticMethodID(helper, "configureThread", "(Ljava/lang/String;)V");
    jbyteArray mac = env->NewByteArray(6);
    for (int i = 0; i < calls; ++i) {
      const int kind = (thread * 7 + i) % 20;
      const char* script = kind < 3 ? kFailingHelpers[(thread + i) % 4] : nullptr;
      jstring text = script != nullptr ? env->NewStringUTF(script) : nullptr;
      env->CallStaticVoidMethod(helper, configureThread, text);
      EXPECT_FALSE(env->ExceptionCheck());
      env->DeleteLocalRef(text);
      if (kind == 3) {
        DiscoverThroughJava(env, mac, "nobody", 0);  // times out after 480 ms
      } else if (DiscoverThroughJava(env, mac, "soak", 1000)) {
        found->fetch_add(1);
      }
      EXPECT_FALSE(env->ExceptionCheck());
      done->fetch_add(1);
    }
    env->CallStaticVoidMethod(helper, configureThread, static_cast<jstring>(nullptr));
    EXPECT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(mac);
    env->DeleteLocalRef(helper);
  };

  // A first round loads every class and settles the VM's own descriptors.
  std::atomic<int> warmFound{0}, warmDone{0};
  std::vector<std::thread> warm;
  for (int t = 0; t < kThreads; ++t) warm.emplace_back(worker, t, 20, &warmFound, &warmDone);
  for (std::thread& t : warm) t.join();

  const int fdsBefore = OpenDescriptorCount();
  const long rssBefore = ResidentKb();
  std::printf("soak start: %d descriptors, %ld kB resident\n", fdsBefore, rssBefore);
  std::atomic<int> found{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(worker, t, kCallsPerThread, &found, &done);
  }
  int reported = 0;
  while (done.load() < kThreads * kCallsPerThread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done.load() >= reported + 2000) {
      reported = done.load() / 2000 * 2000;
      std::printf("soak %5d calls: %d descriptors, %ld kB resident\n", done.load(),
                  OpenDescriptorCount(), ResidentKb());
    }
  }
  for (std::thread& t : threads) t.join();
  const int fdsAfter = OpenDescriptorCount();
  const long rssAfter = ResidentKb();
  std::printf("soak end: %d calls, %d found; %d descriptors, %ld kB resident (%+ld kB)\n",
              done.load(), found.load(), fdsAfter, rssAfter, rssAfter - rssBefore);
  EXPECT_EQ(done.load(), 10000);
  // Calls meant to match: 16 of every 20 (3 meet a failing helper, 1 times out).
  EXPECT_EQ(found.load(), 8000);
  EXPECT_EQ(fdsAfter, fdsBefore);
#if !MIVO_UNDER_ASAN
  EXPECT_LT(rssAfter - rssBefore, 16 * 1024) << "resident memory grew";
#endif
}

}  // namespace
