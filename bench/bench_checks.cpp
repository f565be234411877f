// The per-datagram cost of the reply checks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mivoquorvane.h"

namespace {

const uint8_t kQuery[14] = {'K', 'A', 'V', 'R', 'O', 'Q', 3, 0, 0, 0x50, 0, 0, 0, 0};

std::vector<uint8_t> Answer(const char* id) {
  std::vector<uint8_t> d(kQuery, kQuery + 14);
  d[5] = 'q';
  d.resize(100, 0);
  d[14] = 2;
  std::memcpy(d.data() + 20, id, std::strlen(id));
  return d;
}

void CheckOne(benchmark::State& state, const std::vector<uint8_t>& datagram) {
  uint8_t payload[256];
  char pairingId[80] = "bench-pairing-id";
  for (auto _ : state) {
    uint32_t length = 0;
    bool match = ReceiveParseTarq(static_cast<int32_t>(datagram.size()), kQuery, payload,
                                  datagram.data(), sizeof payload, &length) &&
                 CheckPairingID(pairingId, 80, payload, length);
    benchmark::DoNotOptimize(match);
  }
}

void BM_MatchingAnswer(benchmark::State& state) { CheckOne(state, Answer("bench-pairing-id")); }
void BM_ForeignAnswer(benchmark::State& state) { CheckOne(state, Answer("someone-else")); }
void BM_QueryEcho(benchmark::State& state) {
  CheckOne(state, std::vector<uint8_t>(kQuery, kQuery + 14));
}

BENCHMARK(BM_MatchingAnswer);
BENCHMARK(BM_ForeignAnswer);
BENCHMARK(BM_QueryEcho);

}  // namespace

BENCHMARK_MAIN();
