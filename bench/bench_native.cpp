// SPDX-License-Identifier: Apache-2.0
// Benchmarks of the library without a VM: the JNI environment is the plain
// one (plain_jni.h), so nothing but the library and the kernel is timed.
// Each row alternates the library with its floor (floor.h), call by call, in
// this one process, so that both see the same machine. Run in the private
// test network by scripts/bench.sh, with the devices it starts. Prints:
//   PAIR <row> <library median µs> <floor median µs> <calls>
//   VALUE <row> <number> <unit>
//
//   bench_native c-export CALLS    one interface, a device on dev1
//   bench_native table N CALLS     a table of N interfaces (pq1 .. pqN)
//   bench_native idle CALLS        no device on pq2: CPU per second waited
//   bench_native checks            the reply checks, per datagram
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "floor.h"
#include "mivoquorvane.h"
#include "plain_jni.h"

namespace {

using mivo_bench::NowMicros;

constexpr int kWarmup = 100;

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Times `library` and `floor` alternately; a call that fails ends the run,
// since its time would mean nothing.
void Pair(const char* row, int calls, const std::function<bool()>& library,
          const std::function<bool()>& floor) {
  for (int i = 0; i < kWarmup; ++i) {
    library();
    floor();
  }
  std::vector<double> lib, base;
  for (int i = 0; i < calls; ++i) {
    for (int which = 0; which < 2; ++which) {
      const double start = NowMicros();
      const bool ok = which == 0 ? library() : floor();
      (which == 0 ? lib : base).push_back(NowMicros() - start);
      if (!ok) {
        std::fprintf(stderr, "%s: a timed call failed\n", row);
        std::exit(1);
      }
    }
  }
  std::printf("PAIR %s %.2f %.2f %d\n", row, Median(lib), Median(base), calls);
}

const mivo_bench::PlainInterface kLinks[16] = {
    {"pq1", "198.18.1.1", "198.18.1.255"},    {"pq2", "198.18.2.1", "198.18.2.255"},
    {"pq3", "198.18.3.1", "198.18.3.255"},    {"pq4", "198.18.4.1", "198.18.4.255"},
    {"pq5", "198.18.5.1", "198.18.5.255"},    {"pq6", "198.18.6.1", "198.18.6.255"},
    {"pq7", "198.18.7.1", "198.18.7.255"},    {"pq8", "198.18.8.1", "198.18.8.255"},
    {"pq9", "198.18.9.1", "198.18.9.255"},    {"pq10", "198.18.10.1", "198.18.10.255"},
    {"pq11", "198.18.11.1", "198.18.11.255"}, {"pq12", "198.18.12.1", "198.18.12.255"},
    {"pq13", "198.18.13.1", "198.18.13.255"}, {"pq14", "198.18.14.1", "198.18.14.255"},
    {"pq15", "198.18.15.1", "198.18.15.255"}, {"pq16", "198.18.16.1", "198.18.16.255"},
};

int CExport(int calls) {
  JNIEnv* env = mivo_bench::PlainEnv(kLinks, 1);
  Pair(
      "c-export-native", calls,
      [env] {
        uint8_t mac[6];
        return GetMacAddressWithDirectedBroadcastAddress(env, "bench", mac, sizeof mac, 2000);
      },
      [] { return mivo_bench::FloorRoundTrip("198.18.1.1", "198.18.1.255"); });
  return 0;
}

int Table(int n, int calls) {
  JNIEnv* env = mivo_bench::PlainEnv(kLinks, n);
  const std::string row = "table-" + std::to_string(n);
  Pair(
      row.c_str(), calls,
      [env, n] {
        TarqBroadcastInfo* table = nullptr;
        int32_t count = 0;
        const bool ok =
            quorvaneCreateTarqBroadcastInfo(env, "255.255.255.255", &table, &count) == 1 &&
            count == n;
        quorvaneDestroyTarqBroadcastInfo(table, count);
        return ok;
      },
      [n] {
        bool ok = true;
        for (int i = 0; i < n; ++i)
          ok = mivo_bench::FloorTableEntry(kLinks[i].name, kLinks[i].own) && ok;
        return ok;
      });
  return 0;
}

// The calling thread's CPU time, from the scheduler's own accounting.
double ThreadCpuMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

int Idle(int calls) {
  // pq2, where no device is.
  JNIEnv* env = mivo_bench::PlainEnv(kLinks + 1, 1);
  double cpu = 0;
  double wall = 0;
  for (int i = 0; i < calls; ++i) {
    uint8_t mac[6];
    const double cpuStart = ThreadCpuMicros();
    const double start = NowMicros();
    GetMacAddressWithDirectedBroadcastAddress(env, "nobody", mac, sizeof mac, 1000);
    wall += NowMicros() - start;
    cpu += ThreadCpuMicros() - cpuStart;
  }
  std::printf("VALUE idle-cpu %.1f us-per-s\n", cpu / (wall / 1e6));
  return 0;
}

int Checks() {
  const uint8_t query[14] = {'K', 'A', 'V', 'R', 'O', 'Q', 3, 0, 0, 0x50, 0, 0, 0, 0};
  uint8_t answer[100] = {'K', 'A', 'V', 'R', 'O', 'q', 3, 0, 0, 0x50, 0, 0, 0, 0};
  std::memcpy(answer + 20, "bench-id", 8);
  char id[80] = "bench-id";
  const struct {
    const char* row;
    const uint8_t* datagram;
    int32_t length;
  } cases[] = {{"checks-pairing-answer", answer, 100}, {"checks-refused-echo", query, 14}};
  constexpr int kRounds = 2000000;
  for (const auto& c : cases) {
    volatile int accepted = 0;
    const double start = NowMicros();
    for (int i = 0; i < kRounds; ++i) {
      uint8_t payload[256];
      uint32_t length = 0;
      if (ReceiveParseTarq(c.length, query, payload, c.datagram, sizeof payload, &length) &&
          CheckPairingID(id, 80, payload, length)) {
        accepted = accepted + 1;
      }
    }
    std::printf("VALUE %s %.1f ns\n", c.row, (NowMicros() - start) * 1e3 / kRounds);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "c-export" && argc == 3) return CExport(std::atoi(argv[2]));
  if (mode == "table" && argc == 4) return Table(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "idle" && argc == 3) return Idle(std::atoi(argv[2]));
  if (mode == "checks") return Checks();
  std::fprintf(stderr,
               "usage: bench_native c-export CALLS | table N CALLS | idle CALLS | checks\n");
  return 2;
}
