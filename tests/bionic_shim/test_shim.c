/* SPDX-License-Identifier: Apache-2.0 */
// test_shim SHIM_PATH [--skip-free]
// Calls the stand-in libc.so through its `LIBC` exports with bionic's
// record layout, flag and error values, as an NDK-built library does.
// Every lookup is numeric (AI_NUMERICHOST, or a numeric node that glibc
// never sends to a resolver), so nothing leaves the machine. Under ASan,
// --skip-free leaves the last list unfreed, which the leak check must
// report: the check's own negative case.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "../support/bionic_netdb.h"
#include "../support/bionic_signal.h"

typedef int (*GetAddrInfoFn)(const char*, const char*, const struct bionic_addrinfo*,
                             struct bionic_addrinfo**);
typedef void (*FreeAddrInfoFn)(struct bionic_addrinfo*);
typedef int* (*ErrnoFn)(void);
typedef int (*CloseFn)(int);
typedef int (*PollFn)(struct pollfd*, unsigned int, int);

static GetAddrInfoFn get_addr_info;
static FreeAddrInfoFn free_addr_info;
static int failures;

#define EXPECT(cond, ...)                                             \
  do {                                                                \
    if (!(cond)) {                                                    \
      ++failures;                                                     \
      fprintf(stderr, "FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                                   \
      fputc('\n', stderr);                                            \
    }                                                                 \
  } while (0)

static void* Export(void* shim, const char* name) {
  void* fn = dlvsym(shim, name, "LIBC");
  if (fn == NULL) {
    fprintf(stderr, "FAIL: the shim exports no %s@LIBC\n", name);
    ++failures;
  }
  return fn;
}

// Checks one record's IPv4 address and port, read through bionic's layout.
static void ExpectInet(const struct bionic_addrinfo* record, const char* text, int port,
                       const char* label) {
  EXPECT(record->ai_family == AF_INET, "%s: family %d", label, record->ai_family);
  EXPECT(record->ai_addrlen == sizeof(struct sockaddr_in), "%s: addrlen %u", label,
         (unsigned)record->ai_addrlen);
  EXPECT(record->ai_addr != NULL, "%s: no address", label);
  if (record->ai_addr == NULL || record->ai_addrlen < sizeof(struct sockaddr_in)) {
    return;
  }
  const struct sockaddr_in* in = (const struct sockaddr_in*)record->ai_addr;
  char seen[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &in->sin_addr, seen, sizeof seen);
  EXPECT(in->sin_family == AF_INET, "%s: sin_family %d", label, in->sin_family);
  EXPECT(strcmp(seen, text) == 0, "%s: address %s, not %s", label, seen, text);
  EXPECT(ntohs(in->sin_port) == port, "%s: port %d, not %d", label, ntohs(in->sin_port), port);
}

// A numeric lookup with the library's own hints: one datagram record.
static void NumericDatagramLookup(void) {
  struct bionic_addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = BIONIC_AI_NUMERICHOST;
  hints.ai_socktype = SOCK_DGRAM;
  struct bionic_addrinfo* records = NULL;
  int status = get_addr_info("198.18.0.7", "3289", &hints, &records);
  EXPECT(status == 0, "numeric lookup: status %d", status);
  if (records == NULL) return;
  ExpectInet(records, "198.18.0.7", 3289, "numeric");
  EXPECT(records->ai_socktype == SOCK_DGRAM, "numeric: socktype %d", records->ai_socktype);
  EXPECT(records->ai_canonname == NULL, "numeric: a canonical name where none was asked");
  EXPECT(records->ai_next == NULL, "numeric: more than one datagram record");
  free_addr_info(records);
}

// Without hints, glibc gives one record per socket type: the whole list is
// translated, each record whole.
static void NullHintsLookup(int skip_free) {
  struct bionic_addrinfo* records = NULL;
  int status = get_addr_info("198.18.1.9", "80", NULL, &records);
  EXPECT(status == 0, "NULL hints: status %d", status);
  int count = 0;
  for (const struct bionic_addrinfo* r = records; r != NULL; r = r->ai_next) {
    ExpectInet(r, "198.18.1.9", 80, "NULL hints");
    EXPECT(r->ai_canonname == NULL, "NULL hints: record %d has a canonical name", count);
    ++count;
  }
  EXPECT(count >= 2, "NULL hints: %d records, expected one per socket type", count);
  if (!skip_free) {
    free_addr_info(records);
  }
  // Nothing on the stack may keep a skipped list reachable.
  *(struct bionic_addrinfo* volatile*)&records = NULL;
}

// The canonical name sits where bionic reads it, and holds the node text.
static void CanonicalNameLookup(void) {
  struct bionic_addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = BIONIC_AI_NUMERICHOST | BIONIC_AI_CANONNAME;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  struct bionic_addrinfo* records = NULL;
  int status = get_addr_info("198.19.255.254", NULL, &hints, &records);
  EXPECT(status == 0, "canonical name: status %d", status);
  if (records == NULL) return;
  ExpectInet(records, "198.19.255.254", 0, "canonical name");
  EXPECT(records->ai_canonname != NULL && strcmp(records->ai_canonname, "198.19.255.254") == 0,
         "canonical name: %s", records->ai_canonname ? records->ai_canonname : "(null)");
  free_addr_info(records);
}

// Flags and errors in bionic's values: each case fails with bionic's code
// and leaves no list behind.
static void RefusedLookups(void) {
  struct bionic_addrinfo linked;
  memset(&linked, 0, sizeof linked);
  const struct {
    const char* label;
    const char* node;
    const char* service;
    int flags;
    struct bionic_addrinfo* next;
    int status;
  } cases[] = {
      {"not numeric", "device.invalid", NULL, BIONIC_AI_NUMERICHOST, NULL, BIONIC_EAI_NONAME},
      // bionic's AI_NUMERICSERV is glibc's AI_V4MAPPED: passed on raw, the
      // service name would be looked up and found.
      {"numeric service", "198.18.0.1", "echo", BIONIC_AI_NUMERICHOST | BIONIC_AI_NUMERICSERV, NULL,
       BIONIC_EAI_NONAME},
      {"flag outside bionic's mask", "198.18.0.1", NULL, BIONIC_AI_NUMERICHOST | BIONIC_AI_V4MAPPED,
       NULL, BIONIC_EAI_BADFLAGS},
      {"hints with a list", "198.18.0.1", NULL, BIONIC_AI_NUMERICHOST, &linked,
       BIONIC_EAI_BADHINTS},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    struct bionic_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = cases[i].flags;
    hints.ai_next = cases[i].next;
    struct bionic_addrinfo* records = (struct bionic_addrinfo*)&linked;
    int status = get_addr_info(cases[i].node, cases[i].service, &hints, &records);
    EXPECT(status == cases[i].status, "%s: status %d, not %d", cases[i].label, status,
           cases[i].status);
    EXPECT(records == NULL, "%s: a list left behind", cases[i].label);
  }
}

// errno reads through __errno, and poll takes bionic's unsigned count.
static void ErrnoAndPoll(void* shim) {
  ErrnoFn bionic_errno = (ErrnoFn)Export(shim, "__errno");
  CloseFn bionic_close = (CloseFn)Export(shim, "close");
  PollFn bionic_poll = (PollFn)Export(shim, "poll");
  if (bionic_errno == NULL || bionic_close == NULL || bionic_poll == NULL) return;
  errno = 0;
  EXPECT(bionic_close(-1) == -1, "close(-1) succeeded");
  EXPECT(*bionic_errno() == EBADF, "__errno reads %d, not EBADF", *bionic_errno());
  EXPECT(bionic_errno() == &errno, "__errno is not this thread's errno");
  struct pollfd none;
  EXPECT(bionic_poll(&none, 0, 0) == 0, "poll of nothing");
}

// The signal calls read and write bionic's set and record: a set holds
// exactly the signals of its bits, and a handler, mask and flags set
// through bionic's record come back through it, and reach glibc's view.
typedef int (*SetFn)(bionic_sigset_t*, int);
typedef int (*EmptyFn)(bionic_sigset_t*);
typedef int (*MaskFn)(int, const bionic_sigset_t*, bionic_sigset_t*);
typedef int (*ActionFn)(int, const struct bionic_sigaction*, struct bionic_sigaction*);

static volatile sig_atomic_t usr1_seen;
static void OnUsr1(int signal) { usr1_seen = signal; }

static void SignalSets(void* shim) {
  EmptyFn empty = (EmptyFn)Export(shim, "sigemptyset");
  SetFn add = (SetFn)Export(shim, "sigaddset");
  SetFn del = (SetFn)Export(shim, "sigdelset");
  if (empty == NULL || add == NULL || del == NULL) return;
  const int last = (int)(8 * sizeof(bionic_sigset_t));
  const struct {
    int signal;
    int status;
    bionic_sigset_t bits;
  } cases[] = {
      {1, 0, 1UL},
      {SIGUSR1, 0, 1UL << (SIGUSR1 - 1)},
      {last, 0, 1UL << (last - 1)},
      {0, -1, 0},
      {last + 1, -1, 0},
      {-1, -1, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    bionic_sigset_t set[2] = {~0UL, 0x5a5a5a5aUL};  // set[1] guards what follows the set
    EXPECT(empty(&set[0]) == 0 && set[0] == 0, "sigemptyset left %#lx", set[0]);
    errno = 0;
    int status = add(&set[0], cases[i].signal);
    EXPECT(status == cases[i].status && set[0] == cases[i].bits,
           "sigaddset(%d): %d, bits %#lx, not %d, %#lx", cases[i].signal, status, set[0],
           cases[i].status, cases[i].bits);
    EXPECT(status == 0 || errno == EINVAL, "sigaddset(%d): errno %d", cases[i].signal, errno);
    EXPECT(del(&set[0], cases[i].signal) == cases[i].status && set[0] == 0,
           "sigdelset(%d) left %#lx", cases[i].signal, set[0]);
    EXPECT(set[1] == 0x5a5a5a5aUL, "signal %d: a set call wrote past the set", cases[i].signal);
  }
}

static void SignalMaskAndAction(void* shim) {
  MaskFn mask = (MaskFn)Export(shim, "sigprocmask");
  ActionFn action = (ActionFn)Export(shim, "sigaction");
  if (mask == NULL || action == NULL) return;
  struct bionic_sigaction wanted;
  memset(&wanted, 0, sizeof wanted);
  wanted.handler.plain = OnUsr1;
  wanted.sa_mask = 1UL << (SIGUSR2 - 1);
  wanted.sa_flags = SA_RESTART;
  EXPECT(action(SIGUSR1, &wanted, NULL) == 0, "sigaction set: errno %d", errno);
  struct sigaction seen;
  sigaction(SIGUSR1, NULL, &seen);
  EXPECT(seen.sa_handler == OnUsr1, "glibc sees another handler");
  EXPECT(sigismember(&seen.sa_mask, SIGUSR2) == 1, "glibc's mask lacks SIGUSR2");
  EXPECT((seen.sa_flags & SA_RESTART) != 0, "glibc's flags lack SA_RESTART: %#x", seen.sa_flags);
  struct bionic_sigaction old;
  memset(&old, 0xa5, sizeof old);
  EXPECT(action(SIGUSR1, NULL, &old) == 0, "sigaction read: errno %d", errno);
  EXPECT(old.handler.plain == OnUsr1, "the old handler read back differs");
  EXPECT(old.sa_mask == wanted.sa_mask, "old mask %#lx", old.sa_mask);
  EXPECT((old.sa_flags & ~BIONIC_SA_RESTORER) == SA_RESTART, "old flags %#x", old.sa_flags);

  // Blocked through a bionic set, the signal waits; unblocked, it arrives.
  bionic_sigset_t block = 1UL << (SIGUSR1 - 1);
  bionic_sigset_t before = ~0UL;
  EXPECT(mask(SIG_BLOCK, &block, &before) == 0, "sigprocmask block: errno %d", errno);
  EXPECT((before & block) == 0, "SIGUSR1 was blocked before: %#lx", before);
  sigset_t now;
  sigprocmask(SIG_BLOCK, NULL, &now);
  EXPECT(sigismember(&now, SIGUSR1) == 1, "glibc's mask lacks SIGUSR1 after the block");
  usr1_seen = 0;
  raise(SIGUSR1);
  EXPECT(usr1_seen == 0, "a blocked signal ran its handler");
  bionic_sigset_t during = 0;
  EXPECT(mask(SIG_SETMASK, &before, &during) == 0, "sigprocmask restore: errno %d", errno);
  EXPECT((during & block) == block, "the mask read back lacks SIGUSR1: %#lx", during);
  EXPECT(usr1_seen == SIGUSR1, "the unblocked signal never ran its handler");
  signal(SIGUSR1, SIG_DFL);
}

// The stream variables hold glibc's own streams.
static void StreamVariables(void* shim) {
  FILE** out = (FILE**)Export(shim, "stdout");
  FILE** err = (FILE**)Export(shim, "stderr");
  EXPECT(out != NULL && *out == stdout, "the shim's stdout is not glibc's");
  EXPECT(err != NULL && *err == stderr, "the shim's stderr is not glibc's");
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: test_shim SHIM_PATH [--skip-free]\n");
    return 2;
  }
  void* shim = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (shim == NULL) {
    fprintf(stderr, "FAIL: %s\n", dlerror());
    return 1;
  }
  get_addr_info = (GetAddrInfoFn)Export(shim, "getaddrinfo");
  free_addr_info = (FreeAddrInfoFn)Export(shim, "freeaddrinfo");
  EXPECT(Export(shim, "__stack_chk_guard") != NULL, "no canary");
  if (get_addr_info != NULL && free_addr_info != NULL) {
    NumericDatagramLookup();
    CanonicalNameLookup();
    RefusedLookups();
    NullHintsLookup(argc > 2 && strcmp(argv[2], "--skip-free") == 0);
  }
  ErrnoAndPoll(shim);
  SignalSets(shim);
  SignalMaskAndAction(shim);
  StreamVariables(shim);
  printf("shim test: %s\n", failures == 0 ? "passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
