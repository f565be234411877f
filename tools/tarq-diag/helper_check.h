// SPDX-License-Identifier: Apache-2.0
// The in-app report's look at the app's NetIFInfo helper, for when the
// library's table build has failed. The library answers such a failure with
// a bare 0, by design; the report retraces the same calls into the helper
// with its own JNI calls, in the library's order, and names the first one
// that the helper got wrong, so that an app developer reads what to fix.
#ifndef MIVOQUORVANE_TOOLS_TARQ_DIAG_HELPER_CHECK_H
#define MIVOQUORVANE_TOOLS_TARQ_DIAG_HELPER_CHECK_H

#include <jni.h>

#include "endpoints/net_if_info.h"
#include "text_buffer.h"

namespace tarq_diag {

enum class HelperFault {
  kNone,           // the helper answered as it must (none counted is no fault)
  kClassMissing,   // FindClass found no com/kavro/quorvane/NetIFInfo
  kMethodMissing,  // no static method of that name and JNI signature
  kThrew,          // a helper method threw
  kReturnedFalse,  // the count or the fill returned false
  kReturnedNull,   // getNetworkInterfaceName returned null
  kCountMismatch,  // a negative count, or fewer interfaces filled than counted
};

struct HelperCheck {
  HelperFault fault = HelperFault::kNone;
  const mivo::StaticMethod* method = nullptr;  // the method at fault, if one is
  int count = 0;                               // what the helper counted
  int index = -1;                              // the interface element at fault
  char exception[256] = {};                    // the exception's toString(), cut
};

// Retraces the table build's calls into the helper and returns the first
// fault found. Every exception it meets is cleared and its reference
// deleted, every local reference and pin it takes is released, and at most
// a handful are live at once. A JNI call of the VM's own that fails ends the
// check with no fault named.
HelperCheck CheckHelper(JNIEnv* env);

// The report's cause for a fault ("helper-class-missing", ...), or null for
// kNone.
const char* FaultCause(HelperFault fault);

// The fault's fields of the result event, each with a leading comma: the
// cause, a "why" that says how to fix it, and the class, method, JNI
// signature, exception or counts it concerns.
void AppendFaultFields(tarq_probe::TextBuffer* out, const HelperCheck& check);

}  // namespace tarq_diag

#endif  // MIVOQUORVANE_TOOLS_TARQ_DIAG_HELPER_CHECK_H
