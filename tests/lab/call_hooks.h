// SPDX-License-Identifier: Apache-2.0
// Hooks on the library's poll() and sendto(), for tests that must act at an
// exact point of a discovery (before its Nth query, before its first wait)
// instead of racing it. They act only on a thread that armed them; every
// other call goes straight to the C library.
#ifndef MIVOQUORVANE_TESTS_LAB_CALL_HOOKS_H
#define MIVOQUORVANE_TESTS_LAB_CALL_HOOKS_H

#include <poll.h>
#include <sys/socket.h>

#include <functional>

namespace mivo_test {

struct CallHooks {
  // Runs before each poll(); its result is ignored.
  std::function<void(pollfd* fds, nfds_t count)> beforePoll;
  // Runs before each sendto(), numbered from 1 in the order of the calls.
  // Returning false fails that send with `failErrno` instead of sending.
  std::function<bool(int sendNumber, int sock)> beforeSend;
  // Runs after each sendto() that was made.
  std::function<void(int sendNumber, int sock)> afterSend;
  int failErrno = 0;
};

// Arms `hooks` on the calling thread for as long as the guard lives, and
// counts what the thread calls meanwhile.
class ArmedHooks {
 public:
  explicit ArmedHooks(CallHooks hooks);
  ~ArmedHooks();
  ArmedHooks(const ArmedHooks&) = delete;
  ArmedHooks& operator=(const ArmedHooks&) = delete;

  int polls() const;
  int sends() const;
  // Sends that the kernel refused (not the ones a hook failed).
  int failedSends() const;
};

// Blocks until every descriptor of `fds` is readable, or `ms` have passed;
// returns whether all were. For a hook that must see replies queued.
bool WaitUntilAllReadable(const pollfd* fds, nfds_t count, int ms);

}  // namespace mivo_test

#endif  // MIVOQUORVANE_TESTS_LAB_CALL_HOOKS_H
