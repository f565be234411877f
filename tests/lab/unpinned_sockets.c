// SPDX-License-Identifier: Apache-2.0
// A planted fault for the phone routing lab, preloaded into the app's process
// (LD_PRELOAD) and never linked into anything that ships: every IPv4 socket
// stays unbound and unpinned. bind() to an IPv4 address and IP_UNICAST_IF
// report success and do nothing, so a discovery's sockets send as a socket
// that is neither bound to its interface's address nor pinned to it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>

int bind(int sock, const struct sockaddr* address, socklen_t length) {
  if (address != NULL && address->sa_family == AF_INET) return 0;
  int (*real)(int, const struct sockaddr*, socklen_t) =
      (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "bind");
  return real(sock, address, length);
}

int setsockopt(int sock, int level, int name, const void* value, socklen_t length) {
  if (level == IPPROTO_IP && name == IP_UNICAST_IF) return 0;
  int (*real)(int, int, int, const void*, socklen_t) =
      (int (*)(int, int, int, const void*, socklen_t))dlsym(RTLD_NEXT, "setsockopt");
  return real(sock, level, name, value, length);
}
