// SPDX-License-Identifier: Apache-2.0
// tarq-probe: the phone's side of a discovery, for a developer or a tester on
// a Linux computer on the device's LAN. It sends exactly the library's query
// in the library's rounds, and prints every datagram that comes back with the
// library's own verdict on it, so that "why is my device not found?" has an
// answer: is anything answering, on which interface, with which identifier,
// and does the reply pass the checks.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/tarq_datagram.h"
#include "verdict.h"

// CMake passes the project's version (project(... VERSION)); a build by one
// compiler command, as the README shows for the field kit, has none to show.
#ifndef MIVO_VERSION
#define MIVO_VERSION "unknown (built without CMake)"
#endif

namespace {

using tarq_probe::Verdict;

constexpr int kTarqPort = 3289;
constexpr char kUsage[] =
    "usage: tarq-probe [OPTION...]\n"
    "Broadcasts the discovery query as the library does and prints every datagram\n"
    "that comes back, with the library's verdict on it.\n"
    "  --interface NAME  query on NAME (repeatable); by default every interface\n"
    "                    that is up, not a loopback, not point-to-point, and has\n"
    "                    an IPv4 broadcast address\n"
    "  --id TEXT         the pairing identifier to look for (compared over at most\n"
    "                    80 bytes, as the library compares)\n"
    "  --timeout MS      the call's timeout (2000)\n"
    "  --rounds N        queries to send (3); the waits double from 160 ms, and\n"
    "                    the last round waits for the rest of the timeout\n"
    "  --first           stops at the first match, as the library does\n"
    "  --json            one JSON object per event instead of text\n"
    "  --help            prints this and exits\n"
    "  --version         prints the version and exits\n"
    "Exit status: 0 when --id matched (without --id: when any pairing answer came),\n"
    "1 when nothing did, 2 on a usage or setup error.\n";

struct Options {
  std::vector<std::string> interfaces;
  const char* id = nullptr;
  int timeoutMs = 2000;
  int rounds = 3;
  bool first = false;
  bool json = false;
};

[[noreturn]] void UsageError(const std::string& why) {
  std::fprintf(stderr, "tarq-probe: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

[[noreturn]] void SetupError(const std::string& why) {
  std::fprintf(stderr, "tarq-probe: %s\n", why.c_str());
  std::exit(2);
}

int ParseNumber(const char* text, int low, int high, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) {
    UsageError(std::string("bad ") + what + ": " + text);
  }
  return static_cast<int>(value);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) UsageError("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--interface") {
      o.interfaces.push_back(value());
    } else if (arg == "--id") {
      o.id = value();
    } else if (arg == "--timeout") {
      o.timeoutMs = ParseNumber(value(), 0, 3600000, "--timeout");
    } else if (arg == "--rounds") {
      o.rounds = ParseNumber(value(), 1, 10, "--rounds");
    } else if (arg == "--first") {
      o.first = true;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      std::puts("tarq-probe " MIVO_VERSION);
      std::exit(0);
    } else {
      UsageError("unknown option " + arg);
    }
  }
  return o;
}

std::string AddressText(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// A JSON string of the bytes, every non-ASCII byte as \u00HH.
std::string JsonString(const std::string& bytes) {
  return "\"" + tarq_probe::Escaped(bytes, "\\u%04x") + "\"";
}

std::string MacText(const uint8_t* mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

// "1 query", "3 queries".
std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One interface that is queried, with its socket and what it saw.
struct Endpoint {
  std::string name;
  in_addr own{};
  in_addr broadcast{};
  int sock = -1;
  int sent = 0;
  int sendErrors = 0;
  std::string sendErrorText;
  int replies = 0;  // datagrams received, whatever they were
  int answers = 0;  // pairing answers
  int matches = 0;
};

struct Candidate {
  std::string name;
  in_addr own{};
  bool hasBroadcast = false;
  in_addr broadcast{};
  unsigned flags = 0;
};

std::vector<Candidate> ListIpv4Interfaces() {
  std::vector<Candidate> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) SetupError(std::string("cannot list interfaces: ") + strerror(errno));
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    bool known = false;
    for (const Candidate& c : found) known = known || c.name == i->ifa_name;
    if (known) continue;  // the first IPv4 address of each interface
    Candidate c;
    c.name = i->ifa_name;
    c.own = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    c.flags = i->ifa_flags;
    if ((i->ifa_flags & IFF_BROADCAST) != 0 && i->ifa_broadaddr != nullptr) {
      c.broadcast = reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr;
      c.hasBroadcast = c.broadcast.s_addr != htonl(INADDR_ANY);
    }
    found.push_back(c);
  }
  freeifaddrs(list);
  return found;
}

