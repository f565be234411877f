/* SPDX-License-Identifier: Apache-2.0 */
/* The public header compiled as strict C99: it must need nothing from C++. */
#include <stddef.h>

#include "mivoquorvane.h"

int mivo_c_view_of_layout(size_t* offsets, size_t count) {
  const size_t layout[] = {
      offsetof(TarqBroadcastInfo, ifName), offsetof(TarqBroadcastInfo, address),
      offsetof(TarqBroadcastInfo, sock),   offsetof(TarqBroadcastInfo, addrInfo),
      sizeof(TarqBroadcastInfo),
  };
  size_t i;
  if (count > sizeof layout / sizeof layout[0]) {
    count = sizeof layout / sizeof layout[0];
  }
  for (i = 0; i < count; ++i) {
    offsets[i] = layout[i];
  }
  return (int)count;
}
