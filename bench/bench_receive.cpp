// What the receive path costs per datagram: foreign replies queued ahead of
// a match on one socket, read by the same wait, receive and checks that a
// discovery runs. Prints
//   ROW flood-queued-1000 <median µs> <p90 µs> <calls>
//   ROW flood-queued-0 <median µs> <p90 µs> <calls>
// Runs on the loopback of the private test network. The queue is made deep
// enough for the whole flood; at full speed over a link, a sender outruns
// any reader and the kernel's default buffer drops most of such a burst.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "discovery/exchange.h"
#include "lab/lab_device.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Answer(const char* id, uint8_t macLast) {
  std::vector<uint8_t> d = {'K', 'A', 'V', 'R', 'O', 'q', 3, 0, 0, 0x50, 0, 0, 0, 0};
  d.resize(100, 0);
  d[14] = 2;
  d[19] = macLast;
  std::memcpy(d.data() + 20, id, std::strlen(id));
  return d;
}

// Queues `foreign` foreign answers and one match on a fresh socket, then
// times either the library's wait or a bare loop of recvfrom over them.
double TimeOneMatch(int foreign, bool bare = false) {
  const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int big = 8 << 20;
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t length = sizeof at;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &length);
  static const std::vector<uint8_t> other = Answer("someone-else", 1);
  static const std::vector<uint8_t> match = Answer("bench", 2);
  for (int i = 0; i < foreign; ++i) {
    sendto(sender, other.data(), other.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
  }
  sendto(sender, match.data(), match.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
  close(sender);

  if (bare) {
    uint8_t buffer[512];
    const auto start = Clock::now();
    for (int i = 0; i <= foreign; ++i)
      recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    close(receiver);
    return us;
  }
  auto* entries = static_cast<TarqBroadcastInfo*>(std::calloc(1, sizeof(TarqBroadcastInfo)));
  entries[0].sock = receiver;
  const mivo::ScopedTable table(entries, 1);
  mivo::WatchSet watch(table);
  mivo::Exchange exchange = {};
  std::memcpy(exchange.pairingId, "bench", 5);
  const auto start = Clock::now();
  const bool found =
      mivo::WaitForMatch(table, &watch, mivo::MonotonicNowNs() + 1'000'000'000, &exchange);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (!found || exchange.payload[5] != 2) {
    std::fprintf(stderr, "the match was lost (queue too short?)\n");
    std::exit(1);
  }
  return us;
}

void Row(const char* name, int foreign, int calls, bool bare = false) {
  for (int i = 0; i < 20; ++i) TimeOneMatch(foreign, bare);
  std::vector<double> samples;
  for (int i = 0; i < calls; ++i) samples.push_back(TimeOneMatch(foreign, bare));
  std::sort(samples.begin(), samples.end());
  std::printf("ROW %s %.1f %.1f %d\n", name, samples[samples.size() / 2],
              samples[samples.size() * 9 / 10], calls);
}

}  // namespace

int main(int argc, char** argv) {
  if (!mivo_test::InsideLab()) {
    std::fprintf(stderr, "run through tests/netlab/netlab.sh\n");
    return 1;
  }
  const int calls = argc > 1 ? std::atoi(argv[1]) : 300;
  Row("flood-queued-0", 0, calls);
  Row("flood-queued-1000", 1000, calls);
  // The kernel's share: the same 1,001 datagrams read by a bare loop.
  Row("bare-recvfrom-1001", 1000, calls, true);
  return 0;
}
