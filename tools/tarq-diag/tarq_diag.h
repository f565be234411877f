// SPDX-License-Identifier: Apache-2.0
// The in-app report, libmivoquorvane-diag.so: an optional companion of the
// library for an app's debug builds. It runs the probe core on exactly the
// endpoints that a real call would use, built by the library's own
// quorvaneCreateTarqBroadcastInfo through the app's NetIFInfo helper, and
// returns the probe's events as one JSON array. When the library cannot
// build the table, the report asks the helper itself (helper_check.h) and
// names what the app got wrong. The library itself stays as it is: no log,
// no state, no error codes.
#ifndef MIVOQUORVANE_TOOLS_TARQ_DIAG_TARQ_DIAG_H
#define MIVOQUORVANE_TOOLS_TARQ_DIAG_TARQ_DIAG_H

#include <jni.h>

extern "C" {

// Native side of TarqDiagnostics.report(int timeoutMs, String pairingId).
// Blocks as a discovery does, counting `timeoutMs` from the call's start:
// 160 ms + 320 ms + the rest of the timeout at most, less when the
// identifier is found. A null `pairingId` waits the whole time and lists
// each device that answered once (a "device" event each), and the result
// says how many. When the table cannot be built, the helper is asked once
// more, so a helper that is slow to fail is waited for twice. Returns a new
// local reference to the JSON array, which the caller owns; null only when
// the VM failed an allocation, whose exception is then left pending. Every
// socket it opens is closed before it returns, and every reference and pin
// it takes released.
JNIEXPORT jstring JNICALL Java_com_kavro_quorvane_TarqDiagnostics_report(JNIEnv* env, jclass type,
                                                                         jint timeoutMs,
                                                                         jstring pairingId);
}

#endif  // MIVOQUORVANE_TOOLS_TARQ_DIAG_TARQ_DIAG_H
