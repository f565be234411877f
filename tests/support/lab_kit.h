// SPDX-License-Identifier: Apache-2.0
// What the tests over the private test network share, whether the app is
// the real VM or the fake JNIEnv, and whatever build of the library they
// drive: the descriptor count, the fixture of every lab test, the allowance
// for time, the timed discovery, the lab's links and the MAC addresses its
// devices are given.
#ifndef MIVOQUORVANE_TESTS_SUPPORT_LAB_KIT_H
#define MIVOQUORVANE_TESTS_SUPPORT_LAB_KIT_H

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mivoquorvane.h"

namespace mivo_test {

using Bytes = std::vector<uint8_t>;

// What an upper time bound allows beyond what the library promises. A
// round cannot end before its budget, so lower bounds are exact; an upper
// one must allow for a loaded 2-core machine (a scheduling delay, the VM's
// own threads, the table build) and, under an emulator, for qemu-user's
// translation of the library and of the sockets' calls as well, and more
// so with the sanitizers (a round 1 answer was seen at 630 ms there on two
// busy cores). Where the slack is wider than a round, a test tells the
// rounds apart by the queries the device saw.
#if defined(__SANITIZE_ADDRESS__)
#define MIVO_LAB_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIVO_LAB_SANITIZED 1
#endif
#endif
#if defined(MIVO_UNDER_EMULATOR) && defined(MIVO_LAB_SANITIZED)
constexpr double kSlackMs = 1000;
#elif defined(MIVO_UNDER_EMULATOR)
constexpr double kSlackMs = 400;
#else
constexpr double kSlackMs = 250;
#endif
// "At once": well inside round 0's 160 ms. Under an emulator a time alone
// cannot tell the rounds apart that closely, so it is the slack there, and a
// test tells the round by the queries the device saw.
#ifdef MIVO_UNDER_EMULATOR
constexpr double kPromptMs = kSlackMs;
#else
constexpr double kPromptMs = 120;
#endif

// How long a test waits for what a device must still report, such as the
// queries of a call that has already returned: a hang guard, not a bound,
// since the wait ends as soon as the report is in.
constexpr int kReportHangGuardMs = 60000;

// Whether the descriptor `name` of /proc/self/fd is a file under /proc or
// /sys. The VM's own threads read those at any moment (its compiler
// threads, the cgroup memory limits); the library opens no file at all, and
// the listing of /proc/self/fd is one of those too.
inline bool ProcOrSysFile(const char* name) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%s", name);
  char target[64] = {};
  const ssize_t length = readlink(path, target, sizeof target - 1);
  return length > 0 &&
         (std::strncmp(target, "/proc/", 6) == 0 || std::strncmp(target, "/sys/", 5) == 0);
}

// At the descriptor limit no listing can be opened: each number below the
// soft limit is tried instead (the tests that reach it set a low limit).
inline int OpenDescriptorsByProbing() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const int top = limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
  int count = 0;
  for (int fd = 0; fd < top; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) continue;
    if (!ProcOrSysFile(std::to_string(fd).c_str())) ++count;
  }
  return count;
}

// The process's open descriptors, less its files under /proc and /sys.
inline int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return OpenDescriptorsByProbing();
  int count = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (entry->d_name[0] != '.' && !ProcOrSysFile(entry->d_name)) ++count;
  }
  // A listing cut short would make every count agree (a 32-bit readdir()
  // under qemu-user refuses the host's 64-bit cookies).
  const int listingError = errno;
  EXPECT_EQ(listingError, 0) << "readdir(/proc/self/fd): " << std::strerror(listingError);
  closedir(dir);
  return count;
}

// True inside the private test network (tests/netlab/netlab.sh); tests
// that send must not run anywhere else. Defined with the lab's devices
// (tests/lab/lab_device.cpp).
bool InsideLab();

// The fixture of every test over the private test network: it fails each
// test that is not run inside it, before the test can send anything, and
// unless told otherwise holds the test to leaving as many descriptors open
// as it found. A fixture puts what must be open before the count (the VM,
// the helper's interfaces) in Prepare().
class LabTest : public testing::Test {
 protected:
  enum class Descriptors {
    kBalanced,    // the count after the test must be the count before it
    kNotCounted,  // the test counts what it must itself
  };

  explicit LabTest(Descriptors descriptors = Descriptors::kBalanced)
      : balanced_(descriptors == Descriptors::kBalanced) {}

  virtual void Prepare() {}

  void SetUp() override {
    ASSERT_TRUE(InsideLab()) << "run through tests/netlab/netlab.sh";
    Prepare();
    if (balanced_) descriptors_ = OpenDescriptorCount();
  }
  void TearDown() override {
    if (descriptors_ >= 0) EXPECT_EQ(OpenDescriptorCount(), descriptors_);
  }

 private:
  bool balanced_;
  int descriptors_ = -1;  // -1: not counted
};

struct Discovery {
  bool found;
  double ms;
  Bytes out;  // the caller's buffer after the call
};

// Runs GetMacAddressWithDirectedBroadcastAddress in `env` (the VM's or the
// fake's) with a buffer of `outLength` bytes of `fill`, and expects no
// exception left pending.
inline Discovery TimedDiscover(JNIEnv* env, const std::string& id, int32_t timeoutMs,
                               size_t outLength = 6, uint8_t fill = 0) {
  Discovery r{false, 0, Bytes(outLength, fill)};
  const auto start = std::chrono::steady_clock::now();
  r.found = GetMacAddressWithDirectedBroadcastAddress(env, id.c_str(), r.out.data(),
                                                      static_cast<uint32_t>(outLength), timeoutMs);
  r.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(env->ExceptionCheck());
  return r;
}

// One interface as the app's helper reports it.
struct LabLink {
  std::string name;
  std::string own;
  std::string broadcast;
};

// The links that tests/netlab/netlab.sh makes: pq1 and pq2 to one device
// each, pq3 to a bridge of devices.
inline const std::vector<LabLink>& LabLinks() {
  static const std::vector<LabLink> links = {{"pq1", "198.18.1.1", "198.18.1.255"},
                                             {"pq2", "198.18.2.1", "198.18.2.255"},
                                             {"pq3", "198.18.3.1", "198.18.3.255"}};
  return links;
}

// 02:00:00:00:00:<last>, as bytes and as tarq-device's --mac takes it.
inline Bytes LabMac(uint8_t last) { return {0x02, 0x00, 0x00, 0x00, 0x00, last}; }
inline std::string LabMacText(uint8_t last) {
  char text[18];
  std::snprintf(text, sizeof text, "02:00:00:00:00:%02x", last);
  return text;
}

}  // namespace mivo_test

#endif  // MIVOQUORVANE_TESTS_SUPPORT_LAB_KIT_H
