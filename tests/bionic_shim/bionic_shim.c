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
// It also starts an NDK-built executable that glibc's loader was asked to
// run (`ld.so --library-path DIR PROGRAM`): the crt's `_start` hands its
// arrays to `__libc_init`, whose work bionic's linker and libc share (see
// "Starting an executable" below), and `stdout`/`stderr` are `FILE*`
// variables there, pointing at glibc's streams.
//
// Each export is defined under a `bionic_` name whose symbol name is set by
// an asm label, so that glibc's declarations of the same names never clash
// with it; glibc's functions are called only through pointers taken from
// libc.so.6 itself, never by name, which would bind to these exports.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <ifaddrs.h>
#include <link.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "../support/bionic_netdb.h"
#include "../support/bionic_signal.h"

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
  // What the report library and the probe import besides.
  int (*getsockname)(int, struct sockaddr*, socklen_t*);
  unsigned int (*if_nametoindex)(const char*);
  const char* (*inet_ntop)(int, const void*, char*, socklen_t);
  int (*ppoll)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
  void* (*realloc)(void*, size_t);
  char* (*strchr)(const char*, int);
  char* (*strerror)(int);
  long (*strtol)(const char*, char**, int);
  int (*vsnprintf)(char*, size_t, const char*, va_list);
  int (*vsnprintf_chk)(char*, size_t, int, size_t, const char*, va_list);
  int (*vfprintf)(FILE*, const char*, va_list);
  int (*fputc)(int, FILE*);
  int (*fputs)(const char*, FILE*);
  size_t (*fwrite)(const void*, size_t, size_t, FILE*);
  int (*puts)(const char*);
  int (*putchar)(int);
  int (*setvbuf)(FILE*, char*, int, size_t);
  void (*exit)(int);
  int (*register_atfork)(void (*)(void), void (*)(void), void (*)(void), void*);
  int (*getifaddrs)(struct ifaddrs**);
  void (*freeifaddrs)(struct ifaddrs*);
  int (*sigaction)(int, const struct sigaction*, struct sigaction*);
  int (*sigprocmask)(int, const sigset_t*, sigset_t*);
  int (*sigemptyset)(sigset_t*);
  FILE** stdout_stream;
  FILE** stderr_stream;
} glibc;

