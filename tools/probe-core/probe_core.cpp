// SPDX-License-Identifier: Apache-2.0
#include "probe_core.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "discovery/tarq_datagram.h"

namespace tarq_probe {

namespace {

constexpr int64_t kNsPerMs = 1000000;
// Bigger than any datagram a discovery reads (511 bytes), so that the
// probe sees and reports what a discovery cuts.
constexpr size_t kReadSize = 2048;

double MsSince(int64_t startNs) { return static_cast<double>(NowNs() - startNs) / 1e6; }

struct CauseWords {
  Cause cause;
  const char* name;
  const char* text;
};

constexpr CauseWords kCauses[] = {
    {Cause::kFound, "found", "the device answered with the identifier"},
    // Its sentence counts the devices (AppendCauseText).
    {Cause::kDevicesAnswered, "devices-answered", "devices answered"},
    {Cause::kNoUsableInterface, "no-usable-interface",
     "no interface to query: none is up with an IPv4 broadcast address (or the app's helper "
     "reported none)"},
    {Cause::kOutOfMemory, "out-of-memory", "the probe ran out of memory before it could wait"},
    {Cause::kSendsRefused, "sends-refused",
     "every query was refused by this host before it left (a firewall rule, or a missing "
     "network permission)"},
    {Cause::kFixedPortAnswer, "fixed-port-answer",
     "the device answers to port 3289 instead of the query's own port, so a discovery never "
     "sees its answer"},
    {Cause::kOtherIdentifier, "other-identifier",
     "devices answered, but none with the identifier looked for"},
    {Cause::kMalformedReplies, "malformed-replies",
     "datagrams came back, but none is a well-formed pairing answer"},
    {Cause::kBroadcastDoesNotReach, "broadcast-does-not-reach",
     "the device answers a query sent to its own address but not the broadcast: the broadcast "
     "does not reach it (another subnet, client isolation, broadcast filtering)"},
    {Cause::kSilentOrUnreachable, "silent-or-unreachable",
     "nothing came back: the device is off, silent, or unreachable from here (another subnet, "
     "client isolation, broadcast filtering)"},
};

const CauseWords& WordsFor(Cause cause) {
  for (const CauseWords& words : kCauses) {
    if (words.cause == cause) return words;
  }
  return kCauses[0];
}

struct ErrnoName {
  int error;
  const char* name;
};

constexpr ErrnoName kErrnoNames[] = {
    {EPERM, "EPERM"},
    {EACCES, "EACCES"},
    {ENETUNREACH, "ENETUNREACH"},
    {EHOSTUNREACH, "EHOSTUNREACH"},
    {ENETDOWN, "ENETDOWN"},
    {ENOBUFS, "ENOBUFS"},
    {EAGAIN, "EAGAIN"},
    {EADDRINUSE, "EADDRINUSE"},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {EINVAL, "EINVAL"},
    {EMSGSIZE, "EMSGSIZE"},
    {ENODEV, "ENODEV"},
    {EMFILE, "EMFILE"},
    {ECONNREFUSED, "ECONNREFUSED"},
};

const char* ErrnoNameOf(int error) {
  for (const ErrnoName& e : kErrnoNames) {
    if (e.error == error) return e.name;
  }
  return "";
}

bool IsOwnQuery(const uint8_t* datagram, size_t length) {
  return length == sizeof mivo::kTarqQuery &&
         std::memcmp(datagram, mivo::kTarqQuery, sizeof mivo::kTarqQuery) == 0;
}

bool SameDevice(const ListedDevice& d, const Verdict& v, const sockaddr_in& from) {
  return d.from.sin_addr.s_addr == from.sin_addr.s_addr && d.idLength == v.idLength &&
         std::memcmp(d.mac, v.mac, sizeof d.mac) == 0 && std::memcmp(d.id, v.id, d.idLength) == 0;
}

// Everything one run holds.
class Run {
 public:
  Run(const Settings& s, Endpoint* endpoints, int count, int fixedPortSock, EventSink sink,
      void* context)
      : s_(s),
        endpoints_(endpoints),
        count_(count),
        fixedPortSock_(fixedPortSock),
        sink_(sink),
        context_(context) {
    // One wait watches every endpoint and the fixed port. The command-line
    // probe's endpoints fit inline; the report's table may hold more.
    const int watched = count_ + 1;
    watch_ = watched <= kInlineWatch
                 ? inlineWatch_
                 : static_cast<pollfd*>(std::calloc(static_cast<size_t>(watched), sizeof(pollfd)));
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    if (watch_ != inlineWatch_) std::free(watch_);
    std::free(listed_);
  }

