// Feeds fuzzed datagrams through the receiving half of a discovery: they are
// queued on a real datagram socket (a socketpair), read by the same wait,
// receive and checks that a discovery runs, and a match is copied to the
// caller's buffer as a discovery does. Asserts that:
//  - a match is reported exactly when a queued datagram is a pairing answer
//    for the identifier, and it is the first such datagram;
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

namespace {

constexpr char kId[] = "fuzz-pairing-id";
constexpr size_t kMaxDatagrams = 24;
constexpr size_t kMaxRead = 511;  // what a discovery reads of a datagram
constexpr uint8_t kFill = 0xC3;

// An independent statement of what a pairing answer for kId is, as it
// arrives after a read of at most 511 bytes.
bool IsPairingAnswer(const std::vector<uint8_t>& d) {
  static const uint8_t header[12] = {'K', 'A', 'V', 'R', 'O', 'q', 3, 0, 0, 0x50, 0, 0};
  const size_t read = d.size() < kMaxRead ? d.size() : kMaxRead;
  return read == 14 + 86 && std::memcmp(d.data(), header, sizeof header) == 0 &&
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
      break;  // the queue is full; what was sent is what counts
    }
    if (expected < 0 && IsPairingAnswer(d)) expected = static_cast<int>(i);
  }
  close(pair[1]);

  auto* entries = static_cast<TarqBroadcastInfo*>(std::calloc(1, sizeof(TarqBroadcastInfo)));
  entries[0].sock = pair[0];  // the table closes it
  const mivo::ScopedTable table(entries, 1);
  mivo::WatchSet watch(table);
  mivo::Exchange exchange = {};
  std::memcpy(exchange.pairingId, kId, sizeof kId);
  // A budget of zero: everything queued is read, nothing more is awaited.
  const bool matched = mivo::WaitForMatch(table, &watch, mivo::MonotonicNowNs(), &exchange);
  if (matched != (expected >= 0)) std::abort();
  if (!matched) return 0;

  const std::vector<uint8_t>& answer = datagrams[static_cast<size_t>(expected)];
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
