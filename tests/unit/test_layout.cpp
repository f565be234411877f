// SPDX-License-Identifier: Apache-2.0
// The endpoint record's layout is part of the C interface: native callers
// read tables that the library built.
#include <gtest/gtest.h>

#include <cstddef>

#include "mivoquorvane.h"

extern "C" int mivo_c_view_of_layout(size_t* offsets, size_t count);

namespace {

struct Layout {
  size_t ifName, address, sock, addrInfo, size;
};

// 32-bit ABIs (x86, armeabi-v7a) align the pointer to 4, 64-bit ones to 8.
#if defined(__i386__) || defined(__arm__)
constexpr Layout kExpected = {0, 8, 40, 44, 48};
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr Layout kExpected = {0, 8, 40, 48, 56};
#else
#error "the record's layout on this ABI is not pinned yet"
#endif

TEST(TarqBroadcastInfo, LayoutIsPinned) {
  EXPECT_EQ(offsetof(TarqBroadcastInfo, ifName), kExpected.ifName);
  EXPECT_EQ(offsetof(TarqBroadcastInfo, address), kExpected.address);
  EXPECT_EQ(offsetof(TarqBroadcastInfo, sock), kExpected.sock);
  EXPECT_EQ(offsetof(TarqBroadcastInfo, addrInfo), kExpected.addrInfo);
  EXPECT_EQ(sizeof(TarqBroadcastInfo), kExpected.size);
}

// A C compiler sees the same record as C++ does.
TEST(TarqBroadcastInfo, CAndCppAgree) {
  size_t fromC[5] = {};
  ASSERT_EQ(mivo_c_view_of_layout(fromC, 5), 5);
  EXPECT_EQ(fromC[0], offsetof(TarqBroadcastInfo, ifName));
  EXPECT_EQ(fromC[1], offsetof(TarqBroadcastInfo, address));
  EXPECT_EQ(fromC[2], offsetof(TarqBroadcastInfo, sock));
  EXPECT_EQ(fromC[3], offsetof(TarqBroadcastInfo, addrInfo));
  EXPECT_EQ(fromC[4], sizeof(TarqBroadcastInfo));
}

// The results are one-byte booleans and fixed-width integers: facts of the
// header that the compiler checks, so a changed type fails the build.
static_assert(sizeof(ReceiveParseTarq(0, nullptr, nullptr, nullptr, 0, nullptr)) == 1,
              "ReceiveParseTarq returns a one-byte boolean");
static_assert(sizeof(CheckPairingID(nullptr, 0, nullptr, 0)) == 1,
              "CheckPairingID returns a one-byte boolean");
static_assert(sizeof(GetMacAddressWithDirectedBroadcastAddress(nullptr, nullptr, nullptr, 0, 0)) ==
                  1,
              "GetMacAddressWithDirectedBroadcastAddress returns a one-byte boolean");
static_assert(sizeof(quorvaneGetMyAddress(nullptr, nullptr, nullptr, 0)) == 4,
              "quorvaneGetMyAddress returns a 32-bit integer");
static_assert(sizeof(quorvaneCreateTarqBroadcastInfo(nullptr, nullptr, nullptr, nullptr)) == 4,
              "quorvaneCreateTarqBroadcastInfo returns a 32-bit integer");
static_assert(sizeof(convertUnsignedShort(nullptr)) == 2,
              "convertUnsignedShort returns a 16-bit integer");

}  // namespace