// The process's own definition of `name` (an interposer such as a
// sanitizer's, or glibc's), never this library's: when the first is this
// library's, the next one after it, which is glibc's when the process has
// none other.
static void* GlibcFunction(const char* name) {
  Dl_info here;
  Dl_info there;
  void* fn = dlsym(RTLD_DEFAULT, name);
  if (fn == NULL || (dladdr((void*)&glibc, &here) != 0 && dladdr(fn, &there) != 0 &&
                     here.dli_fbase == there.dli_fbase)) {
    fn = dlsym(RTLD_NEXT, name);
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

// bionic's `stdout` and `stderr` are variables that hold its streams; here
// they hold glibc's, which every stdio export below is handed.
EXPORT FILE* bionic_stdout __asm__("stdout");
EXPORT FILE* bionic_stderr __asm__("stderr");
FILE* bionic_stdout;
FILE* bionic_stderr;

// Every glibc program carries this, from glibc's crt; an executable
// without it is taken for one linked against glibc 2.0 by 32-bit x86
// glibc, whose constructor then points `stdout` and `stderr` at other
// streams of the old layout, after the ones above were read: the probe's
// text went to a stream that nothing flushed. An NDK executable has none,
// so this library, next in the loader's search order, carries it.
EXPORT extern const int bionic_io_stdin_used __asm__("_IO_stdin_used");
const int bionic_io_stdin_used = 0x20001;

static void DisarmPreinitSentinels(void);

// Runs before the constructors of the libraries that import from here, and
// (linked with -z initfirst) before the executable's preinit array.
__attribute__((constructor)) static void ResolveGlibc(void) {
  // Lookups only: dlopen("libc.so.6") here, before glibc's constructors
  // (as -z initfirst runs this), would run them itself with an empty
  // environment, which would stay the process's.
#define RESOLVE(field, name) *(void**)&glibc.field = GlibcFunction(name)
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
  RESOLVE(getsockname, "getsockname");
  RESOLVE(if_nametoindex, "if_nametoindex");
  RESOLVE(inet_ntop, "inet_ntop");
  RESOLVE(ppoll, "ppoll");
  RESOLVE(realloc, "realloc");
  RESOLVE(strchr, "strchr");
  RESOLVE(strerror, "strerror");
  RESOLVE(strtol, "strtol");
  RESOLVE(vsnprintf, "vsnprintf");
  RESOLVE(vsnprintf_chk, "__vsnprintf_chk");
  RESOLVE(vfprintf, "vfprintf");
  RESOLVE(fputc, "fputc");
  RESOLVE(fputs, "fputs");
  RESOLVE(fwrite, "fwrite");
  RESOLVE(puts, "puts");
  RESOLVE(putchar, "putchar");
  RESOLVE(setvbuf, "setvbuf");
  RESOLVE(exit, "exit");
  RESOLVE(register_atfork, "__register_atfork");
  RESOLVE(getifaddrs, "getifaddrs");
  RESOLVE(freeifaddrs, "freeifaddrs");
  RESOLVE(sigaction, "sigaction");
  RESOLVE(sigprocmask, "sigprocmask");
  RESOLVE(sigemptyset, "sigemptyset");
  RESOLVE(stdout_stream, "stdout");
  RESOLVE(stderr_stream, "stderr");
#undef RESOLVE
  bionic_stdout = *glibc.stdout_stream;
  bionic_stderr = *glibc.stderr_stream;
  DisarmPreinitSentinels();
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
FORWARD(int, getsockname, (int fd, struct sockaddr* addr, socklen_t* len), (fd, addr, len))
FORWARD(unsigned int, if_nametoindex, (const char* name), (name))
FORWARD(const char*, inet_ntop, (int family, const void* addr, char* out, socklen_t size),
        (family, addr, out, size))
FORWARD(void*, realloc, (void* p, size_t size), (p, size))
FORWARD(char*, strchr, (const char* s, int c), (s, c))
FORWARD(char*, strerror, (int error), (error))
FORWARD(long, strtol, (const char* text, char** end, int base), (text, end, base))
FORWARD(int, vsnprintf, (char* out, size_t size, const char* format, va_list args),
        (out, size, format, args))
FORWARD(int, vfprintf, (FILE * stream, const char* format, va_list args), (stream, format, args))
FORWARD(int, fputc, (int c, FILE* stream), (c, stream))
FORWARD(int, fputs, (const char* text, FILE* stream), (text, stream))
FORWARD(size_t, fwrite, (const void* data, size_t size, size_t count, FILE* stream),
        (data, size, count, stream))
FORWARD(int, puts, (const char* text), (text))
FORWARD(int, putchar, (int c), (c))
// _IOFBF, _IOLBF and _IONBF are 0, 1 and 2 in both.
FORWARD(int, setvbuf, (FILE * stream, char* buffer, int mode, size_t size),
        (stream, buffer, mode, size))
// The records are the same in both: next, name, flags, address, netmask,
// broadcast or destination, data. The list is glibc's, freed by glibc.
FORWARD(int, getifaddrs, (struct ifaddrs * *list), (list))

EXPORT void bionic_freeifaddrs(struct ifaddrs* list) __asm__("freeifaddrs");
void bionic_freeifaddrs(struct ifaddrs* list) { glibc.freeifaddrs(list); }

EXPORT int bionic_vsnprintf_chk(char* out, size_t size, int flags, size_t out_size,
                                const char* format, va_list args) __asm__("__vsnprintf_chk");
int bionic_vsnprintf_chk(char* out, size_t size, int flags, size_t out_size, const char* format,
                         va_list args) {
  return glibc.vsnprintf_chk(out, size, flags, out_size, format, args);
}

EXPORT int bionic_printf(const char* format, ...) __asm__("printf");
int bionic_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = glibc.vfprintf(bionic_stdout, format, args);
  va_end(args);
  return written;
}

EXPORT int bionic_fprintf(FILE* stream, const char* format, ...) __asm__("fprintf");
int bionic_fprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = glibc.vfprintf(stream, format, args);
  va_end(args);
  return written;
}

EXPORT void bionic_exit(int status) __asm__("exit");
void bionic_exit(int status) {
  glibc.exit(status);
  _exit(status);  // glibc's never returns either
}

EXPORT int bionic_register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void),
                                  void* dso) __asm__("__register_atfork");
int bionic_register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void),
                           void* dso) {
  return glibc.register_atfork(prepare, parent, child, dso);
}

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

// ---- Signals: bionic's set and record (../support/bionic_signal.h) --------

enum { kBionicSignals = 8 * sizeof(bionic_sigset_t) };

// Widens a bionic set into a glibc one: the same bits, the rest clear.
static void BionicSetToGlibc(const bionic_sigset_t* from, sigset_t* to) {
  glibc.sigemptyset(to);
  glibc.memcpy(to, from, sizeof *from);
}

