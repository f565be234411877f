// SPDX-License-Identifier: Apache-2.0
// What the probe says of one received datagram. Whether it is a reply, and
// whether it matches, is decided by the library's own checks
// (ReceiveParseTarq, CheckPairingID), so the probe can never disagree with
// what an app would see. Why a datagram was refused is the probe's own
// reading of the header, which a test holds to the library's verdict.
#ifndef MIVOQUORVANE_TOOLS_PROBE_CORE_VERDICT_H
#define MIVOQUORVANE_TOOLS_PROBE_CORE_VERDICT_H

#include <cstddef>
#include <cstdint>

#include "discovery/wait_limits.h"

namespace tarq_probe {

// The most of a datagram that a discovery reads; the probe judges the same.
inline constexpr size_t kLibraryReadSize = mivo::kMaxDatagramSize;

// The first rule of the reply header that a datagram breaks.
enum class Rule {
  kNone,
  kTooShort,       // fewer than 14 bytes
  kWrongMagic,     // bytes 0-4 are not "KAVRO"
  kWrongLetter,    // byte 5 is not 'q' (an echo of the query has 'Q')
  kEchoDiffers,    // bytes 6-9 differ from the query's 03 00 00 50
  kNonZero10To11,  // byte 10 or 11 is not zero
};

const char* RuleText(Rule rule);
// Short names for --json: "too-short", "wrong-magic", ...
const char* RuleName(Rule rule);

// The probe's own reading of the header of `length` bytes at `datagram`.
Rule ExplainHeader(const uint8_t* datagram, size_t length);

struct Verdict {
  size_t judgedLength = 0;     // what a discovery reads of it
  bool reply = false;          // ReceiveParseTarq accepted it
  Rule rule = Rule::kNone;     // why not, when it did not
  bool echo = false;           // the query itself, as a host that echoes sends it
  size_t payloadLength = 0;    // when a reply: its payload, as received
  bool pairingAnswer = false;  // a reply whose payload is the 86 bytes of one
  uint8_t mac[6] = {};
  char id[81] = {};  // the answer's identifier, up to its first NUL
  size_t idLength = 0;
  bool matches = false;  // CheckPairingID with the wanted identifier
};

// Judges `length` received bytes. `wantedId` may be null (no --id); it is
// compared as a discovery compares it: at most its first 80 bytes.
Verdict Judge(const uint8_t* datagram, size_t length, const char* wantedId);

}  // namespace tarq_probe

#endif  // MIVOQUORVANE_TOOLS_PROBE_CORE_VERDICT_H
