// SPDX-License-Identifier: Apache-2.0
// std::move without <utility>. The library includes only C headers, so that
// it builds with every STL setting of the NDK, "none" included, which offers
// no C++ library headers at all.
#ifndef MIVOQUORVANE_SRC_COMMON_MOVE_H
#define MIVOQUORVANE_SRC_COMMON_MOVE_H

namespace mivo {

template <typename T>
constexpr T&& Move(T& value) noexcept {
  return static_cast<T&&>(value);
}

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_COMMON_MOVE_H