  bool stopped() const { return s_.stop != nullptr && *s_.stop != 0; }

  void Emit(const Event& event) const { sink_(context_, s_, event); }

  void SendQueries(int round) {
    for (int i = 0; i < count_; ++i) {
      Endpoint& e = endpoints_[i];
      ++e.sent;
      if (sendto(e.sock, mivo::kTarqQuery, sizeof mivo::kTarqQuery, MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&e.to), sizeof e.to) >= 0) {
        continue;
      }
      ++e.sendErrors;
      e.lastSendError = errno;
      Event event;
      event.kind = EventKind::kSendError;
      event.round = round;
      event.endpoint = &e;
      event.error = e.lastSendError;
      Emit(event);
    }
  }

  // Without an identifier, counts a pairing answer to a broadcast query
  // against the device that sent it, listing a device the first time.
  void List(const Verdict& v, const sockaddr_in& from, const Endpoint* e) {
    if (s_.id != nullptr || !v.pairingAnswer || e->unicast) return;
    for (int i = 0; i < listedCount_; ++i) {
      if (SameDevice(listed_[i], v, from)) {
        ++listed_[i].answers;
        return;
      }
    }
    if (listed_ == nullptr && listedCount_ == 0) {
      listed_ = static_cast<ListedDevice*>(std::calloc(kMaxListedDevices, sizeof(ListedDevice)));
    }
    if (listed_ == nullptr || listedCount_ == kMaxListedDevices) {
      ++unlistedAnswers_;
      return;
    }
    ListedDevice& d = listed_[listedCount_++];
    std::memcpy(d.mac, v.mac, sizeof d.mac);
    std::memcpy(d.id, v.id, v.idLength);
    d.idLength = v.idLength;
    d.from = from;
    d.endpoint = e;
    d.answers = 1;
  }

  // Reads at most kMaxReadsPerWake datagrams from `e`. Returns true on a
  // match that ends the probe.
  bool Drain(int round, int64_t roundStartNs, Endpoint* e) {
    for (int i = 0; i < kMaxReadsPerWake; ++i) {
      uint8_t datagram[kReadSize];
      sockaddr_in from = {};
      socklen_t fromLength = sizeof from;
      const ssize_t n = recvfrom(e->sock, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 0) return false;
      const size_t length = static_cast<size_t>(n);
      const size_t kept = length < sizeof datagram ? length : sizeof datagram;
      const Verdict v = Judge(datagram, kept, s_.id);
      ++e->datagrams;
      if (v.reply) {
        ++e->replies;
      } else {
        ++e->refused;
      }
      if (v.pairingAnswer) ++e->answers;
      if (v.matches) ++e->matches;
      List(v, from, e);
      Event event;
      event.kind = EventKind::kDatagram;
      event.round = round;
      event.ms = MsSince(roundStartNs);
      event.endpoint = e;
      event.from = from;
      event.length = length;
      event.verdict = &v;
      Emit(event);
      const bool hit = s_.id != nullptr ? v.matches : v.pairingAnswer;
      if (hit && s_.first && !e->unicast) return true;
    }
    return false;
  }

  bool QueriedAtItsAddress(const sockaddr_in& from) const {
    for (int i = 0; i < count_; ++i) {
      const Endpoint& e = endpoints_[i];
      if (e.unicast && e.to.sin_addr.s_addr == from.sin_addr.s_addr) return true;
    }
    return false;
  }

