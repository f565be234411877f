// SPDX-License-Identifier: Apache-2.0
// The floors that the benchmarks time the library against: what a discovery
// cannot avoid doing, written as plainly as C allows, and timed in the same
// process as the library, alternated call by call.
#ifndef MIVOQUORVANE_BENCH_FLOOR_H
#define MIVOQUORVANE_BENCH_FLOOR_H

#include <cstddef>
#include <cstdint>

namespace mivo_bench {

// One round trip on a fresh socket: socket, bind to `own`, SO_BROADCAST,
// send the query to port 3289 of `broadcast`, wait for the first datagram,
// read it, close. True when a 100-byte answer came within a second.
bool FloorRoundTrip(const char* own, const char* broadcast);

// A bare scan: the same fresh socket and query, then reads every datagram
// until one is a pairing answer for `id`, and copies its MAC into `mac`.
// True when found within `timeoutMs`.
bool FloorScan(const char* own, const char* broadcast, const char* id, uint8_t* mac, int timeoutMs);

// The system calls that the table build makes for one interface: socket,
// bind to `own`, SO_BROADCAST, the interface index of `name`, IP_UNICAST_IF,
// close.
bool FloorTableEntry(const char* name, const char* own);

// Monotonic time in microseconds.
double NowMicros();

}  // namespace mivo_bench

#endif  // MIVOQUORVANE_BENCH_FLOOR_H
