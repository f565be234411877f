# SPDX-License-Identifier: Apache-2.0
# 64-bit x86 Linux, the host itself.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