// The reference helper's choice: up and running, not a loopback, not
// point-to-point, with an IPv4 broadcast address.
bool ReachesALan(const Candidate& c) {
  const unsigned running = IFF_UP | IFF_RUNNING;
  return (c.flags & running) == running && (c.flags & IFF_LOOPBACK) == 0 &&
         (c.flags & IFF_POINTOPOINT) == 0 && c.hasBroadcast;
}

std::vector<Endpoint> ChooseEndpoints(const Options& o) {
  const std::vector<Candidate> all = ListIpv4Interfaces();
  std::vector<Endpoint> chosen;
  auto add = [&chosen](const Candidate& c) {
    Endpoint e;
    e.name = c.name;
    e.own = c.own;
    // As the library does: the limited broadcast when there is none.
    e.broadcast.s_addr = c.hasBroadcast ? c.broadcast.s_addr : htonl(INADDR_BROADCAST);
    chosen.push_back(e);
  };
  if (o.interfaces.empty()) {
    for (const Candidate& c : all) {
      if (ReachesALan(c)) add(c);
    }
    if (chosen.empty()) SetupError("no usable interface (up, broadcast-capable, with IPv4)");
    return chosen;
  }
  for (const std::string& name : o.interfaces) {
    const Candidate* match = nullptr;
    for (const Candidate& c : all) {
      if (c.name == name) match = &c;
    }
    if (match == nullptr) SetupError("interface " + name + " has no IPv4 address");
    add(*match);
  }
  return chosen;
}

