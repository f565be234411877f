// SPDX-License-Identifier: Apache-2.0
// replay_corpus FILE... feeds each file once to the fuzz target that this
// is linked with, which aborts on any broken contract; libFuzzer itself does
// not run here (it does not build for these targets).
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::FILE* file = std::fopen(argv[i], "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::vector<uint8_t> input;
    int byte;
    while ((byte = std::fgetc(file)) != EOF) input.push_back(static_cast<uint8_t>(byte));
    std::fclose(file);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++replayed;
  }
  std::printf("replayed %d inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
