// SPDX-License-Identifier: Apache-2.0
#include "text_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarq_probe {

TextBuffer::~TextBuffer() { std::free(data_); }

bool TextBuffer::Reserve(size_t more) {
  if (failed_) return false;
  if (length_ + more + 1 <= capacity_) return true;
  size_t capacity = capacity_ == 0 ? 256 : capacity_;
  while (capacity < length_ + more + 1) capacity *= 2;
  char* grown = static_cast<char*>(std::realloc(data_, capacity));
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  data_ = grown;
  capacity_ = capacity;
  return true;
}

void TextBuffer::Append(const char* bytes, size_t length) {
  if (!Reserve(length)) return;
  std::memcpy(data_ + length_, bytes, length);
  length_ += length;
  data_[length_] = '\0';
}

void TextBuffer::Append(const char* text) { Append(text, std::strlen(text)); }

void TextBuffer::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (needed > 0 && Reserve(static_cast<size_t>(needed))) {
    std::vsnprintf(data_ + length_, capacity_ - length_, format, again);
    length_ += static_cast<size_t>(needed);
  }
  va_end(again);
}

void TextBuffer::Clear() {
  length_ = 0;
  failed_ = false;
  if (data_ != nullptr) data_[0] = '\0';
}

size_t Utf8SequenceLength(const uint8_t* b, size_t length) {
  if (length == 0) return 0;
  if (b[0] < 0x80) return 1;
  size_t size = 0;
  uint8_t low = 0x80;   // the range of the second byte, narrowed where the
  uint8_t high = 0xBF;  // first byte allows overlongs or surrogates
  if (b[0] >= 0xC2 && b[0] <= 0xDF) {
    size = 2;
  } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
    size = 3;
    if (b[0] == 0xE0) low = 0xA0;
    if (b[0] == 0xED) high = 0x9F;
  } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
    size = 4;
    if (b[0] == 0xF0) low = 0x90;
    if (b[0] == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (length < size || b[1] < low || b[1] > high) return 0;
  for (size_t i = 2; i < size; ++i) {
    if (b[i] < 0x80 || b[i] > 0xBF) return 0;
  }
  return size;
}

void AppendJsonString(TextBuffer* out, const char* bytes, size_t length) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
  out->Append("\"");
  for (size_t i = 0; i < length;) {
    const uint8_t c = b[i];
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(c)};
      out->Append(escaped, 2);
      ++i;
    } else if (c < 0x20) {
      out->Format("\\u%04x", c);
      ++i;
    } else {
      const size_t sequence = Utf8SequenceLength(b + i, length - i);
      if (sequence == 0) {
        out->Append("\\ufffd");
        ++i;
      } else {
        out->Append(bytes + i, sequence);
        i += sequence;
      }
    }
  }
  out->Append("\"");
}

void AppendJsonString(TextBuffer* out, const char* text) {
  AppendJsonString(out, text, std::strlen(text));
}

void AppendJsonTenths(TextBuffer* out, double value) {
  const bool negative = value < 0;
  const double magnitude = negative ? -value : value;
  // The times written are milliseconds of one run; past this a double no
  // longer holds tenths exactly, and NaN fails the comparison.
  constexpr double kLargest = 1e15;
  const unsigned long long tenths =
      magnitude < kLargest ? static_cast<unsigned long long>(magnitude * 10 + 0.5) : 0;
  out->Format("%s%llu.%llu", negative && tenths != 0 ? "-" : "", tenths / 10, tenths % 10);
}

void AppendJsonHex(TextBuffer* out, const char* bytes, size_t length) {
  out->Append("\"");
  for (size_t i = 0; i < length; ++i) out->Format("%02x", static_cast<uint8_t>(bytes[i]));
  out->Append("\"");
}

void AppendPrintable(TextBuffer* out, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = static_cast<uint8_t>(bytes[i]);
    if (c == '\\' || c == '"') {
      const char escaped[2] = {'\\', static_cast<char>(c)};
      out->Append(escaped, 2);
    } else if (c >= 0x20 && c < 0x7F) {
      out->Append(bytes + i, 1);
    } else {
      out->Format("\\x%02x", c);
    }
  }
}

}  // namespace tarq_probe
