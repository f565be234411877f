/* SPDX-License-Identifier: Apache-2.0 */
/* bionic's resolver record and values (its netdb.h), for the tests that
 * handle what an NDK-built library hands out in a glibc process: the record
 * differs from glibc's in its field order, ai_canonname before ai_addr, and
 * the flag and error numbers differ too. C and C++ alike. */
#ifndef MIVOQUORVANE_TESTS_SUPPORT_BIONIC_NETDB_H
#define MIVOQUORVANE_TESTS_SUPPORT_BIONIC_NETDB_H

#include <sys/socket.h>

struct bionic_addrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  socklen_t ai_addrlen;
  char* ai_canonname;
  struct sockaddr* ai_addr;
  struct bionic_addrinfo* ai_next;
};

enum {
  BIONIC_AI_PASSIVE = 0x1,
  BIONIC_AI_CANONNAME = 0x2,
  BIONIC_AI_NUMERICHOST = 0x4,
  BIONIC_AI_NUMERICSERV = 0x8,
  BIONIC_AI_ADDRCONFIG = 0x400,
  BIONIC_AI_V4MAPPED = 0x800,
  BIONIC_AI_MASK = BIONIC_AI_PASSIVE | BIONIC_AI_CANONNAME | BIONIC_AI_NUMERICHOST |
                   BIONIC_AI_NUMERICSERV | BIONIC_AI_ADDRCONFIG,
};

enum {
  BIONIC_EAI_ADDRFAMILY = 1,
  BIONIC_EAI_AGAIN = 2,
  BIONIC_EAI_BADFLAGS = 3,
  BIONIC_EAI_FAIL = 4,
  BIONIC_EAI_FAMILY = 5,
  BIONIC_EAI_MEMORY = 6,
  BIONIC_EAI_NODATA = 7,
  BIONIC_EAI_NONAME = 8,
  BIONIC_EAI_SERVICE = 9,
  BIONIC_EAI_SOCKTYPE = 10,
  BIONIC_EAI_SYSTEM = 11,
  BIONIC_EAI_BADHINTS = 12,
  BIONIC_EAI_OVERFLOW = 14,
};

#endif /* MIVOQUORVANE_TESTS_SUPPORT_BIONIC_NETDB_H */
