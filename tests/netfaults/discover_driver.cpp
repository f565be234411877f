// SPDX-License-Identifier: Apache-2.0
// Runs discoveries one after another and prints one line per call, for the
// network-fault measurements (scripts/netfaults.sh). The helper is played
// by the fake JNI environment, so no VM's threads or collections land in
// the timings; the library itself is the shipped one.
//
//   discover_driver --if NAME,OWN,BROADCAST [--if ...] --id TEXT
//                   [--timeout MS] [--calls N] [--mac AA:BB:CC:DD:EE:FF]
//
// Each line: "call K found|missed MS [wrong-mac]". Exits 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fakejni/fake_jni.h"
#include "lab/lab_device.h"
#include "mivoquorvane.h"

namespace {

using mivo_test::FakeInterface;

bool ParseInterface(const std::string& text, FakeInterface* out) {
  const size_t first = text.find(',');
  const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos) return false;
  *out = {text.substr(0, first), text.substr(first + 1, second - first - 1),
          text.substr(second + 1)};
  return true;
}

bool ParseMac(const char* text, uint8_t* mac) {
  unsigned b[6];
  if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
  return true;
}

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int Usage() {
  std::fprintf(stderr,
               "usage: discover_driver --if NAME,OWN,BROADCAST [--if ...] --id TEXT "
               "[--timeout MS] [--calls N] [--mac AA:BB:CC:DD:EE:FF]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (!mivo_test::InsideLab()) {
    std::fprintf(stderr, "run through tests/netlab/netlab.sh\n");
    return 2;
  }
  std::vector<FakeInterface> interfaces;
  const char* id = nullptr;
  int timeoutMs = 1000;
  int calls = 1;
  uint8_t expected[6] = {};
  bool checkMac = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    FakeInterface iface;
    if (flag == "--if" && ParseInterface(value, &iface)) {
      interfaces.push_back(iface);
    } else if (flag == "--id") {
      id = value;
    } else if (flag == "--timeout") {
      timeoutMs = std::atoi(value);
    } else if (flag == "--calls") {
      calls = std::atoi(value);
    } else if (flag == "--mac" && ParseMac(value, expected)) {
      checkMac = true;
    } else {
      return Usage();
    }
  }
  if (interfaces.empty() || id == nullptr || calls < 1) return Usage();

  for (int k = 1; k <= calls; ++k) {
    mivo_test::FakeJni fake(interfaces);
    uint8_t mac[6] = {};
    const double start = NowMs();
    const bool found =
        GetMacAddressWithDirectedBroadcastAddress(fake.env(), id, mac, sizeof mac, timeoutMs);
    const double ms = NowMs() - start;
    const bool wrong = found && checkMac && std::memcmp(mac, expected, sizeof mac) != 0;
    std::printf("call %d %s %.1f%s\n", k, found ? "found" : "missed", ms,
                wrong ? " wrong-mac" : "");
    std::fflush(stdout);
  }
  return 0;
}
