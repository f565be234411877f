/* SPDX-License-Identifier: Apache-2.0 */
// libc.so for running an NDK-built library inside a glibc process.
//
// A library linked against the NDK's API-21 stubs asks for `libc.so` and
// binds each import to version `LIBC`. This library carries that soname and
// version and forwards every import that the shipped library uses to glibc,
// translating where the two C libraries differ in ABI:
//   - `__errno` is glibc's `__errno_location`;
//   - bionic's `struct addrinfo` holds `ai_canonname` before `ai_addr`, and
//     its AI_* flags and EAI_* codes have other values;
//   - `nfds_t` and ioctl's request are `unsigned int` and `int` in bionic;
//   - 32-bit ARM code reads the canary from the data symbol
//     `__stack_chk_guard`.
// What runs is glibc, so this proves the compiled library's own logic and
// ABI assumptions, never how bionic itself behaves.
//
// Each export is defined under a `bionic_` name whose symbol name is set by
// an asm label, so that glibc's declarations of the same names never clash
// with it; glibc's functions are called only through pointers taken from
// libc.so.6 itself, never by name, which would bind to these exports.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "../support/bionic_netdb.h"

#define EXPORT __attribute__((visibility("default")))

// ---- glibc's functions, resolved once before anything calls them ---------

static struct {
  int (*cxa_atexit)(void (*)(void*), void*, void*);
  void (*cxa_finalize)(void*);
  int* (*errno_location)(void);
  void* (*memcpy_chk)(void*, const void*, size_t, size_t);
  void (*stack_chk_fail)(void);
  int (*bind)(int, const struct sockaddr*, socklen_t);
  void* (*calloc)(size_t, size_t);
  int (*clock_gettime)(clockid_t, struct timespec*);
  int (*close)(int);
  void (*free)(void*);
  void (*freeaddrinfo)(struct addrinfo*);
  int (*getaddrinfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  int (*inet_pton)(int, const char*, void*);
  int (*ioctl)(int, unsigned long, ...);
  int (*memcmp)(const void*, const void*, size_t);
  void* (*memcpy)(void*, const void*, size_t);
  void* (*memset)(void*, int, size_t);
  int (*poll)(struct pollfd*, nfds_t, int);
  ssize_t (*recvfrom)(int, void*, size_t, int, struct sockaddr*, socklen_t*);
  ssize_t (*sendto)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
  int (*setsockopt)(int, int, int, const void*, socklen_t);
  int (*socket)(int, int, int);
  int (*strcmp)(const char*, const char*);
  size_t (*strlen)(const char*);
  int (*strncmp)(const char*, const char*, size_t);
  size_t (*strnlen)(const char*, size_t);
} glibc;

// The process's own definition of `name` (an interposer such as a
// sanitizer's, or glibc's), never this library's; glibc's when the process
// has none other.
static void* GlibcFunction(void* libc, const char* name) {
  Dl_info here;
  Dl_info there;
  void* fn = dlsym(RTLD_DEFAULT, name);
  if (fn == NULL || (dladdr((void*)&glibc, &here) != 0 && dladdr(fn, &there) != 0 &&
                     here.dli_fbase == there.dli_fbase)) {
    fn = dlsym(libc, name);
  }
  if (fn == NULL) {
    fprintf(stderr, "bionic shim: glibc has no %s\n", name);
    _exit(127);
  }
  return fn;
}

// The canary that 32-bit ARM code compares against on every return. It is
// set before any library that depends on this one runs its first function.
EXPORT uintptr_t __stack_chk_guard;

// Runs before the constructors of the libraries that import from here.
__attribute__((constructor)) static void ResolveGlibc(void) {
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (libc == NULL) {
    fprintf(stderr, "bionic shim: libc.so.6 is not loaded\n");
    _exit(127);
  }
#define RESOLVE(field, name) *(void**)&glibc.field = GlibcFunction(libc, name)
  RESOLVE(cxa_atexit, "__cxa_atexit");
  RESOLVE(cxa_finalize, "__cxa_finalize");
  RESOLVE(errno_location, "__errno_location");
  RESOLVE(memcpy_chk, "__memcpy_chk");
  RESOLVE(stack_chk_fail, "__stack_chk_fail");
  RESOLVE(bind, "bind");
  RESOLVE(calloc, "calloc");
  RESOLVE(clock_gettime, "clock_gettime");
  RESOLVE(close, "close");
  RESOLVE(free, "free");
  RESOLVE(freeaddrinfo, "freeaddrinfo");
  RESOLVE(getaddrinfo, "getaddrinfo");
  RESOLVE(inet_pton, "inet_pton");
  RESOLVE(ioctl, "ioctl");
  RESOLVE(memcmp, "memcmp");
  RESOLVE(memcpy, "memcpy");
  RESOLVE(memset, "memset");
  RESOLVE(poll, "poll");
  RESOLVE(recvfrom, "recvfrom");
  RESOLVE(sendto, "sendto");
  RESOLVE(setsockopt, "setsockopt");
  RESOLVE(socket, "socket");
  RESOLVE(strcmp, "strcmp");
  RESOLVE(strlen, "strlen");
  RESOLVE(strncmp, "strncmp");
  RESOLVE(strnlen, "strnlen");
#undef RESOLVE
  const unsigned char* random = (const unsigned char*)getauxval(AT_RANDOM);
  if (random != NULL) {
    glibc.memcpy(&__stack_chk_guard, random, sizeof __stack_chk_guard);
  } else {
    __stack_chk_guard = (uintptr_t)0x5a17c0de5a17c0deULL;
  }
}

// ---- Exports whose ABI is glibc's: plain forwarders ----------------------

// FORWARD(ret, name, (params), (args)) exports `name` and calls glibc's.
#define FORWARD(ret, name, params, args)          \
  EXPORT ret bionic_##name params __asm__(#name); \
  ret bionic_##name params { return glibc.name args; }

FORWARD(int, bind, (int fd, const struct sockaddr* addr, socklen_t len), (fd, addr, len))
FORWARD(void*, calloc, (size_t count, size_t size), (count, size))
FORWARD(int, clock_gettime, (clockid_t clock, struct timespec* ts), (clock, ts))
FORWARD(int, close, (int fd), (fd))
FORWARD(int, inet_pton, (int family, const char* text, void* out), (family, text, out))
FORWARD(int, memcmp, (const void* a, const void* b, size_t n), (a, b, n))
FORWARD(void*, memcpy, (void* dst, const void* src, size_t n), (dst, src, n))
FORWARD(void*, memset, (void* dst, int byte, size_t n), (dst, byte, n))
FORWARD(ssize_t, recvfrom,
        (int fd, void* buf, size_t n, int flags, struct sockaddr* from, socklen_t* fromlen),
        (fd, buf, n, flags, from, fromlen))
FORWARD(ssize_t, sendto,
        (int fd, const void* buf, size_t n, int flags, const struct sockaddr* to, socklen_t tolen),
        (fd, buf, n, flags, to, tolen))
FORWARD(int, setsockopt, (int fd, int level, int name, const void* value, socklen_t len),
        (fd, level, name, value, len))
FORWARD(int, socket, (int domain, int type, int protocol), (domain, type, protocol))
FORWARD(int, strcmp, (const char* a, const char* b), (a, b))
FORWARD(size_t, strlen, (const char* s), (s))
FORWARD(int, strncmp, (const char* a, const char* b, size_t n), (a, b, n))
FORWARD(size_t, strnlen, (const char* s, size_t n), (s, n))

EXPORT void bionic_free(void* p) __asm__("free");
void bionic_free(void* p) { glibc.free(p); }

EXPORT int bionic_cxa_atexit(void (*fn)(void*), void* arg, void* dso) __asm__("__cxa_atexit");
int bionic_cxa_atexit(void (*fn)(void*), void* arg, void* dso) {
  return glibc.cxa_atexit(fn, arg, dso);
}

EXPORT void bionic_cxa_finalize(void* dso) __asm__("__cxa_finalize");
void bionic_cxa_finalize(void* dso) { glibc.cxa_finalize(dso); }

EXPORT void* bionic_memcpy_chk(void* dst, const void* src, size_t n,
                               size_t dst_len) __asm__("__memcpy_chk");
void* bionic_memcpy_chk(void* dst, const void* src, size_t n, size_t dst_len) {
  return glibc.memcpy_chk(dst, src, n, dst_len);
}

EXPORT void bionic_stack_chk_fail(void) __asm__("__stack_chk_fail");
void bionic_stack_chk_fail(void) {
  glibc.stack_chk_fail();
  _exit(127);  // glibc's never returns either
}

// ---- Exports whose ABI differs --------------------------------------------

EXPORT int* bionic_errno(void) __asm__("__errno");
int* bionic_errno(void) { return glibc.errno_location(); }

// bionic's nfds_t is unsigned int.
EXPORT int bionic_poll(struct pollfd* fds, unsigned int count, int timeout_ms) __asm__("poll");
int bionic_poll(struct pollfd* fds, unsigned int count, int timeout_ms) {
  return glibc.poll(fds, (nfds_t)count, timeout_ms);
}

// bionic's request is an int; the kernel reads it as 32 bits either way.
EXPORT int bionic_ioctl(int fd, int request, ...) __asm__("ioctl");
int bionic_ioctl(int fd, int request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  return glibc.ioctl(fd, (unsigned long)(unsigned int)request, arg);
}

// ---- getaddrinfo and freeaddrinfo -----------------------------------------

// bionic's record and values: ../support/bionic_netdb.h.

// Fills glibc hints from bionic ones. Refuses what bionic refuses: hints
// with a list, address or name set, and flags outside bionic's mask.
static int BionicHintsToGlibc(const struct bionic_addrinfo* hints, struct addrinfo* out) {
  if (hints->ai_addrlen != 0 || hints->ai_canonname != NULL || hints->ai_addr != NULL ||
      hints->ai_next != NULL) {
    return BIONIC_EAI_BADHINTS;
  }
  if ((hints->ai_flags & ~BIONIC_AI_MASK) != 0) {
    return BIONIC_EAI_BADFLAGS;
  }
  glibc.memset(out, 0, sizeof *out);
  static const int kSameBits = BIONIC_AI_PASSIVE | BIONIC_AI_CANONNAME | BIONIC_AI_NUMERICHOST;
  out->ai_flags = hints->ai_flags & kSameBits;
  if (hints->ai_flags & BIONIC_AI_NUMERICSERV) out->ai_flags |= AI_NUMERICSERV;
  if (hints->ai_flags & BIONIC_AI_ADDRCONFIG) out->ai_flags |= AI_ADDRCONFIG;
  out->ai_family = hints->ai_family;
  out->ai_socktype = hints->ai_socktype;
  out->ai_protocol = hints->ai_protocol;
  return 0;
}

static int GlibcErrorToBionic(int status) {
  switch (status) {
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return BIONIC_EAI_ADDRFAMILY;
#endif
    case EAI_AGAIN:
      return BIONIC_EAI_AGAIN;
    case EAI_BADFLAGS:
      return BIONIC_EAI_BADFLAGS;
    case EAI_FAIL:
      return BIONIC_EAI_FAIL;
    case EAI_FAMILY:
      return BIONIC_EAI_FAMILY;
    case EAI_MEMORY:
      return BIONIC_EAI_MEMORY;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return BIONIC_EAI_NODATA;
#endif
    case EAI_NONAME:
      return BIONIC_EAI_NONAME;
    case EAI_SERVICE:
      return BIONIC_EAI_SERVICE;
    case EAI_SOCKTYPE:
      return BIONIC_EAI_SOCKTYPE;
    case EAI_SYSTEM:
      return BIONIC_EAI_SYSTEM;
    case EAI_OVERFLOW:
      return BIONIC_EAI_OVERFLOW;
    default:
      return BIONIC_EAI_FAIL;
  }
}

static void FreeBionicList(struct bionic_addrinfo* records) {
  while (records != NULL) {
    struct bionic_addrinfo* next = records->ai_next;
    glibc.free(records);
    records = next;
  }
}

// Copies one glibc record into a single block: the record, then its
// address, then its canonical name, so that one free() releases it all.
static struct bionic_addrinfo* CopyRecord(const struct addrinfo* from) {
  size_t name_size = from->ai_canonname != NULL ? glibc.strlen(from->ai_canonname) + 1 : 0;
  size_t size = sizeof(struct bionic_addrinfo) + from->ai_addrlen + name_size;
  struct bionic_addrinfo* to = glibc.calloc(1, size);
  if (to == NULL) {
    return NULL;
  }
  char* tail = (char*)(to + 1);
  to->ai_flags = from->ai_flags;
  to->ai_family = from->ai_family;
  to->ai_socktype = from->ai_socktype;
  to->ai_protocol = from->ai_protocol;
  to->ai_addrlen = from->ai_addrlen;
  if (from->ai_addr != NULL && from->ai_addrlen != 0) {
    to->ai_addr = (struct sockaddr*)tail;
    glibc.memcpy(tail, from->ai_addr, from->ai_addrlen);
    tail += from->ai_addrlen;
  }
  if (name_size != 0) {
    to->ai_canonname = tail;
    glibc.memcpy(tail, from->ai_canonname, name_size);
  }
  return to;
}

// Copies a whole glibc list; NULL, with nothing left allocated, when any
// copy fails.
static struct bionic_addrinfo* GlibcListToBionic(const struct addrinfo* records) {
  struct bionic_addrinfo* head = NULL;
  struct bionic_addrinfo** link = &head;
  for (; records != NULL; records = records->ai_next) {
    *link = CopyRecord(records);
    if (*link == NULL) {
      FreeBionicList(head);
      return NULL;
    }
    link = &(*link)->ai_next;
  }
  return head;
}

EXPORT int bionic_getaddrinfo(const char* node, const char* service,
                              const struct bionic_addrinfo* hints,
                              struct bionic_addrinfo** result) __asm__("getaddrinfo");
int bionic_getaddrinfo(const char* node, const char* service, const struct bionic_addrinfo* hints,
                       struct bionic_addrinfo** result) {
  struct addrinfo glibc_hints;
  const struct addrinfo* passed_hints = NULL;
  if (result == NULL) {
    return BIONIC_EAI_FAIL;
  }
  *result = NULL;
  if (hints != NULL) {
    int status = BionicHintsToGlibc(hints, &glibc_hints);
    if (status != 0) {
      return status;
    }
    passed_hints = &glibc_hints;
  }
  struct addrinfo* records = NULL;
  int status = glibc.getaddrinfo(node, service, passed_hints, &records);
  if (status != 0) {
    return GlibcErrorToBionic(status);
  }
  struct bionic_addrinfo* copied = GlibcListToBionic(records);
  glibc.freeaddrinfo(records);
  if (copied == NULL) {
    return BIONIC_EAI_MEMORY;
  }
  *result = copied;
  return 0;
}

EXPORT void bionic_freeaddrinfo(struct bionic_addrinfo* records) __asm__("freeaddrinfo");
void bionic_freeaddrinfo(struct bionic_addrinfo* records) { FreeBionicList(records); }
