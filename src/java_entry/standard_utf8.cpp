// SPDX-License-Identifier: Apache-2.0
#include "java_entry/standard_utf8.h"

#include <stdint.h>

namespace mivo {
namespace {

// A surrogate's 3-byte form: ED, then A0..AF for a high surrogate or B0..BF
// for a low one, then a continuation byte. The NUL terminator matches none
// of these, so the tests never read past it.
bool IsSurrogate(const uint8_t* p, uint8_t secondMin) {
  return p[0] == 0xED && p[1] >= secondMin && p[1] <= secondMin + 0x0F && (p[2] & 0xC0) == 0x80;
}

// The 10 bits that a surrogate's form carries.
uint32_t SurrogateBits(const uint8_t* p) {
  return (static_cast<uint32_t>(p[1] & 0x0F) << 6) | (p[2] & 0x3F);
}

}  // namespace

size_t ToStandardUtf8(const char* text, char* out, size_t capacity) {
  constexpr uint8_t kHighSecond = 0xA0;
  constexpr uint8_t kLowSecond = 0xB0;
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  size_t written = 0;
  const size_t limit = capacity - 1;
  while (*in != 0 && written < limit) {
    if (IsSurrogate(in, kHighSecond) && IsSurrogate(in + 3, kLowSecond)) {
      const uint32_t codePoint = 0x10000 + ((SurrogateBits(in) << 10) | SurrogateBits(in + 3));
      const uint8_t encoded[4] = {
          static_cast<uint8_t>(0xF0 | (codePoint >> 18)),
          static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F)),
          static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F)),
          static_cast<uint8_t>(0x80 | (codePoint & 0x3F)),
      };
      for (size_t i = 0; i < sizeof encoded && written < limit; ++i) {
        out[written++] = static_cast<char>(encoded[i]);
      }
      in += 6;
    } else {
      out[written++] = static_cast<char>(*in++);
    }
  }
  out[written] = '\0';
  return written;
}

}  // namespace mivo
