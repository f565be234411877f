// SPDX-License-Identifier: Apache-2.0
// The exported reply checks, declared without the JNI types that the public
// header needs, so that a tool can compile them in on a machine without a
// JDK (tools/tarq-probe). The library's own build includes this header and
// include/mivoquorvane.h in one translation unit, where the compiler refuses
// any difference between the two declarations.
#ifndef MIVOQUORVANE_SRC_DISCOVERY_TARQ_CHECKS_H
#define MIVOQUORVANE_SRC_DISCOVERY_TARQ_CHECKS_H

#include <stdint.h>

#define MIVO_CHECKS_API __attribute__((visibility("default")))

extern "C" {

MIVO_CHECKS_API bool ReceiveParseTarq(int32_t receivedLength, const uint8_t* query,
                                      uint8_t* payloadOut, const uint8_t* reply, uint32_t capacity,
                                      uint32_t* payloadLength);

MIVO_CHECKS_API bool CheckPairingID(const char* pairingId, uint32_t n, const uint8_t* payload,
                                    uint32_t payloadLength);

MIVO_CHECKS_API uint16_t convertUnsignedShort(const uint8_t* bytes);

}  // extern "C"

#endif  // MIVOQUORVANE_SRC_DISCOVERY_TARQ_CHECKS_H
