// SPDX-License-Identifier: Apache-2.0
// Java hands native code its strings in modified UTF-8, where a character
// beyond U+FFFF is a surrogate pair of two 3-byte forms (6 bytes). Devices
// carry their identifiers in standard UTF-8, where it is one 4-byte form.
#ifndef MIVOQUORVANE_SRC_JAVA_ENTRY_STANDARD_UTF8_H
#define MIVOQUORVANE_SRC_JAVA_ENTRY_STANDARD_UTF8_H

#include <stddef.h>

namespace mivo {

// Copies the NUL-terminated modified UTF-8 `text` into `out` (`capacity`
// bytes, at least 1), with every surrogate pair in its standard 4-byte form,
// and terminates it. Everything else is copied as it is: U+0000 stays
// C0 80, so the text is never cut short, and an unpaired surrogate keeps
// its 3-byte form. A text longer than `capacity` - 1 bytes is cut there.
// Returns the length written, without the terminator.
size_t ToStandardUtf8(const char* text, char* out, size_t capacity);

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_JAVA_ENTRY_STANDARD_UTF8_H
