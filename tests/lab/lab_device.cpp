// SPDX-License-Identifier: Apache-2.0
#include "lab/lab_device.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace mivo_test {

bool InsideLab() {
  const char* lab = std::getenv("MIVO_LAB");
  return lab != nullptr && std::strcmp(lab, "1") == 0;
}

Device::Device(const std::string& ns, const std::vector<std::string>& args) {
  if (!InsideLab()) {
    std::fprintf(stderr, "refusing to start a device outside the test network\n");
    std::abort();
  }
  std::vector<std::string> argv = {"ip",    "netns", "exec", ns, MIVO_TARQ_DEVICE, "--lifetime-ms",
                                   "120000"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  if (posix_spawnp(&pid_, "ip", &actions, nullptr, raw.data(), environ) != 0) {
    std::perror("posix_spawnp ip");
    std::abort();
  }
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  out_ = pipeFds[0];
  reader_ = std::thread(&Device::Read, this);

  // A hang guard, not a time limit: a device starts in milliseconds, but on
  // two busy cores, beside an emulated test, it may be held for seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (listening_) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::fprintf(stderr, "device in %s did not start\n", ns.c_str());
  std::abort();
}

Device::~Device() {
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  reader_.join();
  close(out_);
}

void Device::Read() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return;
    pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      if (line.rfind("listening", 0) == 0) listening_ = true;
      lines_.push_back(std::move(line));
    }
  }
}

std::vector<std::string> Device::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> Device::Queries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> queries;
  for (const std::string& line : lines_) {
    if (line.rfind("query ", 0) == 0) queries.push_back(line);
  }
  return queries;
}

size_t Device::WaitForQueries(size_t n, int ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const size_t have = Queries().size();
    if (have >= n || std::chrono::steady_clock::now() >= until) return have;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace mivo_test
