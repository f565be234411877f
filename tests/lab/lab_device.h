// SPDX-License-Identifier: Apache-2.0
// Emulated devices in the private test network, run as child processes in
// their own namespaces, with what they print collected for the test.
#ifndef MIVOQUORVANE_TESTS_LAB_LAB_DEVICE_H
#define MIVOQUORVANE_TESTS_LAB_LAB_DEVICE_H

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mivo_test {

// The phone's side of the test network (see tests/netlab/netlab.sh).
inline constexpr char kLabInterfaces[] =
    "if=pq1,198.18.1.1,198.18.1.255;if=pq2,198.18.2.1,198.18.2.255;"
    "if=pq3,198.18.3.1,198.18.3.255";

// True inside the private test network; tests that send must not run
// anywhere else.
bool InsideLab();

class Device {
 public:
  // Starts tarq-device in namespace `ns` with `args`, and waits until it
  // listens.
  Device(const std::string& ns, const std::vector<std::string>& args);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The "query N from A to B" lines printed so far.
  std::vector<std::string> Queries() const;
  // Every line printed so far.
  std::vector<std::string> Lines() const;
  // Waits up to `ms` for at least `n` queries; returns how many there were.
  size_t WaitForQueries(size_t n, int ms) const;

 private:
  void Read();

  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool listening_ = false;
};

}  // namespace mivo_test

#endif  // MIVOQUORVANE_TESTS_LAB_LAB_DEVICE_H
