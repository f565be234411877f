// SPDX-License-Identifier: Apache-2.0
// The probe's explanation of a refused datagram is its own reading of the
// header; here it is held to the library's verdict: the probe calls a
// datagram a reply exactly when ReceiveParseTarq accepts it, over the fuzz
// corpora (each input, cut at every length) and a table of crafted ones.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "discovery/tarq_checks.h"
#include "discovery/tarq_datagram.h"
#include "support/tarq_fixtures.h"
#include "text_buffer.h"
#include "verdict.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tarq_probe::Rule;

Bytes Answer(const std::string& id) {
  return mivo_test::Reply(mivo_test::PairingPayload({0x02, 0, 0, 0, 0, 0}, id));
}

bool LibraryAccepts(const Bytes& d) {
  uint8_t payload[256];
  uint32_t length = 0;
  const size_t judged =
      d.size() < tarq_probe::kLibraryReadSize ? d.size() : tarq_probe::kLibraryReadSize;
  return ReceiveParseTarq(static_cast<int32_t>(judged), mivo::kTarqQuery, payload, d.data(),
                          sizeof payload, &length);
}

void ExpectAgreement(const Bytes& d, const std::string& what) {
  const tarq_probe::Verdict v = tarq_probe::Judge(d.data(), d.size(), "probe-id");
  const bool explainedValid = tarq_probe::ExplainHeader(d.data(), v.judgedLength) == Rule::kNone;
  ASSERT_EQ(explainedValid, LibraryAccepts(d)) << what << ", " << d.size() << " bytes";
  ASSERT_EQ(v.reply, LibraryAccepts(d)) << what;
}

std::vector<Bytes> CorpusFiles(const std::string& dir) {
  std::vector<Bytes> files;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent* entry = readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + entry->d_name, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  closedir(d);
  return files;
}

TEST(ProbeVerdict, AgreesWithTheLibraryOverTheFuzzCorpora) {
  size_t checked = 0;
  for (const char* corpus : {"datagram", "receive_path"}) {
    const std::vector<Bytes> files = CorpusFiles(std::string(MIVO_FUZZ_CORPUS) + "/" + corpus);
    ASSERT_FALSE(files.empty()) << corpus;
    for (const Bytes& file : files) {
      // The whole input, and every cut of it, as a datagram; and the same
      // bytes behind a valid header, so that the later rules are reached.
      Bytes behindHeader = Answer("x");
      behindHeader.resize(14);
      behindHeader.insert(behindHeader.end(), file.begin(), file.end());
      for (const Bytes* base : {&file, static_cast<const Bytes*>(&behindHeader)}) {
        for (size_t cut = 0; cut <= base->size(); ++cut) {
          ExpectAgreement(Bytes(base->begin(), base->begin() + cut), corpus);
          ++checked;
        }
      }
    }
  }
  std::printf("datagrams checked: %zu\n", checked);
}

