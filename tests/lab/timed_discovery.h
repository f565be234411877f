// SPDX-License-Identifier: Apache-2.0
// One discovery from the calling thread, in the test VM, timed (the lab
// kit's, in the VM's environment). Shared by the test-network tests.
#ifndef MIVOQUORVANE_TESTS_LAB_TIMED_DISCOVERY_H
#define MIVOQUORVANE_TESTS_LAB_TIMED_DISCOVERY_H

#include <cstdint>
#include <string>

#include "jvm/jvm_harness.h"
#include "support/lab_kit.h"

namespace mivo_test {

inline Discovery TimedDiscover(const std::string& id, int32_t timeoutMs, size_t outLength = 6,
                               uint8_t fill = 0) {
  return TimedDiscover(Env(), id, timeoutMs, outLength, fill);
}

}  // namespace mivo_test

#endif  // MIVOQUORVANE_TESTS_LAB_TIMED_DISCOVERY_H
