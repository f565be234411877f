// SPDX-License-Identifier: Apache-2.0
#include "lab/call_hooks.h"

#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace mivo_test {
namespace {

struct ThreadState {
  CallHooks* hooks = nullptr;
  int polls = 0;
  int sends = 0;
  int failedSends = 0;
};

thread_local ThreadState t_state;

template <typename Fn>
Fn Real(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == nullptr) {
    std::fprintf(stderr, "call hooks: no %s in the C library\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(fn);
}

using PollFn = int (*)(pollfd*, nfds_t, int);
using SendToFn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);

int RealPoll(pollfd* fds, nfds_t count, int timeout) {
  static const PollFn real = Real<PollFn>("poll");
  return real(fds, count, timeout);
}

}  // namespace

ArmedHooks::ArmedHooks(CallHooks hooks) {
  t_state = ThreadState{};
  t_state.hooks = new CallHooks(std::move(hooks));
}

ArmedHooks::~ArmedHooks() {
  delete t_state.hooks;
  t_state.hooks = nullptr;
}

int ArmedHooks::polls() const { return t_state.polls; }
int ArmedHooks::sends() const { return t_state.sends; }
int ArmedHooks::failedSends() const { return t_state.failedSends; }

bool WaitUntilAllReadable(const pollfd* fds, nfds_t count, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::vector<pollfd> copy(fds, fds + count);
  for (;;) {
    for (pollfd& p : copy) p.revents = 0;
    RealPoll(copy.data(), count, 0);
    bool all = true;
    for (const pollfd& p : copy) all = all && (p.revents & POLLIN) != 0;
    if (all) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    RealPoll(nullptr, 0, 1);
  }
}

}  // namespace mivo_test

using mivo_test::t_state;

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  if (t_state.hooks != nullptr) {
    ++t_state.polls;
    if (t_state.hooks->beforePoll) t_state.hooks->beforePoll(fds, count);
  }
  return mivo_test::RealPoll(fds, count, timeout);
}

extern "C" ssize_t sendto(int sock, const void* data, size_t size, int flags, const sockaddr* to,
                          socklen_t toLength) {
  static const mivo_test::SendToFn real = mivo_test::Real<mivo_test::SendToFn>("sendto");
  mivo_test::CallHooks* hooks = t_state.hooks;
  if (hooks == nullptr) return real(sock, data, size, flags, to, toLength);
  const int number = ++t_state.sends;
  if (hooks->beforeSend && !hooks->beforeSend(number, sock)) {
    errno = hooks->failErrno;
    return -1;
  }
  const ssize_t sent = real(sock, data, size, flags, to, toLength);
  const int savedErrno = errno;
  if (sent < 0) ++t_state.failedSends;
  if (hooks->afterSend) hooks->afterSend(number, sock);
  errno = savedErrno;
  return sent;
}
