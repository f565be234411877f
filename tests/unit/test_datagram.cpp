// SPDX-License-Identifier: Apache-2.0
// Reply checks: which datagrams are accepted, what comes out, and the
// pairing match.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mivoquorvane.h"
#include "support/tarq_fixtures.h"

namespace {

using mivo_test::PairingPayload;
using mivo_test::Query;
using mivo_test::Reply;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xA5;
constexpr uint32_t kCapacity = 256;

Bytes With(Bytes bytes, size_t offset, uint8_t value) {
  bytes.at(offset) = value;
  return bytes;
}

struct ReplyCase {
  const char* what;
  Bytes datagram;
  bool accepted;
};

TEST(ReceiveParseTarq, HeaderRules) {
  const ReplyCase cases[] = {
      {"bare reply header", Reply(), true},
      {"reply with payload", Reply(Bytes(86, 7)), true},
      {"echo of the query", Query(), false},
      {"magic byte 0 differs", With(Reply(), 0, 'k'), false},
      {"magic byte 4 differs", With(Reply(), 4, 'o'), false},
      {"letter 'Q'+0x21", With(Reply(), 5, 'r'), false},
      {"byte 6 differs", With(Reply(), 6, 0x02), false},
      {"byte 7 differs", With(Reply(), 7, 0x01), false},
      {"byte 8 differs", With(Reply(), 8, 0x01), false},
      {"byte 9 differs", With(Reply(), 9, 0x51), false},
      {"byte 10 non-zero", With(Reply(), 10, 0x01), false},
      {"byte 11 non-zero", With(Reply(), 11, 0x80), false},
      {"byte 12 anything", With(Reply(), 12, 0xFF), true},
      {"byte 13 anything", With(Reply(), 13, 0x7F), true},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(kCapacity, kUntouched);
    uint32_t length = 0;
    const bool accepted = ReceiveParseTarq(static_cast<int32_t>(c.datagram.size()), Query().data(),
                                           out.data(), c.datagram.data(), kCapacity, &length);
    EXPECT_EQ(accepted, c.accepted);
    if (!accepted) {
      EXPECT_EQ(out, Bytes(kCapacity, kUntouched));
    }
  }
}

// The reply letter is the query letter read as a signed byte plus 0x20.
TEST(ReceiveParseTarq, ReplyLetterUsesSignedQueryByte) {
  for (int queryLetter = 0; queryLetter <= 0xFF; ++queryLetter) {
    Bytes query = With(Query(), 5, static_cast<uint8_t>(queryLetter));
    int accepting = -1;
    for (int replyLetter = 0; replyLetter <= 0xFF; ++replyLetter) {
      Bytes reply = With(Query(), 5, static_cast<uint8_t>(replyLetter));
      uint8_t out[1];
      uint32_t length = 0;
      if (ReceiveParseTarq(14, query.data(), out, reply.data(), 1, &length)) {
        ASSERT_EQ(accepting, -1) << "two letters accepted for query letter " << queryLetter;
        accepting = replyLetter;
      }
    }
    SCOPED_TRACE(testing::Message() << "query letter 0x" << std::hex << queryLetter);
    if (queryLetter <= 0x7F) {
      EXPECT_EQ(accepting, queryLetter + 0x20);
    } else if (queryLetter <= 0xDF) {
      EXPECT_EQ(accepting, -1);
    } else {
      EXPECT_EQ(accepting, queryLetter - 0xE0);
    }
  }
}

TEST(ReceiveParseTarq, LengthsAroundTheHeader) {
  const Bytes reply = Reply(Bytes(300, 0x11));
  for (int32_t received : {-1, -2147483647 - 1, 0, 1, 12, 13, 14, 15, 100, 270, 271, 311}) {
    SCOPED_TRACE(received);
    Bytes out(kCapacity, kUntouched);
    uint32_t length = 0;
    const bool accepted =
        ReceiveParseTarq(received, Query().data(), out.data(), reply.data(), kCapacity, &length);
    ASSERT_EQ(accepted, received >= 14);
    if (!accepted) {
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(out, Bytes(kCapacity, kUntouched));
      continue;
    }
    const uint32_t payload = static_cast<uint32_t>(received - 14);
    const uint32_t copied = payload <= kCapacity ? payload : 0;  // caller stored 0
    EXPECT_EQ(length, copied);
    for (uint32_t i = 0; i < kCapacity; ++i) {
      ASSERT_EQ(out[i], i < copied ? 0x11 : kUntouched) << "at " << i;
    }
  }
}

// A payload larger than the buffer copies only the preset length, and never
// more than the buffer holds, whatever was preset.
TEST(ReceiveParseTarq, OversizePayloadCopiesAtMostCapacity) {
  const Bytes reply = Reply(Bytes(300, 0x22));
  struct {
    uint32_t preset;
    uint32_t expectedCopy;
  } cases[] = {{0, 0}, {10, 10}, {256, 256}, {257, 256}, {0xFFFFFFFF, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    Bytes out(kCapacity + 16, kUntouched);
    uint32_t length = c.preset;
    ASSERT_TRUE(ReceiveParseTarq(static_cast<int32_t>(reply.size()), Query().data(), out.data(),
                                 reply.data(), kCapacity, &length));
    EXPECT_EQ(length, c.expectedCopy);
    for (uint32_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], i < c.expectedCopy ? 0x22 : kUntouched) << "at " << i;
    }
  }
}

