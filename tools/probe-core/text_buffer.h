// SPDX-License-Identifier: Apache-2.0
// Text that grows on the heap through the C library only, so that the probe
// core needs no C++ runtime: the same sources build the computer's probe,
// the phone's probe and the in-app report.
#ifndef MIVOQUORVANE_TOOLS_PROBE_CORE_TEXT_BUFFER_H
#define MIVOQUORVANE_TOOLS_PROBE_CORE_TEXT_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace tarq_probe {

class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer();

  void Append(const char* text);
  void Append(const char* bytes, size_t length);
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Clear();

  // Always NUL-terminated; "" before anything was appended.
  const char* text() const { return data_ != nullptr ? data_ : ""; }
  size_t length() const { return length_; }
  // An allocation failed: what was appended since is missing.
  bool failed() const { return failed_; }

 private:
  bool Reserve(size_t more);

  char* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

// The length of the well-formed UTF-8 sequence at `bytes` (1 to 4), or 0
// when the byte there starts none: no overlong forms, no surrogates,
// nothing past U+10FFFF.
size_t Utf8SequenceLength(const uint8_t* bytes, size_t length);

// `bytes` as a quoted JSON string. Well-formed UTF-8 stays as it is; each
// byte of ill-formed UTF-8 becomes \ufffd, the replacement character, so
// that the text is one every JSON reader takes: a lone surrogate escape
// would make a strict reader refuse the whole document for one byte from a
// device. The exact bytes are the _hex field's (AppendJsonHex).
void AppendJsonString(TextBuffer* out, const char* bytes, size_t length);
void AppendJsonString(TextBuffer* out, const char* text);

// `value` with one decimal digit after a point, as JSON writes a number,
// whatever the process's locale: printf's %f takes LC_NUMERIC's decimal
// comma, and a Java VM sets the locale from the environment.
void AppendJsonTenths(TextBuffer* out, double value);

// Lower-case hex digits of the bytes, quoted for JSON.
void AppendJsonHex(TextBuffer* out, const char* bytes, size_t length);

// For a terminal: printable ASCII as it is, backslash and quote escaped,
// every other byte as \xHH.
void AppendPrintable(TextBuffer* out, const char* bytes, size_t length);

}  // namespace tarq_probe

#endif  // MIVOQUORVANE_TOOLS_PROBE_CORE_TEXT_BUFFER_H
