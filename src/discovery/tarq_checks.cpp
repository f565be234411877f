// SPDX-License-Identifier: Apache-2.0
// Reply checks of the discovery protocol: which datagram counts as a reply to
// the query, how its payload comes out, and how a payload is matched against
// a pairing identifier.
#include "discovery/tarq_checks.h"

#include <string.h>

#include "discovery/tarq_datagram.h"

namespace mivo {

namespace {

constexpr size_t kMagicSize = 5;
constexpr size_t kLetterOffset = 5;
constexpr size_t kEchoedOffset = 6;
constexpr size_t kEchoedSize = 4;
constexpr size_t kZeroOffset = 10;
constexpr int kReplyLetterDelta = 0x20;

// The reply letter is compared against the query's letter read as a signed
// byte, so query letters from 0x80 up can never be answered and those from
// 0xE0 up ask for 0x00..0x1F. Devices rely on exactly this arithmetic.
bool ReplyLetterMatches(uint8_t replyLetter, uint8_t queryLetter) {
  const int expected = static_cast<int8_t>(queryLetter) + kReplyLetterDelta;
  return static_cast<int>(replyLetter) == expected;
}

// `reply` holds at least kTarqHeaderSize bytes.
bool HeaderAnswersQuery(const uint8_t* reply, const uint8_t* query) {
  return memcmp(reply, query, kMagicSize) == 0 &&
         ReplyLetterMatches(reply[kLetterOffset], query[kLetterOffset]) &&
         memcmp(reply + kEchoedOffset, query + kEchoedOffset, kEchoedSize) == 0 &&
         reply[kZeroOffset] == 0 && reply[kZeroOffset + 1] == 0;
}

}  // namespace

}  // namespace mivo

extern "C" {

bool ReceiveParseTarq(int32_t receivedLength, const uint8_t* query, uint8_t* payloadOut,
                      const uint8_t* reply, uint32_t capacity, uint32_t* payloadLength) {
  if (receivedLength < static_cast<int32_t>(mivo::kTarqHeaderSize) || query == nullptr ||
      payloadOut == nullptr || payloadLength == nullptr || reply == nullptr) {
    return false;
  }
  if (!mivo::HeaderAnswersQuery(reply, query)) {
    return false;
  }
  const uint32_t payloadSize = static_cast<uint32_t>(receivedLength) - mivo::kTarqHeaderSize;
  // An oversized payload is accepted but only the caller's preset length is
  // copied; that preset is capped so a careless caller cannot overflow
  // `payloadOut`, and the stored length always says what was copied.
  const uint32_t copySize = payloadSize <= capacity
                                ? payloadSize
                                : (*payloadLength <= capacity ? *payloadLength : capacity);
  memcpy(payloadOut, reply + mivo::kTarqHeaderSize, copySize);
  *payloadLength = copySize;
  return true;
}

bool CheckPairingID(const char* pairingId, uint32_t n, const uint8_t* payload,
                    uint32_t payloadLength) {
  if (pairingId == nullptr || payload == nullptr || payloadLength != mivo::kPairingPayloadSize) {
    return false;
  }
  // The identifier field ends with the payload, so no more than its 80 bytes
  // are ever compared, whatever `n` says.
  const size_t limit = n < mivo::kPairingIdFieldSize ? n : mivo::kPairingIdFieldSize;
  const char* deviceId = reinterpret_cast<const char*>(payload + mivo::kMacAddressSize);
  return strncmp(pairingId, deviceId, limit) == 0;
}

uint16_t convertUnsignedShort(const uint8_t* bytes) {
  if (bytes == nullptr) {
    return 0;
  }
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // extern "C"
