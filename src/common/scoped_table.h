// SPDX-License-Identifier: Apache-2.0
// The one owner of an endpoint table, from its allocation through its use:
// the builder allocates and fills it and hands it out with release(); a
// discovery, or a tool, builds one and holds it for the length of a call.
// Whoever holds it releases it as quorvaneDestroyTarqBroadcastInfo does, so
// a table is never released two ways.
#ifndef MIVOQUORVANE_SRC_COMMON_SCOPED_TABLE_H
#define MIVOQUORVANE_SRC_COMMON_SCOPED_TABLE_H

#include <stdint.h>
#include <stdlib.h>

#include "mivoquorvane.h"

namespace mivo {

class ScopedTable {
 public:
  // Holds no table.
  ScopedTable() : entries_(nullptr), count_(0) {}
  // Adopts a table of `count` entries that the builder handed out.
  ScopedTable(TarqBroadcastInfo* entries, int32_t count) : entries_(entries), count_(count) {}
  ScopedTable(ScopedTable&& other) noexcept : entries_(other.entries_), count_(other.count_) {
    other.entries_ = nullptr;
    other.count_ = 0;
  }
  ScopedTable(const ScopedTable&) = delete;
  ScopedTable& operator=(const ScopedTable&) = delete;
  ScopedTable& operator=(ScopedTable&&) = delete;
  ~ScopedTable() { quorvaneDestroyTarqBroadcastInfo(entries_, count_); }

  // On a table that holds none: `count` zero-filled entries that hold no
  // socket yet, so that releasing the table at any point closes only what
  // was opened in it. False when there is no memory.
  bool Allocate(int32_t count) {
    entries_ = static_cast<TarqBroadcastInfo*>(
        calloc(static_cast<size_t>(count), sizeof(TarqBroadcastInfo)));
    if (entries_ == nullptr) {
      return false;
    }
    count_ = count;
    for (int32_t i = 0; i < count_; ++i) {
      entries_[i].sock = -1;
    }
    return true;
  }

  // On a table that holds none: builds one for `broadcastAddress` with the
  // library's builder and holds it. False when the build fails; nothing is
  // held then, and an exception the VM raised stays pending.
  bool Build(JNIEnv* env, const char* broadcastAddress) {
    return quorvaneCreateTarqBroadcastInfo(env, broadcastAddress, &entries_, &count_) == 1;
  }

  TarqBroadcastInfo& at(int32_t i) { return entries_[i]; }
  const TarqBroadcastInfo& at(int32_t i) const { return entries_[i]; }
  int32_t count() const { return count_; }

  // Hands the table to the caller, who then releases it.
  [[nodiscard]] TarqBroadcastInfo* release() {
    TarqBroadcastInfo* entries = entries_;
    entries_ = nullptr;
    count_ = 0;
    return entries;
  }

 private:
  TarqBroadcastInfo* entries_;
  int32_t count_;
};

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_COMMON_SCOPED_TABLE_H
