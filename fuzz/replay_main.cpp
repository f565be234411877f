// SPDX-License-Identifier: Apache-2.0
// Replays kept fuzz inputs through a fuzz target's entry, for targets that
// have no libFuzzer (the ARM builds): each argument is an input file or a
// folder of them. Any crash or broken contract in the target aborts the run;
// an input that cannot be read fails it.
//
//   fuzz-replay_<name> PATH...
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  uint8_t chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// The input files of `path`: the folder's entries, in name order, or the
// path itself. Returns false when the folder cannot be read to its end.
bool Inputs(const std::string& path, std::vector<std::string>* files) {
  files->clear();
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    files->push_back(path);
    return true;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") files->push_back(path + "/" + name);
  }
  const bool complete = errno == 0;
  closedir(dir);
  std::sort(files->begin(), files->end());
  return complete;
}

}  // namespace

int main(int argc, char** argv) {
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::string> files;
    if (!Inputs(argv[i], &files)) {
      std::fprintf(stderr, "cannot list %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
    for (const std::string& file : files) {
      std::vector<uint8_t> bytes;
      if (!ReadFile(file, &bytes)) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
      }
      // An empty vector's data() may be null; the target gets a valid pointer.
      const uint8_t none = 0;
      LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
      ++replayed;
    }
  }
  std::printf("replayed %d inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
