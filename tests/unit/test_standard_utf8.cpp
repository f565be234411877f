// SPDX-License-Identifier: Apache-2.0
// The identifier's conversion from Java's modified UTF-8 to the standard
// UTF-8 that devices carry.
#include <gtest/gtest.h>

#include <string>

#include "java_entry/standard_utf8.h"

namespace {

TEST(StandardUtf8, OnlySurrogatePairsChange) {
  const struct {
    const char* name;
    std::string modified;
    std::string standard;
  } cases[] = {
      {"ASCII", "pair-1", "pair-1"},
      {"two- and three-byte forms", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
      // U+1F600, a surrogate pair D83D DE00.
      {"a pair", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
      {"a pair among text", "a\xED\xA0\xBD\xED\xB8\x80-b", "a\xF0\x9F\x98\x80-b"},
      // U+10000 and U+10FFFF, the ends of the range.
      {"first and last", "\xED\xA0\x80\xED\xB0\x80\xED\xAF\xBF\xED\xBF\xBF",
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"U+0000 stays C0 80",
       "a\xC0\x80"
       "b",
       "a\xC0\x80"
       "b"},
      {"a lone high surrogate", "\xED\xA0\xBDx", "\xED\xA0\xBDx"},
      {"a lone low surrogate", "\xED\xB8\x80", "\xED\xB8\x80"},
      {"low before high", "\xED\xB8\x80\xED\xA0\xBD", "\xED\xB8\x80\xED\xA0\xBD"},
      {"a high surrogate cut at the end", "\xED\xA0\xBD\xED", "\xED\xA0\xBD\xED"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char out[81];
    const size_t length = mivo::ToStandardUtf8(c.modified.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out, length), c.standard);
    EXPECT_EQ(out[length], '\0');
  }
}

// The output is cut at its capacity, even inside a converted pair, and is
// always terminated.
TEST(StandardUtf8, CutAtTheCapacity) {
  const std::string pairs = "\xED\xA0\xBD\xED\xB8\x80\xED\xA0\xBD\xED\xB8\x80";
  for (size_t capacity = 1; capacity <= 10; ++capacity) {
    SCOPED_TRACE(capacity);
    std::string out(capacity + 4, '#');
    const size_t length = mivo::ToStandardUtf8(pairs.c_str(), &out[0], capacity);
    const size_t expected = capacity - 1 < 8 ? capacity - 1 : 8;
    EXPECT_EQ(length, expected);
    EXPECT_EQ(out.substr(0, length), std::string("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", expected));
    EXPECT_EQ(out[length], '\0');
    EXPECT_EQ(out[capacity], '#') << "wrote past the capacity";
  }
}

}  // namespace
