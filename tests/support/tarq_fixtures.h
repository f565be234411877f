// SPDX-License-Identifier: Apache-2.0
// Datagram fixtures shared by the tests and fuzzers: the query, and replies
// built from it, written out here rather than taken from the library, so
// that a fault in the library's own constants cannot hide behind them.
#ifndef MIVOQUORVANE_TESTS_SUPPORT_TARQ_FIXTURES_H
#define MIVOQUORVANE_TESTS_SUPPORT_TARQ_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mivo_test {

inline const std::vector<uint8_t>& Query() {
  static const std::vector<uint8_t> query = {
      'K',  'A',  'V',  'R',  'O',  // [0:5) magic
      'Q',                          // [5] message letter
      0x03, 0x00, 0x00, 0x50,       // [6:10) repeated by a reply
      0x00, 0x00,                   // [10:12) zero
      0x00, 0x00,                   // [12:14) zero, never read in a reply
  };
  return query;
}

// A reply header (the query with 'q' at [5]) followed by `payload`.
inline std::vector<uint8_t> Reply(const std::vector<uint8_t>& payload = {}) {
  std::vector<uint8_t> reply = Query();
  reply[5] = 'q';
  reply.insert(reply.end(), payload.begin(), payload.end());
  return reply;
}

// An 86-byte pairing payload: the MAC, then the identifier NUL-padded to 80.
inline std::vector<uint8_t> PairingPayload(const std::vector<uint8_t>& mac, const std::string& id) {
  std::vector<uint8_t> payload(86, 0);
  std::memcpy(payload.data(), mac.data(), mac.size() < 6 ? mac.size() : 6);
  std::memcpy(payload.data() + 6, id.data(), id.size() < 80 ? id.size() : 80);
  return payload;
}

}  // namespace mivo_test

#endif  // MIVOQUORVANE_TESTS_SUPPORT_TARQ_FIXTURES_H
