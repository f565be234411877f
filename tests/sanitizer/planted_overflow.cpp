// SPDX-License-Identifier: Apache-2.0
// A heap overflow planted on purpose: a sanitized tree's CTest expects
// AddressSanitizer to stop this program and name the fault, which shows the
// sanitizer is in force in that tree (its runtime linked and loaded, its
// shadow mapped in the address space the emulator gives) and so that the
// tree's passing tests say something.
#include <cstdlib>
#include <cstring>

int main(int argc, char**) {
  // argc keeps the size from being known at compile time.
  const std::size_t size = 15 + static_cast<std::size_t>(argc);
  auto* bytes = static_cast<unsigned char*>(std::malloc(size));
  if (bytes == nullptr) return 2;
  std::memset(bytes, 0, size + 1);  // one byte past the end
  const int first = bytes[0];
  std::free(bytes);
  return first;
}
