// SPDX-License-Identifier: Apache-2.0
// A real Java VM inside the test process, started once through the
// invocation API with -Xcheck:jni, and the scripted NetIFInfo helper in it.
#ifndef MIVOQUORVANE_TESTS_JVM_JVM_HARNESS_H
#define MIVOQUORVANE_TESTS_JVM_JVM_HARNESS_H

#include <jni.h>

#include <string>

namespace mivo_test {

// The calling thread's environment; the first call starts the VM, and other
// threads are attached as daemons on their first call.
JNIEnv* Env();

// Scripts the helper (see tests/java/.../NetIFInfo.java for the text).
void ConfigureHelper(const std::string& text);

// How many helper methods were called since the last ConfigureHelper.
int HelperCalls();

// True when the calling thread has a Java exception pending; clears it.
bool TakePendingException();

}  // namespace mivo_test

#endif  // MIVOQUORVANE_TESTS_JVM_JVM_HARNESS_H