  // What reached port 3289, leaving out the probe's own broadcast queries
  // (a host hears its own broadcasts).
  void DrainFixedPort(int round, int64_t roundStartNs) {
    for (int i = 0; i < kMaxReadsPerWake; ++i) {
      uint8_t datagram[kReadSize];
      sockaddr_in from = {};
      socklen_t fromLength = sizeof from;
      const ssize_t n =
          recvfrom(fixedPortSock_, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC,
                   reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 0) return;
      const size_t length = static_cast<size_t>(n);
      const size_t kept = length < sizeof datagram ? length : sizeof datagram;
      if (IsOwnQuery(datagram, kept)) continue;
      const Verdict v = Judge(datagram, kept, s_.id);
      if (v.pairingAnswer && (s_.id == nullptr || v.matches)) fixedPortAnswers_ = true;
      Event event;
      event.kind = EventKind::kFixedPort;
      event.unicastToo = QueriedAtItsAddress(from);
      event.round = round;
      event.ms = MsSince(roundStartNs);
      event.from = from;
      event.length = length;
      event.verdict = &v;
      Emit(event);
    }
  }

  // The wait of one round, as a discovery waits: until `deadlineNs`, and
  // past it only while datagrams keep coming and the grace lasts. Returns
  // true when the probe ends.
  bool Wait(int round, int64_t roundStartNs, int64_t deadlineNs) {
    pollfd* watch = watch_;
    const int watched = count_ + (fixedPortSock_ >= 0 ? 1 : 0);
    bool firstLook = true;
    for (;;) {
      if (stopped()) return true;
      const int64_t left = deadlineNs - NowNs();
      // Past the deadline, what is queued is read once, and a flood keeps
      // the round alive for the grace at most.
      if (left <= 0 && !mivo::PollsPastDeadline(-left, firstLook)) return false;
      const int64_t waitNs = left > 0 ? left : 0;
      const timespec timeout = {static_cast<time_t>(waitNs / 1000000000),
                                static_cast<long>(waitNs % 1000000000)};
      for (int i = 0; i < count_; ++i) watch[i] = {endpoints_[i].sock, POLLIN, 0};
      if (fixedPortSock_ >= 0) watch[count_] = {fixedPortSock_, POLLIN, 0};
      const int ready = ppoll(watch, static_cast<nfds_t>(watched), &timeout, s_.waitMask);
      if (ready < 0 && errno == EINTR) continue;
      firstLook = false;
      if (ready <= 0) return false;
      for (int i = 0; i < count_; ++i) {
        if (watch[i].revents != 0 && Drain(round, roundStartNs, &endpoints_[i])) {
          found_ = true;
          return true;
        }
      }
      if (fixedPortSock_ >= 0 && watch[count_].revents != 0) DrainFixedPort(round, roundStartNs);
    }
  }

  Cause Decide(bool* found) const {
    *found = false;
    if (count_ == 0) return Cause::kNoUsableInterface;
    if (watch_ == nullptr) return Cause::kOutOfMemory;
    int broadcastSent = 0;
    int broadcastEndpoints = 0;
    bool broadcastHit = false, unicastHit = false, answers = false, datagrams = false;
    for (int i = 0; i < count_; ++i) {
      const Endpoint& e = endpoints_[i];
      const bool hit = s_.id != nullptr ? e.matches > 0 : e.answers > 0;
      if (e.unicast) {
        unicastHit = unicastHit || hit;
        continue;
      }
      ++broadcastEndpoints;
      broadcastSent += e.sent - e.sendErrors;
      broadcastHit = broadcastHit || hit;
      answers = answers || e.answers > 0;
      datagrams = datagrams || e.datagrams > 0;
    }
    *found = broadcastHit;
    if (broadcastHit) return s_.id != nullptr ? Cause::kFound : Cause::kDevicesAnswered;
    if (broadcastEndpoints > 0 && broadcastSent == 0 && !datagrams) return Cause::kSendsRefused;
    if (unicastHit) return Cause::kBroadcastDoesNotReach;
    if (fixedPortAnswers_) return Cause::kFixedPortAnswer;
    if (answers) return Cause::kOtherIdentifier;
    if (datagrams) return Cause::kMalformedReplies;
    return Cause::kSilentOrUnreachable;
  }

