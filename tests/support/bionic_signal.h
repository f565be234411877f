/* SPDX-License-Identifier: Apache-2.0 */
/* bionic's signal set and struct sigaction (its bits/signal_types.h), for
 * the code that hands signals between an NDK-built program and glibc: the
 * set is one `unsigned long` (32 signals on 32-bit ABIs, 64 on 64-bit ones)
 * where glibc's is 128 bytes, and the record's field order differs by
 * bitness. The bits of a set are the kernel's: bit N-1 is signal N. */
#ifndef MIVOQUORVANE_TESTS_SUPPORT_BIONIC_SIGNAL_H
#define MIVOQUORVANE_TESTS_SUPPORT_BIONIC_SIGNAL_H

#include <signal.h>

typedef unsigned long bionic_sigset_t;

/* The kernel's flag for a caller's own return trampoline, the same on x86,
 * x86_64, arm and arm64; the C library sets it with its own. */
#define BIONIC_SA_RESTORER 0x04000000

struct bionic_sigaction {
#if defined(__LP64__)
  int sa_flags;
  union {
    void (*plain)(int);
    void (*with_info)(int, siginfo_t*, void*);
  } handler;
  bionic_sigset_t sa_mask;
  void (*sa_restorer)(void);
#else
  union {
    void (*plain)(int);
    void (*with_info)(int, siginfo_t*, void*);
  } handler;
  bionic_sigset_t sa_mask;
  int sa_flags;
  void (*sa_restorer)(void);
#endif
};

#endif
