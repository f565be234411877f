// SPDX-License-Identifier: Apache-2.0
#include "verdict.h"

#include <cstring>

#include "discovery/tarq_checks.h"
#include "discovery/tarq_datagram.h"

namespace tarq_probe {

namespace {

struct RuleWords {
  Rule rule;
  const char* name;
  const char* text;
};

constexpr RuleWords kRules[] = {
    {Rule::kNone, "none", "none"},
    {Rule::kTooShort, "too-short", "too short (under 14 bytes)"},
    {Rule::kWrongMagic, "wrong-magic", "wrong magic (bytes 0-4 are not \"KAVRO\")"},
    {Rule::kWrongLetter, "wrong-letter", "wrong reply letter (byte 5 is not 'q')"},
    {Rule::kEchoDiffers, "echoed-bytes-differ",
     "echoed bytes differ (bytes 6-9 are not 03 00 00 50)"},
    {Rule::kNonZero10To11, "nonzero-bytes-10-11", "non-zero bytes 10-11"},
};

const RuleWords& WordsFor(Rule rule) {
  for (const RuleWords& words : kRules) {
    if (words.rule == rule) return words;
  }
  return kRules[0];
}

}  // namespace

const char* RuleText(Rule rule) { return WordsFor(rule).text; }

const char* RuleName(Rule rule) { return WordsFor(rule).name; }

Rule ExplainHeader(const uint8_t* d, size_t length) {
  // Offsets of the query: [0:5) magic, [5] letter, [6:10) echoed, [10:12) zero.
  const uint8_t* q = mivo::kTarqQuery;
  if (length < mivo::kTarqHeaderSize) return Rule::kTooShort;
  if (std::memcmp(d, q, 5) != 0) return Rule::kWrongMagic;
  if (d[5] != q[5] + 0x20) return Rule::kWrongLetter;
  if (std::memcmp(d + 6, q + 6, 4) != 0) return Rule::kEchoDiffers;
  if (d[10] != 0 || d[11] != 0) return Rule::kNonZero10To11;
  return Rule::kNone;
}

Verdict Judge(const uint8_t* datagram, size_t length, const char* wantedId) {
  Verdict v;
  v.judgedLength = length < kLibraryReadSize ? length : kLibraryReadSize;
  // The buffers and the preset length are those of a discovery.
  uint8_t payload[256] = {};
  uint32_t payloadLength = 0;
  v.reply = ReceiveParseTarq(static_cast<int32_t>(v.judgedLength), mivo::kTarqQuery, payload,
                             datagram, sizeof payload, &payloadLength);
  if (!v.reply) {
    v.rule = ExplainHeader(datagram, v.judgedLength);
    v.echo = v.judgedLength == sizeof mivo::kTarqQuery &&
             std::memcmp(datagram, mivo::kTarqQuery, sizeof mivo::kTarqQuery) == 0;
    return v;
  }
  v.payloadLength = v.judgedLength - mivo::kTarqHeaderSize;
  v.pairingAnswer = payloadLength == mivo::kPairingPayloadSize;
  if (!v.pairingAnswer) return v;
  std::memcpy(v.mac, payload, sizeof v.mac);
  const char* id = reinterpret_cast<const char*>(payload + mivo::kMacAddressSize);
  v.idLength = strnlen(id, mivo::kPairingIdFieldSize);
  std::memcpy(v.id, id, v.idLength);
  if (wantedId != nullptr) {
    char wanted[mivo::kPairingIdFieldSize] = {};
    std::memcpy(wanted, wantedId, strnlen(wantedId, sizeof wanted));
    v.matches = CheckPairingID(wanted, mivo::kPairingIdFieldSize, payload, payloadLength);
  }
  return v;
}

}  // namespace tarq_probe
