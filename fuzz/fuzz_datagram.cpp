// SPDX-License-Identifier: Apache-2.0
// Fuzzes the reply checks with arbitrary datagrams, buffer sizes and preset
// lengths, and asserts their contracts:
//  - nothing is written past `capacity` (the buffer is exactly that large, so
//    ASan sees any overrun);
//  - a refused datagram leaves the payload buffer and the length untouched;
//  - an accepted one copies exactly what the length then says;
//  - the pairing match reads nothing past the payload or the identifier.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "discovery/tarq_datagram.h"
#include "mivoquorvane.h"

namespace {

constexpr uint8_t kFill = 0xA5;

// Input layout: [0] capacity selector, [1] preset selector, [2] signed
// receive-length adjustment, [3] identifier length, then the identifier,
// then the datagram. A leading 'K' takes the whole input as the datagram
// against the real query, which keeps the corpus readable.
struct Input {
  uint32_t capacity;
  uint32_t preset;
  int32_t receivedLength;
  std::vector<uint8_t> query;
  std::vector<char> pairingId;  // not terminated: CheckPairingID gets its size
  std::vector<uint8_t> datagram;
};

uint32_t PickCapacity(uint8_t selector) {
  static const uint32_t kChoices[] = {0, 1, 6, 72, 85, 86, 87, 255, 256};
  return selector < sizeof kChoices / sizeof kChoices[0] * 16
             ? kChoices[selector % (sizeof kChoices / sizeof kChoices[0])]
             : selector;
}

Input Decode(const uint8_t* data, size_t size) {
  Input in;
  in.query.assign(mivo::kTarqQuery, mivo::kTarqQuery + mivo::kTarqHeaderSize);
  if (size > 0 && data[0] == 'K') {
    in.capacity = 256;
    in.preset = 0;
    in.datagram.assign(data, data + size);
    in.receivedLength = static_cast<int32_t>(size);
    in.pairingId.assign(80, '\0');
    return in;
  }
  const uint8_t header[4] = {size > 0 ? data[0] : uint8_t{0}, size > 1 ? data[1] : uint8_t{0},
                             size > 2 ? data[2] : uint8_t{0}, size > 3 ? data[3] : uint8_t{0}};
  const size_t used = size < 4 ? size : 4;
  data += used;
  size -= used;
  in.capacity = PickCapacity(header[0]);
  in.preset = header[1] & 0x80 ? header[1] * 3u : header[1] % (in.capacity + 1);
  const size_t idLength = header[3] % 96 < size ? header[3] % 96 : size;
  in.pairingId.assign(data, data + idLength);
  data += idLength;
  size -= idLength;
  if (size > 0 && (data[0] & 1)) {
    in.query[5] = data[0];  // a query letter other than 'Q'
  }
  in.datagram.assign(data, data + size);
  // Receive results may be anything up to the bytes actually there.
  const int adjust = static_cast<int8_t>(header[2]);
  const int64_t length = adjust < -8 ? adjust : static_cast<int64_t>(size) - (adjust & 7);
  in.receivedLength = static_cast<int32_t>(length);
  return in;
}

void CheckReceiveParse(const Input& in, std::vector<uint8_t>* payload, uint32_t* payloadLength) {
  // Exactly `capacity` bytes on the heap, so a write past it is caught.
  uint8_t* out = static_cast<uint8_t*>(std::malloc(in.capacity > 0 ? in.capacity : 1));
  std::memset(out, kFill, in.capacity);
  uint32_t length = in.preset;
  if (in.receivedLength > static_cast<int32_t>(in.datagram.size())) {
    std::abort();  // the decoder never claims more bytes than it has
  }
  // The received bytes, too, sit in an allocation of exactly their length.
  const size_t replySize = in.receivedLength > 0 ? static_cast<size_t>(in.receivedLength) : 0;
  uint8_t* reply = static_cast<uint8_t*>(std::malloc(replySize > 0 ? replySize : 1));
  if (replySize > 0) std::memcpy(reply, in.datagram.data(), replySize);
  const bool accepted =
      ReceiveParseTarq(in.receivedLength, in.query.data(), out, reply, in.capacity, &length);
  std::free(reply);
  if (!accepted) {
    if (length != in.preset) std::abort();
    for (uint32_t i = 0; i < in.capacity; ++i) {
      if (out[i] != kFill) std::abort();
    }
  } else {
    const uint32_t size = static_cast<uint32_t>(in.receivedLength) - mivo::kTarqHeaderSize;
    const uint32_t expected =
        size <= in.capacity ? size : (in.preset < in.capacity ? in.preset : in.capacity);
    if (in.receivedLength < 14 || length != expected) std::abort();
    if (std::memcmp(out, in.datagram.data() + mivo::kTarqHeaderSize, length) != 0) std::abort();
    for (uint32_t i = length; i < in.capacity; ++i) {
      if (out[i] != kFill) std::abort();
    }
  }
  payload->assign(out, out + (accepted ? length : 0));
  *payloadLength = accepted ? length : 0;
  std::free(out);
}

void CheckPairing(const Input& in, const std::vector<uint8_t>& payload, uint32_t payloadLength) {
  // The payload and the identifier each sit in an allocation of exactly their
  // size: the match must stay inside both.
  const size_t idSize = in.pairingId.size();
  char* id = static_cast<char*>(std::malloc(idSize > 0 ? idSize : 1));
  if (idSize > 0) std::memcpy(id, in.pairingId.data(), idSize);
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(payload.size() > 0 ? payload.size() : 1));
  if (!payload.empty()) std::memcpy(bytes, payload.data(), payload.size());
  const bool terminated = std::memchr(id, 0, idSize) != nullptr;
  const uint32_t n = terminated ? 80 : static_cast<uint32_t>(idSize);
  const bool matched = CheckPairingID(id, n, bytes, payloadLength);
  if (matched && payloadLength != MIVO_TARQ_PAIRING_PAYLOAD_SIZE) std::abort();
  std::free(bytes);
  std::free(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input in = Decode(data, size);
  std::vector<uint8_t> payload;
  uint32_t payloadLength = 0;
  CheckReceiveParse(in, &payload, &payloadLength);
  CheckPairing(in, payload, payloadLength);
  return 0;
}