// Narrows a glibc set to the signals a bionic set holds.
static void GlibcSetToBionic(const sigset_t* from, bionic_sigset_t* to) {
  glibc.memcpy(to, from, sizeof *to);
}

EXPORT int bionic_sigemptyset(bionic_sigset_t* set) __asm__("sigemptyset");
int bionic_sigemptyset(bionic_sigset_t* set) {
  if (set == NULL) {
    *glibc.errno_location() = EINVAL;
    return -1;
  }
  *set = 0;
  return 0;
}

// The bit of `signal` in a bionic set, or -1 (errno EINVAL) past its end.
static int SignalBit(const bionic_sigset_t* set, int signal) {
  int bit = signal - 1;
  if (set == NULL || bit < 0 || bit >= (int)kBionicSignals) {
    *glibc.errno_location() = EINVAL;
    return -1;
  }
  return bit;
}

EXPORT int bionic_sigaddset(bionic_sigset_t* set, int signal) __asm__("sigaddset");
int bionic_sigaddset(bionic_sigset_t* set, int signal) {
  int bit = SignalBit(set, signal);
  if (bit < 0) return -1;
  *set |= 1UL << bit;
  return 0;
}

EXPORT int bionic_sigdelset(bionic_sigset_t* set, int signal) __asm__("sigdelset");
int bionic_sigdelset(bionic_sigset_t* set, int signal) {
  int bit = SignalBit(set, signal);
  if (bit < 0) return -1;
  *set &= ~(1UL << bit);
  return 0;
}

EXPORT int bionic_sigprocmask(int how, const bionic_sigset_t* set,
                              bionic_sigset_t* old) __asm__("sigprocmask");
int bionic_sigprocmask(int how, const bionic_sigset_t* set, bionic_sigset_t* old) {
  sigset_t wide_set;
  sigset_t wide_old;
  if (set != NULL) BionicSetToGlibc(set, &wide_set);
  int status =
      glibc.sigprocmask(how, set != NULL ? &wide_set : NULL, old != NULL ? &wide_old : NULL);
  if (status == 0 && old != NULL) GlibcSetToBionic(&wide_old, old);
  return status;
}

// glibc supplies its own restorer; a bionic caller's never reaches it.
EXPORT int bionic_sigaction(int signal, const struct bionic_sigaction* action,
                            struct bionic_sigaction* old) __asm__("sigaction");
int bionic_sigaction(int signal, const struct bionic_sigaction* action,
                     struct bionic_sigaction* old) {
  struct sigaction wide_action;
  struct sigaction wide_old;
  if (action != NULL) {
    glibc.memset(&wide_action, 0, sizeof wide_action);
    wide_action.sa_sigaction = action->handler.with_info;
    BionicSetToGlibc(&action->sa_mask, &wide_action.sa_mask);
    wide_action.sa_flags = action->sa_flags & ~BIONIC_SA_RESTORER;
  }
  int status =
      glibc.sigaction(signal, action != NULL ? &wide_action : NULL, old != NULL ? &wide_old : NULL);
  if (status == 0 && old != NULL) {
    glibc.memset(old, 0, sizeof *old);
    old->handler.with_info = wide_old.sa_sigaction;
    GlibcSetToBionic(&wide_old.sa_mask, &old->sa_mask);
    old->sa_flags = wide_old.sa_flags & ~BIONIC_SA_RESTORER;
  }
  return status;
}

// bionic's nfds_t is unsigned int, and its mask a bionic set.
EXPORT int bionic_ppoll(struct pollfd* fds, unsigned int count, const struct timespec* timeout,
                        const bionic_sigset_t* mask) __asm__("ppoll");
int bionic_ppoll(struct pollfd* fds, unsigned int count, const struct timespec* timeout,
                 const bionic_sigset_t* mask) {
  sigset_t wide_mask;
  if (mask != NULL) BionicSetToGlibc(mask, &wide_mask);
  return glibc.ppoll(fds, (nfds_t)count, timeout, mask != NULL ? &wide_mask : NULL);
}

// ---- Starting an executable ------------------------------------------------
//
// bionic's crt frames each of the executable's preinit, init and fini
// arrays with a -1 entry first and a 0 entry last, which bionic's linker
// and libc skip. Started by glibc's loader, the work divides so:
//   - glibc's loader calls every preinit entry, sentinels too: they are
//     pointed at a function that does nothing before it gets there;
//   - glibc's loader leaves the executable's init array to the C library's
//     entry, which is __libc_init here: it runs the entries as bionic's
//     linker would, in order, skipping -1 and 0;
//   - bionic's __libc_init registers the fini array (from the crt's
//     pointer to it) to run at exit, in reverse, after its -1 and up to its 0.

