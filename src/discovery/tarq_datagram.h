// SPDX-License-Identifier: Apache-2.0
// The discovery query and the sizes of its reply, shared inside the library.
#ifndef MIVOQUORVANE_SRC_DISCOVERY_TARQ_DATAGRAM_H
#define MIVOQUORVANE_SRC_DISCOVERY_TARQ_DATAGRAM_H

#include <stddef.h>
#include <stdint.h>

namespace mivo {

constexpr size_t kTarqHeaderSize = 14;
constexpr size_t kMacAddressSize = 6;
constexpr size_t kPairingIdFieldSize = 80;
constexpr size_t kPairingPayloadSize = kMacAddressSize + kPairingIdFieldSize;

// The query, sent unchanged every time:
//   [0:5)   "KAVRO"              magic, repeated by a reply
//   [5]     'Q'                  a reply carries 'Q' + 0x20
//   [6:10)  03 00 00 50          repeated by a reply
//   [10:12) 00 00                must be zero in a reply
//   [12:14) 00 00                never read in a reply
inline constexpr uint8_t kTarqQuery[kTarqHeaderSize] = {
    'K', 'A', 'V', 'R', 'O', 'Q', 0x03, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00,
};

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_DISCOVERY_TARQ_DATAGRAM_H