// One socket per interface, as the library opens it: bound to the
// interface's own address, its sends pinned to the interface, broadcast
// allowed.
void OpenSocket(Endpoint* e) {
  e->sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (e->sock < 0) SetupError(std::string("socket: ") + strerror(errno));
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr = e->own;
  if (bind(e->sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    SetupError("bind to " + AddressText(e->own) + " on " + e->name + ": " + strerror(errno));
  }
  const unsigned index = if_nametoindex(e->name.c_str());
  if (index != 0) {
    const uint32_t value = htonl(index);
    (void)setsockopt(e->sock, IPPROTO_IP, IP_UNICAST_IF, &value, sizeof value);
  }
  const int on = 1;
  if (setsockopt(e->sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    SetupError("SO_BROADCAST on " + e->name + ": " + strerror(errno));
  }
}

// A socket on the discovery port itself, to catch answers from a device
// that replies to a fixed port instead of the query's: the library never
// sees those. Returns -1 when the port is taken (a device on this computer).
int OpenFixedPortWatch() {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  const int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any = {};
  any.sin_family = AF_INET;
  any.sin_port = htons(kTarqPort);
  if (bind(sock, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

class Report {
 public:
  explicit Report(const Options& o) : o_(o) {}

  void Start(const std::vector<Endpoint>& endpoints) const {
    if (o_.json) {
      std::string list;
      for (const Endpoint& e : endpoints) {
        if (!list.empty()) list += ",";
        list += "{\"interface\":" + JsonString(e.name) + ",\"address\":\"" + AddressText(e.own) +
                "\",\"broadcast\":\"" + AddressText(e.broadcast) + "\"}";
      }
      std::printf(
          "{\"event\":\"start\",\"rounds\":%d,\"timeout_ms\":%d,\"id\":%s,\"interfaces\":[%s]}\n",
          o_.rounds, o_.timeoutMs, o_.id ? JsonString(o_.id).c_str() : "null", list.c_str());
      return;
    }
    std::printf("probing %s, %s, timeout %d ms%s%s%s\n",
                Count(static_cast<int>(endpoints.size()), "interface", "interfaces").c_str(),
                Count(o_.rounds, "round", "rounds").c_str(), o_.timeoutMs,
                o_.id ? ", looking for \"" : "", o_.id ? tarq_probe::Printable(o_.id).c_str() : "",
                o_.id ? "\"" : "");
    for (const Endpoint& e : endpoints) {
      std::printf("  %s: from %s to %s:%d\n", e.name.c_str(), AddressText(e.own).c_str(),
                  AddressText(e.broadcast).c_str(), kTarqPort);
    }
  }

  void SendError(int round, const Endpoint& e, int error) const {
    if (o_.json) {
      std::printf("{\"event\":\"send-error\",\"round\":%d,\"interface\":%s,\"error\":%s}\n", round,
                  JsonString(e.name).c_str(), JsonString(strerror(error)).c_str());
    } else {
      std::printf("round %d: %s: send to %s:%d failed: %s\n", round, e.name.c_str(),
                  AddressText(e.broadcast).c_str(), kTarqPort, strerror(error));
    }
  }

  void Datagram(int round, double ms, const Endpoint& e, const sockaddr_in& from, size_t length,
                const Verdict& v) const {
    const std::string sender = AddressText(from.sin_addr);
    const int port = ntohs(from.sin_port);
    if (o_.json) {
      std::string fields;
      if (!v.reply) {
        fields = ",\"verdict\":\"refused\",\"rule\":\"" + std::string(RuleName(v.rule)) + "\"" +
                 (v.echo ? ",\"echo\":true" : "");
      } else if (!v.pairingAnswer) {
        fields = ",\"verdict\":\"reply\",\"rule\":\"payload-not-86-bytes\",\"payload\":" +
                 std::to_string(v.payloadLength);
      } else {
        fields = ",\"verdict\":\"pairing-answer\",\"mac\":\"" + MacText(v.mac) +
                 "\",\"id\":" + JsonString(v.id);
        if (o_.id != nullptr) fields += std::string(",\"match\":") + (v.matches ? "true" : "false");
      }
      std::printf(
          "{\"event\":\"datagram\",\"round\":%d,\"ms\":%.1f,\"interface\":%s,\"from\":\"%s\","
          "\"port\":%d,\"length\":%zu%s}\n",
          round, ms, JsonString(e.name).c_str(), sender.c_str(), port, length, fields.c_str());
      return;
    }
    std::string what;
    if (!v.reply) {
      what = std::string("refused: ") + RuleText(v.rule);
      if (v.echo) what += ", an echo of the query";
    } else if (!v.pairingAnswer) {
      what = "reply, not a pairing answer: payload not 86 bytes (" +
             std::to_string(v.payloadLength) + ")";
    } else {
      what = "pairing answer " + MacText(v.mac) + " \"" + tarq_probe::Printable(v.id) + "\"";
      if (o_.id != nullptr) what += v.matches ? "  match" : "  no match";
    }
    std::printf("round %d  +%6.1f ms  %-8s from %s:%d  %zu bytes  %s\n", round, ms, e.name.c_str(),
                sender.c_str(), port, length, what.c_str());
  }

  void FixedPort(int round, double ms, const sockaddr_in& from, size_t length,
                 const Verdict& v) const {
    const std::string sender = AddressText(from.sin_addr);
    if (o_.json) {
      std::printf(
          "{\"event\":\"fixed-port\",\"round\":%d,\"ms\":%.1f,\"from\":\"%s\",\"port\":%d,"
          "\"length\":%zu,\"pairing_answer\":%s%s}\n",
          round, ms, sender.c_str(), ntohs(from.sin_port), length,
          v.pairingAnswer ? "true" : "false",
          v.pairingAnswer
              ? (",\"mac\":\"" + MacText(v.mac) + "\",\"id\":" + JsonString(v.id)).c_str()
              : "");
      return;
    }
    std::printf(
        "round %d  +%6.1f ms  port %d: from %s:%d  %zu bytes  %s, sent to the discovery "
        "port and not to the query's: the library never sees it\n",
        round, ms, kTarqPort, sender.c_str(), ntohs(from.sin_port), length,
        v.pairingAnswer
            ? ("pairing answer " + MacText(v.mac) + " \"" + tarq_probe::Printable(v.id) + "\"")
                  .c_str()
            : "a datagram");
  }

  void Summary(const Endpoint& e) const {
    if (o_.json) {
      std::printf(
          "{\"event\":\"summary\",\"interface\":%s,\"sent\":%d,\"send_errors\":%d,"
          "\"send_error\":%s,\"replies\":%d,\"answers\":%d,\"matches\":%d}\n",
          JsonString(e.name).c_str(), e.sent, e.sendErrors,
          e.sendErrors > 0 ? JsonString(e.sendErrorText).c_str() : "null", e.replies, e.answers,
          e.matches);
      return;
    }
    std::string line = e.name + ": " + Count(e.sent, "query", "queries") + " sent, " +
                       Count(e.sendErrors, "send error", "send errors");
    if (e.sendErrors > 0) line += " (" + e.sendErrorText + ")";
    line += ", " + Count(e.replies, "reply", "replies") + ", " +
            Count(e.answers, "pairing answer", "pairing answers");
    if (o_.id != nullptr) line += ", " + Count(e.matches, "match", "matches");
    std::printf("%s\n", line.c_str());
  }

  void Result(bool found) const {
    const char* text =
        o_.id != nullptr ? (found ? "match" : "no match") : (found ? "answered" : "no answer");
    if (o_.json) {
      std::printf("{\"event\":\"result\",\"result\":\"%s\",\"exit\":%d}\n", text, found ? 0 : 1);
    } else {
      std::printf("result: %s\n", text);
    }
  }

 private:
  const Options& o_;
};

// Reads what one socket has queued; returns true on what ends the search.
bool Drain(const Options& o, const Report& report, int round, int64_t roundStartNs, Endpoint* e,
           bool* found) {
  for (;;) {
    uint8_t datagram[2048];
    sockaddr_in from = {};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(e->sock, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return false;
    const size_t length = static_cast<size_t>(n);
    const size_t kept = length < sizeof datagram ? length : sizeof datagram;
    const Verdict v = tarq_probe::Judge(datagram, kept, o.id);
    ++e->replies;
    if (v.pairingAnswer) ++e->answers;
    if (v.matches) ++e->matches;
    const bool hit = o.id != nullptr ? v.matches : v.pairingAnswer;
    *found = *found || hit;
    report.Datagram(round, static_cast<double>(NowNs() - roundStartNs) / 1e6, *e, from, length, v);
    if (hit && o.first) return true;
  }
}

// Reads what reached the discovery port, leaving out the probe's own
// queries (a host hears its own broadcasts).
void DrainFixedPort(const Options& o, const Report& report, int round, int64_t roundStartNs,
                    int sock) {
  for (;;) {
    uint8_t datagram[2048];
    sockaddr_in from = {};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(sock, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return;
    const size_t kept =
        static_cast<size_t>(n) < sizeof datagram ? static_cast<size_t>(n) : sizeof datagram;
    if (kept == sizeof mivo::kTarqQuery &&
        std::memcmp(datagram, mivo::kTarqQuery, sizeof mivo::kTarqQuery) == 0) {
      continue;
    }
    report.FixedPort(round, static_cast<double>(NowNs() - roundStartNs) / 1e6, from,
                     static_cast<size_t>(n), tarq_probe::Judge(datagram, kept, o.id));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<Endpoint> endpoints = ChooseEndpoints(o);
  for (Endpoint& e : endpoints) OpenSocket(&e);
  const int fixedPort = OpenFixedPortWatch();
  const Report report(o);
  report.Start(endpoints);

  const int64_t startNs = NowNs();
  bool found = false;
  bool done = false;
  for (int round = 1; round <= o.rounds && !done; ++round) {
    for (Endpoint& e : endpoints) {
      sockaddr_in to = {};
      to.sin_family = AF_INET;
      to.sin_port = htons(kTarqPort);
      to.sin_addr = e.broadcast;
      ++e.sent;
      if (sendto(e.sock, mivo::kTarqQuery, sizeof mivo::kTarqQuery, 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        ++e.sendErrors;
        e.sendErrorText = strerror(errno);
        report.SendError(round, e, errno);
      }
    }
    const int64_t roundStartNs = NowNs();
    const int64_t budgetNs = round < o.rounds
                                 ? (int64_t{160} << (round - 1)) * 1000000
                                 : int64_t{o.timeoutMs} * 1000000 - (roundStartNs - startNs);
    // As in a discovery: a budget of 0 still reads what is queued, a
    // negative one reads nothing.
    if (budgetNs < 0) continue;
    const int64_t deadlineNs = roundStartNs + budgetNs;
    bool firstLook = true;
    while (!done) {
      const int64_t left = deadlineNs - NowNs();
      if (left <= 0 && !firstLook) break;
      firstLook = false;
      std::vector<pollfd> watch;
      for (const Endpoint& e : endpoints) watch.push_back({e.sock, POLLIN, 0});
      if (fixedPort >= 0) watch.push_back({fixedPort, POLLIN, 0});
      const int timeout = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
      const int ready = poll(watch.data(), watch.size(), timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      for (size_t i = 0; i < endpoints.size() && !done; ++i) {
        if (watch[i].revents != 0)
          done = Drain(o, report, round, roundStartNs, &endpoints[i], &found);
      }
      if (fixedPort >= 0 && watch.back().revents != 0) {
        DrainFixedPort(o, report, round, roundStartNs, fixedPort);
      }
    }
  }
  for (const Endpoint& e : endpoints) {
    report.Summary(e);
    close(e.sock);
  }
  if (fixedPort >= 0) close(fixedPort);
  report.Result(found);
  return found ? 0 : 1;
}
