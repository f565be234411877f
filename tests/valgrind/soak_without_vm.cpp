// SPDX-License-Identifier: Apache-2.0
// A shorter soak for valgrind: discoveries over the test network through a
// fake JNI environment (a VM under valgrind is too slow to be useful). Some
// calls find a device, some time out, some meet a failing helper. Run it
// as: valgrind --track-fds=yes ./soak_without_vm
#include <cstdio>
#include <cstring>
#include <vector>

#include "fakejni/fake_jni.h"
#include "lab/lab_device.h"
#include "mivoquorvane.h"

namespace {

using mivo_test::FailureMode;
using mivo_test::FakeInterface;
using mivo_test::FakeJni;

const std::vector<FakeInterface> kLab = {
    {"pq1", "198.18.1.1", "198.18.1.255"},
    {"pq2", "198.18.2.1", "198.18.2.255"},
    {"pq3", "198.18.3.1", "198.18.3.255"},
};

}  // namespace

int main() {
  if (!mivo_test::InsideLab()) {
    std::fprintf(stderr, "run through tests/netlab/netlab.sh\n");
    return 1;
  }
  mivo_test::Device device("dev2", {"--mac", "02:00:00:00:00:aa", "--id", "valgrind"});
  int found = 0;
  int calls = 0;
  for (int i = 0; i < 120; ++i, ++calls) {
    FakeJni fake(i % 10 == 9 ? std::vector<FakeInterface>{} : kLab);
    if (i % 10 == 5) fake.FailCall(3 + i % 7, FailureMode::kPendingException);
    const char* id = i % 40 == 7 ? "nobody" : "valgrind";
    uint8_t mac[6] = {};
    if (GetMacAddressWithDirectedBroadcastAddress(fake.env(), id, mac, sizeof mac, 0)) {
      ++found;
      if (mac[5] != 0xaa) {
        std::fprintf(stderr, "wrong MAC\n");
        return 1;
      }
    }
    if (fake.liveLocalRefs() != 0 || fake.livePins() != 0 || !fake.violations().empty()) {
      std::fprintf(stderr, "call %d left references or pins behind\n", i);
      return 1;
    }
  }
  std::printf("valgrind soak: %d calls, %d found\n", calls, found);
  return found > 0 ? 0 : 1;
}