  Event Probe(int fixedPortError) {
    const int64_t startNs = s_.startNs != 0 ? s_.startNs : NowNs();
    Event start;
    start.kind = EventKind::kStart;
    start.endpoints = endpoints_;
    start.count = count_;
    Emit(start);
    if (fixedPortSock_ < 0 && fixedPortError != 0) {
      Event unavailable;
      unavailable.kind = EventKind::kFixedPortUnavailable;
      unavailable.error = fixedPortError;
      Emit(unavailable);
    }
    bool done = count_ == 0 || watch_ == nullptr;
    for (int round = 1; round <= s_.rounds && !done; ++round) {
      if (stopped()) break;
      SendQueries(round);
      const int64_t roundStartNs = NowNs();
      // The budgets of a discovery; a negative rest reads nothing.
      const int64_t budgetMs =
          mivo::RoundBudgetMs(round - 1, s_.rounds, s_.timeoutMs, roundStartNs - startNs);
      if (budgetMs < 0) continue;
      done = Wait(round, roundStartNs, roundStartNs + budgetMs * kNsPerMs);
    }
    for (int i = 0; i < count_; ++i) {
      Event summary;
      summary.kind = EventKind::kSummary;
      summary.endpoint = &endpoints_[i];
      Emit(summary);
    }
    for (int i = 0; i < listedCount_; ++i) {
      Event device;
      device.kind = EventKind::kDevice;
      device.device = &listed_[i];
      Emit(device);
    }
    Event result;
    result.kind = EventKind::kResult;
    result.devices = listedCount_;
    result.unlistedAnswers = unlistedAnswers_;
    result.interrupted = stopped();
    result.cause = Decide(&result.found);
    result.exitCode = result.found ? 0 : 1;
    result.elapsedMs = MsSince(startNs);
    Emit(result);
    return result;
  }

 private:
  const Settings& s_;
  Endpoint* endpoints_;
  int count_;
  int fixedPortSock_;
  EventSink sink_;
  void* context_;
  bool found_ = false;
  bool fixedPortAnswers_ = false;
  static constexpr int kInlineWatch = kMaxEndpoints + 1;
  pollfd inlineWatch_[kInlineWatch];
  pollfd* watch_;
  ListedDevice* listed_ = nullptr;
  int listedCount_ = 0;
  int unlistedAnswers_ = 0;
};

// ---- JSON ------------------------------------------------------------------

void AppendAddress(TextBuffer* out, const char* key, in_addr address) {
  char text[INET_ADDRSTRLEN];
  AddressText(address, text);
  out->Format(",\"%s\":\"%s\"", key, text);
}

void AppendEndpointFields(TextBuffer* out, const Endpoint& e) {
  out->Append("\"interface\":");
  AppendJsonString(out, e.name);
  AppendAddress(out, "address", e.own);
  if (e.unicast) {
    AppendAddress(out, "to", e.to.sin_addr);
    out->Append(",\"unicast\":true");
  } else {
    if (e.prefix >= 0) out->Format(",\"prefix\":%d", e.prefix);
    AppendAddress(out, "broadcast", e.to.sin_addr);
  }
}

void AppendError(TextBuffer* out, int error) {
  out->Format(",\"errno\":%d,\"errno_name\":\"%s\",\"error\":", error, ErrnoNameOf(error));
  AppendJsonString(out, strerror(error));
}

void AppendId(TextBuffer* out, const char* key, const char* bytes, size_t length) {
  out->Format(",\"%s\":", key);
  AppendJsonString(out, bytes, length);
  out->Format(",\"%s_hex\":", key);
  AppendJsonHex(out, bytes, length);
}

void AppendVerdict(TextBuffer* out, const Settings& s, const Verdict& v) {
  if (!v.reply) {
    out->Format(",\"verdict\":\"refused\",\"rule\":\"%s\"%s", RuleName(v.rule),
                v.echo ? ",\"echo\":true" : "");
  } else if (!v.pairingAnswer) {
    out->Format(",\"verdict\":\"reply\",\"rule\":\"payload-not-86-bytes\",\"payload\":%zu",
                v.payloadLength);
  } else {
    char mac[18];
    MacText(v.mac, mac);
    out->Format(",\"verdict\":\"pairing-answer\",\"mac\":\"%s\"", mac);
    AppendId(out, "id", v.id, v.idLength);
    if (s.id != nullptr) out->Format(",\"match\":%s", v.matches ? "true" : "false");
  }
}

const char* ResultText(const Settings& s, bool found) {
  if (s.id != nullptr) return found ? "match" : "no match";
  return found ? "answered" : "no answer";
}

}  // namespace

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const char* CauseName(Cause cause) { return WordsFor(cause).name; }