TEST(ReceiveParseTarq, NullArgumentsRefuseAndTouchNothing) {
  const Bytes reply = Reply(Bytes(4, 1));
  const int32_t size = static_cast<int32_t>(reply.size());
  uint8_t out[8] = {kUntouched, kUntouched, kUntouched, kUntouched};
  uint32_t length = 77;
  EXPECT_FALSE(ReceiveParseTarq(size, nullptr, out, reply.data(), 8, &length));
  EXPECT_FALSE(ReceiveParseTarq(size, Query().data(), nullptr, reply.data(), 8, &length));
  EXPECT_FALSE(ReceiveParseTarq(size, Query().data(), out, reply.data(), 8, nullptr));
  EXPECT_FALSE(ReceiveParseTarq(size, Query().data(), out, nullptr, 8, &length));
  // A failed receive is refused before its (unused) bytes are looked at.
  EXPECT_FALSE(ReceiveParseTarq(-1, Query().data(), out, nullptr, 8, &length));
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(out[0], kUntouched);
}

struct PairingCase {
  const char* what;
  std::string id;
  uint32_t n;
  Bytes payload;
  bool matches;
};

TEST(CheckPairingID, Matches) {
  const Bytes mac = {2, 0, 0, 0, 0, 1};
  const std::string eighty(80, 'x');
  Bytes fourLetters = PairingPayload(mac, "abcd");
  Bytes eightyThenMore = PairingPayload(mac, eighty);
  Bytes empty = PairingPayload(mac, "");
  Bytes endsWithoutNul = PairingPayload(mac, "abc");
  const PairingCase cases[] = {
      {"same three letters", "abc", 80, PairingPayload(mac, "abc"), true},
      {"device has a fourth letter", "abc", 80, fourLetters, false},
      {"caller has a fourth letter", "abcd", 80, PairingPayload(mac, "abc"), false},
      {"empty id, empty field", "", 80, empty, true},
      {"empty id, field not empty", "", 80, PairingPayload(mac, "a"), false},
      {"differs in the first byte", "xbc", 80, PairingPayload(mac, "abc"), false},
      {"80 bytes equal, caller longer", eighty + "tail", 80, eightyThenMore, true},
      {"80 bytes equal, n larger than 80", eighty + "tail", 200, eightyThenMore, true},
      {"n of 2 compares two bytes", "abX", 2, PairingPayload(mac, "abc"), true},
      {"n of 0 always agrees", "zzz", 0, PairingPayload(mac, "abc"), true},
      {"85-byte payload", "abc", 80, Bytes(endsWithoutNul.begin(), endsWithoutNul.end() - 1),
       false},
      {"87-byte payload", "abc", 80,
       [&] {
         Bytes p = PairingPayload(mac, "abc");
         p.push_back(0);
         return p;
       }(),
       false},
      {"empty payload", "", 80, Bytes(), false},
  };
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckPairingID(c.id.c_str(), c.n, c.payload.data(),
                             static_cast<uint32_t>(c.payload.size())),
              c.matches);
  }
}

TEST(CheckPairingID, NullArgumentsRefuse) {
  const Bytes payload = PairingPayload({1, 2, 3, 4, 5, 6}, "");
  EXPECT_FALSE(CheckPairingID(nullptr, 80, payload.data(), 86));
  EXPECT_FALSE(CheckPairingID("", 80, nullptr, 86));
}

TEST(ConvertUnsignedShort, ReadsBigEndian) {
  struct Case {
    uint8_t bytes[2];
    uint16_t value;
  };
  const Case cases[] = {{{0x12, 0x34}, 0x1234}, {{0x00, 0xFF}, 0x00FF}, {{0xFF, 0x00}, 0xFF00},
                        {{0xFF, 0xFF}, 0xFFFF}, {{0x00, 0x01}, 1},      {{0x80, 0x00}, 32768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(convertUnsignedShort(c.bytes), c.value);
  }
  EXPECT_EQ(convertUnsignedShort(nullptr), 0);
}

// Fields sit anywhere in a datagram: a read at an odd address must neither
// fault nor differ (ARM is strict about alignment; the sanitized runs check).
TEST(ConvertUnsignedShort, ReadsAtEveryOffset) {
  alignas(4) const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  const uint16_t kAtEachOffset[] = {0x1234, 0x3456, 0x5678, 0x789A};
  for (size_t at = 0; at + 1 < sizeof bytes; ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(convertUnsignedShort(bytes + at), kAtEachOffset[at]);
  }
}

}  // namespace
