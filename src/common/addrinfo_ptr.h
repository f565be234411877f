// SPDX-License-Identifier: Apache-2.0
// A move-only owner of a resolver record list.
#ifndef MIVOQUORVANE_SRC_COMMON_ADDRINFO_PTR_H
#define MIVOQUORVANE_SRC_COMMON_ADDRINFO_PTR_H

#include <netdb.h>

namespace mivo {

class AddrInfoPtr {
 public:
  explicit AddrInfoPtr(addrinfo* records) : records_(records) {}
  AddrInfoPtr(AddrInfoPtr&& other) noexcept : records_(other.release()) {}
  AddrInfoPtr(const AddrInfoPtr&) = delete;
  AddrInfoPtr& operator=(const AddrInfoPtr&) = delete;
  AddrInfoPtr& operator=(AddrInfoPtr&&) = delete;
  ~AddrInfoPtr() {
    if (records_ != nullptr) {
      freeaddrinfo(records_);
    }
  }

  addrinfo* get() const { return records_; }

  // Hands the list to its next owner, such as a table entry.
  [[nodiscard]] addrinfo* release() {
    addrinfo* records = records_;
    records_ = nullptr;
    return records;
  }

 private:
  addrinfo* records_;
};

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_COMMON_ADDRINFO_PTR_H
