// SPDX-License-Identifier: Apache-2.0
// One discovery from the calling thread, in the test VM, timed; and the MAC
// addresses the lab's devices are given. Shared by the test-network tests.
#ifndef MIVOQUORVANE_TESTS_LAB_TIMED_DISCOVERY_H
#define MIVOQUORVANE_TESTS_LAB_TIMED_DISCOVERY_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jvm/jvm_harness.h"
#include "mivoquorvane.h"

namespace mivo_test {

using Bytes = std::vector<uint8_t>;

struct Discovery {
  bool found;
  double ms;
  Bytes out;  // the caller's buffer after the call
};

// Runs GetMacAddressWithDirectedBroadcastAddress with a buffer of
// `outLength` bytes of `fill`, and expects no exception left pending.
inline Discovery TimedDiscover(const std::string& id, int32_t timeoutMs, size_t outLength = 6,
                               uint8_t fill = 0) {
  Discovery r{false, 0, Bytes(outLength, fill)};
  JNIEnv* env = Env();
  const auto start = std::chrono::steady_clock::now();
  r.found = GetMacAddressWithDirectedBroadcastAddress(env, id.c_str(), r.out.data(),
                                                      static_cast<uint32_t>(outLength), timeoutMs);
  r.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(env->ExceptionCheck());
  return r;
}

// 02:00:00:00:00:<last>, as bytes and as tarq-device's --mac takes it.
inline Bytes LabMac(uint8_t last) { return {0x02, 0x00, 0x00, 0x00, 0x00, last}; }
inline std::string LabMacText(uint8_t last) {
  char text[18];
  std::snprintf(text, sizeof text, "02:00:00:00:00:%02x", last);
  return text;
}

}  // namespace mivo_test

#endif  // MIVOQUORVANE_TESTS_LAB_TIMED_DISCOVERY_H