typedef void (*ArrayEntry)(void);

typedef struct {
  ArrayEntry* preinit_array;
  ArrayEntry* init_array;
  ArrayEntry* fini_array;
} BionicStructors;

static int IsSentinel(ArrayEntry entry) {
  return entry == NULL || entry == (ArrayEntry)(uintptr_t)-1;
}

static void DoNothing(void) {}

// One array of the main executable (the first object the loader lists):
// its address and entry count from the dynamic section's TAG and SIZE_TAG.
typedef struct {
  ElfW(Sxword) tag;
  ElfW(Sxword) size_tag;
  ArrayEntry* entries;
  size_t count;
  uintptr_t relro_start;
  uintptr_t relro_end;
} MainArray;

static int FindMainArray(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  MainArray* array = data;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* header = &info->dlpi_phdr[i];
    if (header->p_type == PT_GNU_RELRO) {
      array->relro_start = info->dlpi_addr + header->p_vaddr;
      array->relro_end = array->relro_start + header->p_memsz;
    }
    if (header->p_type != PT_DYNAMIC) continue;
    const ElfW(Dyn)* entry = (const ElfW(Dyn)*)(info->dlpi_addr + header->p_vaddr);
    for (; entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == array->tag) {
        array->entries = (ArrayEntry*)(info->dlpi_addr + entry->d_un.d_ptr);
      } else if (entry->d_tag == array->size_tag) {
        array->count = entry->d_un.d_val / sizeof(ArrayEntry);
      }
    }
  }
  return 1;  // the first object only
}

static MainArray FindArray(ElfW(Sxword) tag, ElfW(Sxword) size_tag) {
  MainArray array = {tag, size_tag, NULL, 0, 0, 0};
  dl_iterate_phdr(FindMainArray, &array);
  if (array.entries == NULL) array.count = 0;
  return array;
}

// Points the preinit array's sentinels at DoNothing, lifting the
// read-only protection of relocated data for the time of the writes.
static void DisarmPreinitSentinels(void) {
  MainArray array = FindArray(DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ);
  size_t sentinels = 0;
  for (size_t i = 0; i < array.count; ++i) sentinels += IsSentinel(array.entries[i]);
  if (sentinels == 0) return;
  uintptr_t page = (uintptr_t)getpagesize();
  uintptr_t start = (uintptr_t)array.entries & ~(page - 1);
  uintptr_t end = (uintptr_t)(array.entries + array.count);
  size_t length = end - start;
  if (mprotect((void*)start, length, PROT_READ | PROT_WRITE) != 0) {
    fprintf(stderr, "bionic shim: the preinit array cannot be written\n");
    _exit(127);
  }
  for (size_t i = 0; i < array.count; ++i) {
    if (IsSentinel(array.entries[i])) array.entries[i] = DoNothing;
  }
  if (start >= array.relro_start && end <= array.relro_end) {
    mprotect((void*)start, length, PROT_READ);
  }
}

// bionic's __libc_fini: after the leading -1, up to the first 0, in reverse.
static void RunFiniArray(void* data) {
  ArrayEntry* entries = data;
  if (entries == NULL || entries[0] != (ArrayEntry)(uintptr_t)-1) return;
  ++entries;
  size_t count = 0;
  while (entries[count] != NULL) ++count;
  while (count > 0) {
    ArrayEntry entry = entries[--count];
    if (!IsSentinel(entry)) entry();
  }
}

// The crt's `_start` passes the initial stack (argc, argv, NULL, envp,
// NULL, auxv), an exit hook that bionic ignores too, main, and its arrays.
EXPORT void bionic_libc_init(void* raw_args, void (*onexit)(void),
                             int (*slingshot)(int, char**, char**),
                             const BionicStructors* structors) __asm__("__libc_init");
void bionic_libc_init(void* raw_args, void (*onexit)(void), int (*slingshot)(int, char**, char**),
                      const BionicStructors* structors) {
  (void)onexit;
  uintptr_t* stack = raw_args;
  int argc = (int)stack[0];
  char** argv = (char**)(stack + 1);
  char** envp = argv + argc + 1;
  MainArray init = FindArray(DT_INIT_ARRAY, DT_INIT_ARRAYSZ);
  for (size_t i = 0; i < init.count; ++i) {
    if (!IsSentinel(init.entries[i])) init.entries[i]();
  }
  if (structors != NULL && structors->fini_array != NULL) {
    glibc.cxa_atexit(RunFiniArray, structors->fini_array, NULL);
  }
  bionic_exit(slingshot(argc, argv, envp));
}
