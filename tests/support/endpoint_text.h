// SPDX-License-Identifier: Apache-2.0
// Endpoint table entries as text, for the tests' expectations.
#ifndef MIVOQUORVANE_TESTS_SUPPORT_ENDPOINT_TEXT_H
#define MIVOQUORVANE_TESTS_SUPPORT_ENDPOINT_TEXT_H

#include <arpa/inet.h>
#include <link.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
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

// Whether a loaded object named libmivoquorvane.so needs "libc.so", the
// name of bionic's C library (glibc's is libc.so.6): then it is an NDK build,
// loaded over the bionic stand-in.
inline int NeedsBionicLibc(dl_phdr_info* info, size_t, void* found) {
  const char* slash = std::strrchr(info->dlpi_name, '/');
  if (std::strcmp(slash != nullptr ? slash + 1 : info->dlpi_name, "libmivoquorvane.so") != 0) {
    return 0;
  }
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
  }
  if (dynamic == nullptr) return 1;
  ElfW(Addr) strings = 0;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_STRTAB) strings = d->d_un.d_ptr;
  }
  // glibc relocates DT_STRTAB in place; an object's own offset is below
  // its load address.
  if (strings != 0 && strings < info->dlpi_addr) strings += info->dlpi_addr;
  for (const ElfW(Dyn)* d = dynamic; strings != 0 && d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_NEEDED &&
        std::strcmp(reinterpret_cast<const char*>(strings + d->d_un.d_val), "libc.so") == 0) {
      *static_cast<bool*>(found) = true;
    }
  }
  return 1;
}

// Whether the library this process loaded was built against bionic. Read
// from the library itself, so one test binary reads both builds' records.
inline bool TestedLibraryIsBionic() {
  static const bool bionic = [] {
    bool found = false;
    dl_iterate_phdr(NeedsBionicLibc, &found);
    return found;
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