const char* ErrnoName(int error) { return ErrnoNameOf(error); }

const char* CauseText(Cause cause) { return WordsFor(cause).text; }

const char* CauseSentence(const Event& result, char (&text)[kCauseSentenceSize]) {
  if (result.cause != Cause::kDevicesAnswered) return CauseText(result.cause);
  if (result.unlistedAnswers == 0) {
    std::snprintf(text, sizeof text, "%d %s answered, each listed once", result.devices,
                  result.devices == 1 ? "device" : "devices");
  } else {
    std::snprintf(text, sizeof text,
                  "more than %d devices answered: the first %d are listed, and %d answers from "
                  "the others are not",
                  result.devices, result.devices, result.unlistedAnswers);
  }
  return text;
}

void MacText(const uint8_t* mac, char* text) {
  std::snprintf(text, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
}

void AddressText(in_addr address, char* text) {
  if (inet_ntop(AF_INET, &address, text, INET_ADDRSTRLEN) == nullptr) text[0] = '\0';
}

int OpenEndpointSocket(Endpoint* e, const char** step) {
  e->sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (e->sock < 0) {
    *step = "socket";
    return errno;
  }
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr = e->own;
  if (bind(e->sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    *step = "bind";
    return errno;
  }
  if (!e->unicast) {
    const unsigned index = if_nametoindex(e->name);
    if (index != 0) {
      const uint32_t value = htonl(index);
      (void)setsockopt(e->sock, IPPROTO_IP, IP_UNICAST_IF, &value, sizeof value);
    }
  }
  const int on = 1;
  if (setsockopt(e->sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    *step = "SO_BROADCAST";
    return errno;
  }
  return 0;
}

int OpenFixedPortWatch(int* error) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    *error = errno;
    return -1;
  }
  const int on = 1;
  (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any = {};
  any.sin_family = AF_INET;
  any.sin_port = htons(kTarqPort);
  if (bind(sock, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    *error = errno;
    close(sock);
    return -1;
  }
  *error = 0;
  return sock;
}

Event RunProbe(const Settings& settings, Endpoint* endpoints, int count, int fixedPortSock,
               int fixedPortError, EventSink sink, void* context) {
  Run run(settings, endpoints, count, fixedPortSock, sink, context);
  return run.Probe(fixedPortError);
}

void AppendEventJson(TextBuffer* out, const Settings& s, const Event& event) {
  char from[INET_ADDRSTRLEN];
  AddressText(event.from.sin_addr, from);
  switch (event.kind) {
    case EventKind::kStart:
      out->Format("{\"event\":\"start\",\"rounds\":%d,\"timeout_ms\":%d", s.rounds, s.timeoutMs);
      if (s.id != nullptr) {
        AppendId(out, "id", s.id, std::strlen(s.id));
      } else {
        out->Append(",\"id\":null");
      }
      out->Append(",\"interfaces\":[");
      for (int i = 0; i < event.count; ++i) {
        out->Append(i == 0 ? "{" : ",{");
        AppendEndpointFields(out, event.endpoints[i]);
        out->Append("}");
      }
      out->Append("]}");
      return;
    case EventKind::kFixedPortUnavailable:
      out->Format("{\"event\":\"fixed-port-unavailable\",\"port\":%d", kTarqPort);
      AppendError(out, event.error);
      out->Append("}");
      return;
    case EventKind::kSendError:
      out->Format("{\"event\":\"send-error\",\"round\":%d,", event.round);
      AppendEndpointFields(out, *event.endpoint);
      AppendError(out, event.error);
      out->Append("}");
      return;
    case EventKind::kDatagram:
      out->Format("{\"event\":\"datagram\",\"round\":%d,\"ms\":", event.round);
      AppendJsonTenths(out, event.ms);
      out->Append(",");
      out->Append("\"interface\":");
      AppendJsonString(out, event.endpoint->name);
      AppendAddress(out, "address", event.endpoint->own);
      if (event.endpoint->unicast) out->Append(",\"unicast\":true");
      out->Format(",\"from\":\"%s\",\"port\":%d,\"length\":%zu", from, ntohs(event.from.sin_port),
                  event.length);
      AppendVerdict(out, s, *event.verdict);
      out->Append("}");
      return;
    case EventKind::kFixedPort: {
      const Verdict& v = *event.verdict;
      out->Format("{\"event\":\"fixed-port\",\"round\":%d,\"ms\":", event.round);
      AppendJsonTenths(out, event.ms);
      out->Format(",\"from\":\"%s\",\"port\":%d,\"length\":%zu,\"pairing_answer\":%s", from,
                  ntohs(event.from.sin_port), event.length, v.pairingAnswer ? "true" : "false");
      if (v.pairingAnswer) {
        char mac[18];
        MacText(v.mac, mac);
        out->Format(",\"mac\":\"%s\"", mac);
        AppendId(out, "id", v.id, v.idLength);
        if (s.id != nullptr) out->Format(",\"match\":%s", v.matches ? "true" : "false");
      }
      if (event.unicastToo) out->Append(",\"unicast_too\":true");
      out->Append("}");
      return;
    }
    case EventKind::kSummary: {
      const Endpoint& e = *event.endpoint;
      out->Append("{\"event\":\"summary\",");
      AppendEndpointFields(out, e);
      out->Format(",\"sent\":%d,\"send_errors\":%d,\"send_error\":", e.sent, e.sendErrors);
      if (e.sendErrors > 0) {
        AppendJsonString(out, strerror(e.lastSendError));
        out->Format(",\"send_errno_name\":\"%s\"", ErrnoNameOf(e.lastSendError));
      } else {
        out->Append("null");
      }
      out->Format(",\"datagrams\":%d,\"refused\":%d,\"replies\":%d,\"answers\":%d,\"matches\":%d}",
                  e.datagrams, e.refused, e.replies, e.answers, e.matches);
      return;
    }
    case EventKind::kDevice: {
      const ListedDevice& d = *event.device;
      char mac[18];
      MacText(d.mac, mac);
      char source[INET_ADDRSTRLEN];
      AddressText(d.from.sin_addr, source);
      out->Format("{\"event\":\"device\",\"mac\":\"%s\"", mac);
      AppendId(out, "id", d.id, d.idLength);
      out->Format(",\"from\":\"%s\",\"port\":%d,\"interface\":", source, ntohs(d.from.sin_port));
      AppendJsonString(out, d.endpoint->name);
      AppendAddress(out, "address", d.endpoint->own);
      out->Format(",\"answers\":%d}", d.answers);
      return;
    }
    case EventKind::kResult: {
      out->Format("{\"event\":\"result\",\"result\":\"%s\",\"exit\":%d,\"cause\":\"%s\",\"why\":",
                  ResultText(s, event.found), event.exitCode, CauseName(event.cause));
      char why[kCauseSentenceSize];
      AppendJsonString(out, CauseSentence(event, why));
      if (s.id == nullptr) {
        out->Format(",\"devices\":%d,\"unlisted_answers\":%d", event.devices,
                    event.unlistedAnswers);
      }
      out->Append(",\"elapsed_ms\":");
      AppendJsonTenths(out, event.elapsedMs);
      out->Format(",\"interrupted\":%s}", event.interrupted ? "true" : "false");
      return;
    }
  }
}

}  // namespace tarq_probe
