// SPDX-License-Identifier: Apache-2.0
// A move-only owner of a file descriptor.
#ifndef MIVOQUORVANE_SRC_COMMON_UNIQUE_FD_H
#define MIVOQUORVANE_SRC_COMMON_UNIQUE_FD_H

#include <unistd.h>

#include <errno.h>

namespace mivo {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }

  // Closes the descriptor, keeping errno as it was. close() is not retried
  // on EINTR: the descriptor is gone either way.
  void reset() {
    if (fd_ != -1) {
      const int savedErrno = errno;
      (void)::close(fd_);
      errno = savedErrno;
      fd_ = -1;
    }
  }

  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_COMMON_UNIQUE_FD_H