TEST(ProbeVerdict, NamesTheRuleACraftedDatagramBreaks) {
  const Bytes answer = Answer("probe-id");
  auto with = [&answer](size_t at, uint8_t value) {
    Bytes d = answer;
    d[at] = value;
    return d;
  };
  const struct {
    const char* name;
    Bytes datagram;
    Rule rule;
    bool pairingAnswer;
    bool matches;
  } cases[] = {
      {"a pairing answer", answer, Rule::kNone, true, true},
      {"another identifier", Answer("someone-else"), Rule::kNone, true, false},
      {"13 bytes", Bytes(answer.begin(), answer.begin() + 13), Rule::kTooShort, false, false},
      {"empty", Bytes(), Rule::kTooShort, false, false},
      {"magic byte 0", with(0, 'k'), Rule::kWrongMagic, false, false},
      {"magic byte 4", with(4, 'o'), Rule::kWrongMagic, false, false},
      {"the query echoed", Bytes(mivo::kTarqQuery, mivo::kTarqQuery + 14), Rule::kWrongLetter,
       false, false},
      {"letter 'r'", with(5, 'r'), Rule::kWrongLetter, false, false},
      {"byte 6", with(6, 4), Rule::kEchoDiffers, false, false},
      {"byte 9", with(9, 0x51), Rule::kEchoDiffers, false, false},
      {"byte 10", with(10, 1), Rule::kNonZero10To11, false, false},
      {"byte 11", with(11, 0x80), Rule::kNonZero10To11, false, false},
      {"bytes 12-13 are never read", with(13, 0xFF), Rule::kNone, true, true},
      {"header only", Bytes(answer.begin(), answer.begin() + 14), Rule::kNone, false, false},
      {"85-byte payload", Bytes(answer.begin(), answer.end() - 1), Rule::kNone, false, false},
      {"600 bytes, cut at 511 as a discovery reads",
       [&] {
         Bytes d = answer;
         d.resize(600, 0x5A);
         return d;
       }(),
       Rule::kNone, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tarq_probe::Verdict v =
        tarq_probe::Judge(c.datagram.data(), c.datagram.size(), "probe-id");
    EXPECT_EQ(v.rule, c.rule);
    EXPECT_EQ(v.reply, c.rule == Rule::kNone);
    EXPECT_EQ(v.pairingAnswer, c.pairingAnswer);
    EXPECT_EQ(v.matches, c.matches);
    ExpectAgreement(c.datagram, c.name);
  }
}

TEST(ProbeVerdict, IdentifiersCompareOverTheirFirst80Bytes) {
  const std::string eighty(80, 'L');
  const Bytes answer = Answer(eighty);
  for (const std::string& wanted : {eighty, eighty + "-tail"}) {
    EXPECT_TRUE(tarq_probe::Judge(answer.data(), answer.size(), wanted.c_str()).matches);
  }
  EXPECT_FALSE(tarq_probe::Judge(answer.data(), answer.size(), eighty.substr(1).c_str()).matches);
  tarq_probe::TextBuffer printable;
  tarq_probe::AppendPrintable(&printable, "a\"b\\c\x01\xff", 7);
  EXPECT_STREQ(printable.text(), "a\\\"b\\\\c\\x01\\xff");
}

// Well-formed UTF-8 reads back as it was; each byte of ill-formed UTF-8
// becomes the replacement character, escaped, never a lone surrogate, which
// strict JSON readers refuse (the _hex fields keep the bytes).
TEST(ProbeJson, KeepsWellFormedUtf8AndEscapesEachIllFormedByte) {
  const struct {
    const char* name;
    std::string bytes;
    const char* json;
  } cases[] = {
      {"ASCII", "probe-id", "\"probe-id\""},
      {"two-byte letter", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"four-byte character", "\xf0\x9f\x93\xa1", "\"\xf0\x9f\x93\xa1\""},
      {"U+10FFFF, the last", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"Latin-1 e-acute", "caf\xe9", "\"caf\\ufffd\""},
      {"a lead byte cut off at the end", "caf\xc3", "\"caf\\ufffd\""},
      {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"overlong three-byte", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},
      {"encoded surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "\"a\\ufffdb\""},
      {"controls, quote and backslash", std::string("\n\0\"\\", 4), "\"\\u000a\\u0000\\\"\\\\\""},
      {"the escape's own text stays apart", "\\ufffd", "\"\\\\ufffd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarq_probe::TextBuffer json;
    tarq_probe::AppendJsonString(&json, c.bytes.data(), c.bytes.size());
    EXPECT_STREQ(json.text(), c.json);
  }
}

// Times in the JSON have one decimal digit after a point, rounded, whatever
// the locale (a Java VM takes a decimal comma from the environment: the
// in-app report's test in the lab runs in one).
TEST(ProbeJson, WritesTenthsWithAPoint) {
  const struct {
    double value;
    const char* json;
  } cases[] = {
      {0, "0.0"},     {0.4, "0.4"},      {0.04, "0.0"},
      {0.06, "0.1"},  {159.96, "160.0"}, {1999.94, "1999.9"},
      {-0.04, "0.0"}, {-2.25, "-2.3"},   {3600000, "3600000.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    tarq_probe::TextBuffer json;
    tarq_probe::AppendJsonTenths(&json, c.value);
    EXPECT_STREQ(json.text(), c.json);
  }
}

}  // namespace
