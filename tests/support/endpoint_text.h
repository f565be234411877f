// SPDX-License-Identifier: Apache-2.0
// Endpoint table entries as text, for the tests' expectations.
#ifndef MIVOQUORVANE_TESTS_SUPPORT_ENDPOINT_TEXT_H
#define MIVOQUORVANE_TESTS_SUPPORT_ENDPOINT_TEXT_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "mivoquorvane.h"
#include "support/bionic_netdb.h"

namespace mivo_test {

// The address a socket is bound to ("0.0.0.0" when it is not bound).
inline std::string BoundAddress(int sock) {
  sockaddr_in local = {};
  socklen_t length = sizeof local;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0) return "?";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  return text;
}

// The address of a destination record. A library built against bionic (the
// NDK build, tested over a glibc process) hands out records in bionic's
// layout, where ai_canonname comes before ai_addr; such a run defines
// MIVO_TESTED_BIONIC_ADDRINFO.
inline const sockaddr* RecordAddress(const addrinfo* record) {
#if defined(MIVO_TESTED_BIONIC_ADDRINFO)
  return reinterpret_cast<const bionic_addrinfo*>(record)->ai_addr;
#else
  return record->ai_addr;
#endif
}

// An entry's destination, as "address:port".
inline std::string DestinationText(const TarqBroadcastInfo& entry) {
  const auto* sin = reinterpret_cast<const sockaddr_in*>(RecordAddress(entry.addrInfo));
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(sin->sin_port));
}

}  // namespace mivo_test

#endif  // MIVOQUORVANE_TESTS_SUPPORT_ENDPOINT_TEXT_H
