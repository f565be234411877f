// SPDX-License-Identifier: Apache-2.0
// A JNI environment without a VM, for timing the library's C export on its
// own: a function table that serves the calls the library makes, with a
// plain C stand-in for the NetIFInfo helper. No allocation, no lookups
// beyond a few string compares, no locks: next to a system call its cost is
// nothing, so what the timings show is the library's. One thread at a time.
#ifndef MIVOQUORVANE_BENCH_PLAIN_JNI_H
#define MIVOQUORVANE_BENCH_PLAIN_JNI_H

#include <jni.h>

namespace mivo_bench {

struct PlainInterface {
  const char* name;
  const char* own;
  const char* broadcast;
};

// The environment, with the helper reporting `interfaces` (at most 16).
JNIEnv* PlainEnv(const PlainInterface* interfaces, int count);

}  // namespace mivo_bench

#endif  // MIVOQUORVANE_BENCH_PLAIN_JNI_H
