// Discovery benchmarks over the private test network, against a device that
// answers at once. Prints one line a row:
//   ROW <name> <median µs> <p90 µs> <calls>
// and, for the idle row, CPU time per second waited:
//   IDLE <CPU µs per second waited> <calls>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "jvm/jvm_harness.h"
#include "lab/lab_device.h"
#include "mivoquorvane.h"

namespace {

using mivo_test::ConfigureHelper;
using mivo_test::Device;
using mivo_test::Env;
using Clock = std::chrono::steady_clock;

int g_calls = 1000;
int g_warmup = 100;

const uint8_t kQuery[14] = {'K', 'A', 'V', 'R', 'O', 'Q', 3, 0, 0, 0x50, 0, 0, 0, 0};

double Micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

void Report(const std::string& name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  const double p90 = samples[samples.size() * 9 / 10];
  std::printf("ROW %s %.1f %.1f %zu\n", name.c_str(), median, p90, samples.size());
  std::fflush(stdout);
}

// Times `call` g_calls times after g_warmup untimed runs; a call that
// fails aborts the benchmark, since its time would mean nothing.
std::vector<double> Measure(const std::function<bool()>& call) {
  for (int i = 0; i < g_warmup; ++i) call();
  std::vector<double> samples;
  for (int i = 0; i < g_calls; ++i) {
    const auto start = Clock::now();
    const bool ok = call();
    samples.push_back(Micros(start, Clock::now()));
    if (!ok) {
      std::fprintf(stderr, "a timed call failed\n");
      std::exit(1);
    }
  }
  return samples;
}

// Times `a` and `b` alternately, call by call, so that both see the same
// machine: on a shared machine that matters more than the count.
void MeasurePair(const std::function<bool()>& a, const std::function<bool()>& b,
                 std::vector<double>* aSamples, std::vector<double>* bSamples) {
  for (int i = 0; i < g_warmup; ++i) {
    a();
    b();
  }
  for (int i = 0; i < g_calls; ++i) {
    for (int which = 0; which < 2; ++which) {
      const auto start = Clock::now();
      const bool ok = which == 0 ? a() : b();
      (which == 0 ? aSamples : bSamples)->push_back(Micros(start, Clock::now()));
      if (!ok) {
        std::fprintf(stderr, "a timed call failed\n");
        std::exit(1);
      }
    }
  }
}

// The least a discovery can cost: one round trip on a fresh socket.
bool FloorRoundTrip() {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, "198.18.1.1", &local.sin_addr);
  bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local);
  const int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(3289);
  inet_pton(AF_INET, "198.18.1.255", &to.sin_addr);
  sendto(sock, kQuery, sizeof kQuery, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  pollfd p = {sock, POLLIN, 0};
  uint8_t reply[512];
  const bool ok = poll(&p, 1, 1000) == 1 && recv(sock, reply, sizeof reply, 0) == 100;
  close(sock);
  return ok;
}

std::string Interfaces(int n) {
  std::string text;
  for (int k = 1; k <= n; ++k) {
    const std::string net = "198.18." + std::to_string(k);
    text += "if=pq" + std::to_string(k) + "," + net + ".1," + net + ".255;";
  }
  return text;
}

bool Discover(const char* id, int32_t timeoutMs) {
  uint8_t mac[6];
  return GetMacAddressWithDirectedBroadcastAddress(Env(), id, mac, sizeof mac, timeoutMs);
}

// The calling thread's CPU time, from the scheduler's own accounting (finer
// than getrusage's ticks).
double ThreadCpuMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}
}  // namespace

int main(int argc, char** argv) {
  if (!mivo_test::InsideLab()) {
    std::fprintf(stderr, "run through tests/netlab/netlab.sh with MIVO_LAB_EXTRA_LINKS=13\n");
    return 1;
  }
  if (argc > 1) g_calls = std::atoi(argv[1]);
  Env();

  {
    Device device("dev1", {"--mac", "02:00:00:00:00:01", "--id", "bench"});
    ConfigureHelper(Interfaces(1));
    std::vector<double> floor, oneInterface;
    MeasurePair(
        FloorRoundTrip, [] { return Discover("bench", 2000); }, &floor, &oneInterface);
    Report("floor", floor);
    Report("c-export-1", oneInterface);
    for (int n : {4, 16}) {
      ConfigureHelper(Interfaces(n));
      Report("c-export-" + std::to_string(n), Measure([] { return Discover("bench", 2000); }));
    }
    for (int n : {1, 4, 16}) {
      ConfigureHelper(Interfaces(n));
      Report("table-" + std::to_string(n), Measure([] {
               TarqBroadcastInfo* table = nullptr;
               int32_t count = 0;
               const bool ok =
                   quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, &count) == 1;
               quorvaneDestroyTarqBroadcastInfo(table, count);
               return ok;
             }));
    }
  }
  {
    Device device("dev1", {"--silent"});
    ConfigureHelper(Interfaces(1));
    constexpr int kIdleCalls = 5;
    double cpu = 0;
    double wall = 0;
    for (int i = 0; i < kIdleCalls; ++i) {
      const double cpuStart = ThreadCpuMicros();
      const auto start = Clock::now();
      Discover("nobody", 1000);
      wall += Micros(start, Clock::now());
      cpu += ThreadCpuMicros() - cpuStart;
    }
    std::printf("IDLE %.1f %d\n", cpu / (wall / 1e6), kIdleCalls);
  }
  return 0;
}
