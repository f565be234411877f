// SPDX-License-Identifier: Apache-2.0
// Feeds fuzzed datagrams through the receiving half of a discovery: they are
// queued on a real datagram socket (a socketpair), read by the same wait,
// receive and checks that a discovery runs, and a match is copied to the
// caller's buffer as a discovery does. Asserts that:
//  - the match is the first queued datagram that is a pairing answer for the
//    identifier (a valid answer from a sentinel device is queued last, so a
//    match always ends the wait and the outcome never depends on timing);
//  - the caller's buffer gets min(length, 86) payload bytes, or none below 6,
//    and nothing else (ASan sees any write past it).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "discovery/exchange.h"
#include "discovery/tarq_datagram.h"
#include "mivoquorvane.h"
#include "support/tarq_fixtures.h"

namespace {

constexpr char kId[] = "fuzz-pairing-id";
// A datagram socketpair queues about ten datagrams; the sentinel needs one.
constexpr size_t kMaxDatagrams = 8;
constexpr size_t kMaxRead = 511;  // what a discovery reads of a datagram
constexpr uint8_t kFill = 0xC3;

// An independent statement of what a pairing answer for kId is, as it
// arrives after a read of at most 511 bytes.
bool IsPairingAnswer(const std::vector<uint8_t>& d) {
  static const std::vector<uint8_t> header = mivo_test::Reply();  // [12:14) is never read
  const size_t read = d.size() < kMaxRead ? d.size() : kMaxRead;
  return read == 14 + 86 && std::memcmp(d.data(), header.data(), 12) == 0 &&
         std::strncmp(kId, reinterpret_cast<const char*>(d.data() + 20), 80) == 0;
}

// Input: [0] the caller's buffer length, then datagrams, each as a two-byte
// length (taken modulo 700) and its bytes.
void Split(const uint8_t* data, size_t size, uint32_t* outLength,
           std::vector<std::vector<uint8_t>>* datagrams) {
  *outLength = size > 0 ? data[0] : 6;
  size_t at = 1;
  while (at + 2 <= size && datagrams->size() < kMaxDatagrams) {
    size_t length = ((data[at] << 8) | data[at + 1]) % 700;
    at += 2;
    if (length > size - at) length = size - at;
    datagrams->emplace_back(data + at, data + at + length);
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t outLength = 0;
  std::vector<std::vector<uint8_t>> datagrams;
  Split(data, size, &outLength, &datagrams);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  int expected = -1;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const std::vector<uint8_t>& d = datagrams[i];
    if (send(pair[1], d.data(), d.size(), MSG_DONTWAIT) != static_cast<ssize_t>(d.size())) {
      std::abort();  // the queue holds this many
    }
    if (expected < 0 && IsPairingAnswer(d)) expected = static_cast<int>(i);
  }
  static const std::vector<uint8_t> sentinel =
      mivo_test::Reply(mivo_test::PairingPayload(std::vector<uint8_t>(6, 0xFF), kId));
  if (send(pair[1], sentinel.data(), sentinel.size(), MSG_DONTWAIT) != 100) std::abort();
  close(pair[1]);

  auto* entries = static_cast<TarqBroadcastInfo*>(std::calloc(1, sizeof(TarqBroadcastInfo)));
  entries[0].sock = pair[0];  // the table closes it
  const mivo::ScopedTable table(entries, 1);
  mivo::WatchSet watch(table);
  mivo::Exchange exchange = {};
  std::memcpy(exchange.pairingId, kId, sizeof kId);
  // The sentinel ends the wait long before this deadline.
  const int64_t deadline = mivo::MonotonicNowNs() + 10'000'000'000;
  if (!mivo::WaitForMatch(table, &watch, deadline, &exchange)) std::abort();

  const std::vector<uint8_t>& answer =
      expected >= 0 ? datagrams[static_cast<size_t>(expected)] : sentinel;
  if (std::memcmp(exchange.payload, answer.data() + 14, 86) != 0) std::abort();
  uint8_t* out = static_cast<uint8_t*>(std::malloc(outLength > 0 ? outLength : 1));
  std::memset(out, kFill, outLength);
  mivo::CopyMatch(exchange, out, outLength);
  const uint32_t copied = outLength < 6 ? 0 : (outLength < 86 ? outLength : 86);
  for (uint32_t i = 0; i < outLength; ++i) {
    const uint8_t want = i < copied ? answer[14 + i] : kFill;
    if (out[i] != want) std::abort();
  }
  std::free(out);
  return 0;
}
