// SPDX-License-Identifier: Apache-2.0
#include "floor.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace mivo_bench {
namespace {

const uint8_t kQuery[14] = {'K', 'A', 'V', 'R', 'O', 'Q', 3, 0, 0, 0x50, 0, 0, 0, 0};

int OpenBound(const char* own) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, own, &local.sin_addr);
  bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local);
  const int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  return sock;
}

void SendQuery(int sock, const char* broadcast) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(3289);
  inet_pton(AF_INET, broadcast, &to.sin_addr);
  sendto(sock, kQuery, sizeof kQuery, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace

bool FloorRoundTrip(const char* own, const char* broadcast) {
  const int sock = OpenBound(own);
  SendQuery(sock, broadcast);
  pollfd p = {sock, POLLIN, 0};
  uint8_t reply[512];
  const bool ok = poll(&p, 1, 1000) == 1 && recv(sock, reply, sizeof reply, 0) == 100;
  close(sock);
  return ok;
}

bool FloorScan(const char* own, const char* broadcast, const char* id, uint8_t* mac,
               int timeoutMs) {
  const int sock = OpenBound(own);
  SendQuery(sock, broadcast);
  const size_t idLength = std::strlen(id);
  bool found = false;
  pollfd p = {sock, POLLIN, 0};
  while (!found && poll(&p, 1, timeoutMs) == 1) {
    uint8_t reply[512];
    const ssize_t n = recv(sock, reply, sizeof reply, 0);
    // A pairing answer: 100 bytes, 'q', and the identifier at 20.
    if (n == 100 && reply[5] == 'q' && std::memcmp(reply + 20, id, idLength) == 0 &&
        reply[20 + idLength] == 0) {
      std::memcpy(mac, reply + 14, 6);
      found = true;
    }
  }
  close(sock);
  return found;
}

bool FloorTableEntry(const char* name, const char* own) {
  const int sock = OpenBound(own);
  ifreq request = {};
  std::strncpy(request.ifr_name, name, sizeof request.ifr_name - 1);
  const bool ok = ioctl(sock, SIOCGIFINDEX, &request) == 0;
  const uint32_t index = htonl(static_cast<uint32_t>(request.ifr_ifindex));
  setsockopt(sock, IPPROTO_IP, IP_UNICAST_IF, &index, sizeof index);
  close(sock);
  return ok;
}

double NowMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

}  // namespace mivo_bench
