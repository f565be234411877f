// SPDX-License-Identifier: Apache-2.0
// Endpoint table entries as text, for the tests' expectations.
#ifndef MIVOQUORVANE_TESTS_SUPPORT_ENDPOINT_TEXT_H
#define MIVOQUORVANE_TESTS_SUPPORT_ENDPOINT_TEXT_H

#include <arpa/inet.h>
#include <dlfcn.h>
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

// Whether the library this process loaded was built against bionic (the
// NDK build): then it was loaded over the bionic stand-in, whose name,
// "libc.so", is bionic's C library's (glibc's is libc.so.6), and nothing
// else loads an object of that name. Asked of the process, so that one
// test binary reads the records of both builds.
inline bool TestedLibraryIsBionic() {
  static const bool bionic = [] {
    void* shim = dlopen("libc.so", RTLD_LAZY | RTLD_NOLOAD);
    if (shim != nullptr) dlclose(shim);
    return shim != nullptr;
  }();
  return bionic;
}

// The address of a destination record. A library built against bionic (the
// NDK build, tested over a glibc process) hands out records in bionic's
// layout, where ai_canonname comes before ai_addr.
inline const sockaddr* RecordAddress(const addrinfo* record) {
  if (TestedLibraryIsBionic()) return reinterpret_cast<const bionic_addrinfo*>(record)->ai_addr;
  return record->ai_addr;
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
