// SPDX-License-Identifier: Apache-2.0
// tarq-probe: the phone's side of a discovery, for a developer or a tester on
// a Linux computer on the device's LAN, or on the phone itself through adb.
// It sends exactly the library's query in the library's rounds, and prints
// every datagram that comes back with the library's own verdict on it, so
// that "why is my device not found?" has an answer: is anything answering,
// on which interface and address, with which identifier, and does the reply
// pass the checks. The work is the probe core's; this is its command line.
//
// Written against the C library alone, so that the same source builds for
// Android without a C++ runtime.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../command-line/command_line.h"
#include "probe_core.h"

// CMake passes the project's version (project(... VERSION)); a build by one
// compiler command, as the README shows for the field kit, has none to show.
#ifndef MIVO_VERSION
#define MIVO_VERSION "unknown (built without CMake)"
#endif

namespace {

using tarq_probe::Endpoint;
using tarq_probe::Event;
using tarq_probe::EventKind;
using tarq_probe::Settings;
using tarq_probe::Verdict;

constexpr int kMaxInterfaces = 16;
constexpr int kMaxUnicast = 8;

constexpr char kUsage[] =
    "usage: tarq-probe [OPTION...]\n"
    "Broadcasts the discovery query as the library does and prints every datagram\n"
    "that comes back, with the library's verdict on it.\n"
    "  --interface NAME  query on NAME (repeatable); by default every interface\n"
    "                    that is up, not a loopback, not point-to-point, and has\n"
    "                    an IPv4 broadcast address. Each IPv4 address with a\n"
    "                    broadcast address is queried from a socket of its own\n"
    "                    (/32 addresses are skipped)\n"
    "  --id TEXT         the pairing identifier to look for (compared over at most\n"
    "                    80 bytes, as the library compares); --id '' looks for a\n"
    "                    device whose identifier is empty, as the library does\n"
    "  --timeout MS      the call's timeout (2000); the rounds before the last wait\n"
    "                    their fixed times whatever it is (480 ms for 3 rounds)\n"
    "  --rounds N        queries to send (3); the waits double from 160 ms, and\n"
    "                    the last round waits for the rest of the timeout\n"
    "  --unicast ADDR    also sends each query straight to ADDR, a device's known\n"
    "                    unicast address (repeatable, each queried once): an\n"
    "                    answer to it alone means the broadcast does not reach\n"
    "                    the device\n"
    "  --first           stops at the first match, as the library does\n"
    "  --json            one JSON object per event instead of text\n"
    "  --help            prints this and exits\n"
    "  --version         prints the version and exits\n"
    "A value may also follow its option after '=' (--timeout=600). Without --id,\n"
    "each device that answered is listed once at the end.\n"
    "Ctrl-C ends it early with the summary and the result so far.\n"
    "Exit status: 0 when --id matched (without --id: when any pairing answer came),\n"
    "1 when nothing did, 2 on a usage or setup error.\n";

constexpr const char* kOptions[] = {"--interface", "--id",   "--timeout", "--rounds",  "--unicast",
                                    "--first",     "--json", "--help",    "--version", nullptr};

struct Options {
  const char* interfaces[kMaxInterfaces] = {};
  int interfaceCount = 0;
  in_addr unicast[kMaxUnicast] = {};
  int unicastCount = 0;
  bool json = false;
  Settings settings;
};

[[noreturn]] void SetupError(const char* format, const char* a, const char* b = "",
                             const char* c = "") {
  std::fputs("tarq-probe: ", stderr);
  std::fprintf(stderr, format, a, b, c);
  std::fputs("\n", stderr);
  std::exit(2);
}

void AddInterface(const field_kit::Arguments& args, Options* o, const char* name) {
  for (int i = 0; i < o->interfaceCount; ++i) {
    if (std::strcmp(o->interfaces[i], name) == 0) return;  // queried once
  }
  char quoted[field_kit::kQuotedSize];
  if (o->interfaceCount == kMaxInterfaces) {
    args.Error("more than 16 --interface: %s", field_kit::Quote(name, quoted));
  }
  o->interfaces[o->interfaceCount++] = name;
}

// Why `address` cannot be a device's own address, or null when it can be:
// a broadcast or multicast address reaches no single device, and a query
// to it is no unicast query.
const char* NotADeviceAddress(in_addr address) {
  const uint32_t host = ntohl(address.s_addr);
  if (host == INADDR_ANY) return "it is the unspecified address";
  if (host == INADDR_BROADCAST) return "it is the limited broadcast address";
  if ((host & 0xF0000000u) == 0xE0000000u) return "it is a multicast address";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return nullptr;
  static char why[64 + field_kit::kQuotedSize];
  why[0] = '\0';
  for (const ifaddrs* a = list; a != nullptr && why[0] == '\0'; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET ||
        (a->ifa_flags & IFF_BROADCAST) == 0 || a->ifa_broadaddr == nullptr ||
        a->ifa_broadaddr->sa_family != AF_INET) {
      continue;
    }
    if (reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr == address.s_addr) {
      char name[field_kit::kQuotedSize];
      std::snprintf(why, sizeof why, "it is the broadcast address of %s",
                    field_kit::Quote(a->ifa_name, name));
    }
  }
  freeifaddrs(list);
  return why[0] != '\0' ? why : nullptr;
}

void AddUnicast(const field_kit::Arguments& args, Options* o, const char* text) {
  char quoted[field_kit::kQuotedSize];
  field_kit::Quote(text, quoted);
  in_addr address;
  if (inet_pton(AF_INET, text, &address) != 1) {
    args.Error("bad --unicast: %s (an IPv4 address such as 192.168.1.20)", quoted);
  }
  const char* why = NotADeviceAddress(address);
  if (why != nullptr) {
    args.Error("bad --unicast: %s: %s, not a device's own address", quoted, why);
  }
  for (int i = 0; i < o->unicastCount; ++i) {
    if (o->unicast[i].s_addr == address.s_addr) return;  // queried once
  }
  if (o->unicastCount == kMaxUnicast) args.Error("more than 8 --unicast: %s", quoted);
  o->unicast[o->unicastCount++] = address;
}

void CheckId(const char* id) {
  const size_t length = std::strlen(id);
  if (length == 0) {
    std::fputs(
        "tarq-probe: note: --id '' looks for a device whose identifier is empty (an unconfigured "
        "one, say), as the library does; leave --id out to list every device that answers\n",
        stderr);
  }
  if (length > tarq_probe::kComparedIdBytes) {
    std::fprintf(stderr,
                 "tarq-probe: warning: --id is %zu bytes; only its first 80 are compared, as "
                 "the library compares\n",
                 length);
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  field_kit::Arguments args("tarq-probe", argc, argv);
  while (args.Next()) {
    if (args.Is("--interface")) {
      AddInterface(args, &o, args.Value());
    } else if (args.Is("--id")) {
      o.settings.id = args.Value();
      CheckId(o.settings.id);
    } else if (args.Is("--timeout")) {
      o.settings.timeoutMs = args.Number(0, 3600000);
    } else if (args.Is("--rounds")) {
      o.settings.rounds = args.Number(1, tarq_probe::kMaxRounds);
    } else if (args.Is("--unicast")) {
      AddUnicast(args, &o, args.Value());
    } else if (args.Is("--first")) {
      args.NoValue();
      o.settings.first = true;
    } else if (args.Is("--json")) {
      args.NoValue();
      o.json = true;
    } else if (args.Is("--help") || args.Is("-h")) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (args.Is("--version")) {
      std::puts("tarq-probe " MIVO_VERSION);
      std::exit(0);
    } else {
      args.Unknown(kOptions);
    }
  }
  return o;
}

int PrefixOf(const sockaddr* netmask) {
  if (netmask == nullptr || netmask->sa_family != AF_INET) return -1;
  uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr.s_addr);
  int prefix = 0;
  while ((mask & 0x80000000u) != 0) {
    ++prefix;
    mask <<= 1;
  }
  return prefix;
}

// The reference helper's choice of interface: up and running, not a
// loopback, not point-to-point.
bool ReachesALan(unsigned flags) {
  const unsigned running = IFF_UP | IFF_RUNNING;
  return (flags & running) == running && (flags & IFF_LOOPBACK) == 0 &&
         (flags & IFF_POINTOPOINT) == 0;
}

// An address that a broadcast can leave from: one with a broadcast address,
// on a subnet wider than itself. An address configured without a broadcast
// address (as cellular links often are) is reported by glibc with the
// address itself in that place, which is no broadcast address either.
bool BroadcastCapable(const ifaddrs& a, in_addr* broadcast, int* prefix) {
  *prefix = PrefixOf(a.ifa_netmask);
  if ((a.ifa_flags & IFF_BROADCAST) == 0 || (a.ifa_flags & IFF_POINTOPOINT) != 0 ||
      a.ifa_broadaddr == nullptr || a.ifa_broadaddr->sa_family != AF_INET || *prefix >= 32) {
    return false;
  }
  *broadcast = reinterpret_cast<const sockaddr_in*>(a.ifa_broadaddr)->sin_addr;
  const in_addr own = reinterpret_cast<const sockaddr_in*>(a.ifa_addr)->sin_addr;
  return broadcast->s_addr != htonl(INADDR_ANY) && broadcast->s_addr != own.s_addr;
}

bool Wanted(const Options& o, const char* name, unsigned flags) {
  if (o.interfaceCount == 0) return ReachesALan(flags);
  for (int i = 0; i < o.interfaceCount; ++i) {
    if (std::strcmp(o.interfaces[i], name) == 0) return true;
  }
  return false;
}

// Calls `take` with each broadcast-capable IPv4 address of the chosen
// interfaces, in the order the system lists them (with --interface, in the
// order given), and returns how many there are.
template <typename Take>
int ForEachAddress(const Options& o, const ifaddrs* list, Take take) {
  int count = 0;
  const int wantedNames = o.interfaceCount > 0 ? o.interfaceCount : 1;
  for (int n = 0; n < wantedNames; ++n) {
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
      if (o.interfaceCount > 0 ? std::strcmp(a->ifa_name, o.interfaces[n]) != 0
                               : !Wanted(o, a->ifa_name, a->ifa_flags)) {
        continue;
      }
      in_addr broadcast;
      int prefix;
      if (!BroadcastCapable(*a, &broadcast, &prefix)) continue;
      take(*a, broadcast, prefix);
      ++count;
    }
  }
  return count;
}

// The endpoints, however many addresses the host has: a bound on them would
// leave a device behind the last ones unqueried, and blamed.
struct Endpoints {
  Endpoint* list = nullptr;
  int count = 0;
};

// Every broadcast-capable IPv4 address of the chosen interfaces, each an
// endpoint of its own; then the unicast endpoints.
Endpoints ChooseEndpoints(const Options& o) {
  for (int i = 0; i < o.interfaceCount; ++i) {
    char quoted[field_kit::kQuotedSize];
    if (if_nametoindex(o.interfaces[i]) == 0) {
      SetupError("no such interface: %s (--interface)", field_kit::Quote(o.interfaces[i], quoted));
    }
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) SetupError("cannot list interfaces: %s", strerror(errno));
  const int addresses = ForEachAddress(o, list, [](const ifaddrs&, in_addr, int) {});
  Endpoints chosen;
  // Endpoint holds nothing to release: the list is freed as plain memory.
  chosen.list = static_cast<Endpoint*>(
      std::calloc(static_cast<size_t>(addresses + o.unicastCount) + 1, sizeof(Endpoint)));
  if (chosen.list == nullptr) SetupError("%sout of memory", "");
  for (int i = 0; i < addresses + o.unicastCount; ++i) new (&chosen.list[i]) Endpoint();
  ForEachAddress(o, list, [&chosen](const ifaddrs& a, in_addr broadcast, int prefix) {
    Endpoint& e = chosen.list[chosen.count++];
    std::snprintf(e.name, sizeof e.name, "%s", a.ifa_name);
    e.own = reinterpret_cast<const sockaddr_in*>(a.ifa_addr)->sin_addr;
    e.prefix = prefix;
    e.to.sin_family = AF_INET;
    e.to.sin_port = htons(tarq_probe::kTarqPort);
    e.to.sin_addr = broadcast;
  });
  freeifaddrs(list);
  for (int i = 0; i < o.interfaceCount; ++i) {
    bool found = false;
    for (int k = 0; k < chosen.count; ++k)
      found = found || std::strcmp(chosen.list[k].name, o.interfaces[i]) == 0;
    if (!found) {
      char quoted[field_kit::kQuotedSize];
      SetupError(
          "--interface %s has no IPv4 address with a broadcast address (/32 addresses and "
          "point-to-point links are skipped, as the app's helper skips them)",
          field_kit::Quote(o.interfaces[i], quoted));
    }
  }
  if (chosen.count == 0) SetupError("%sno usable interface (up, broadcast-capable, with IPv4)", "");
  for (int i = 0; i < o.unicastCount; ++i) {
    Endpoint& e = chosen.list[chosen.count++];
    std::snprintf(e.name, sizeof e.name, "unicast");
    e.unicast = true;
    e.to.sin_family = AF_INET;
    e.to.sin_port = htons(tarq_probe::kTarqPort);
    e.to.sin_addr = o.unicast[i];
  }
  return chosen;
}

// ---- the text form ---------------------------------------------------------

const char* Plural(int n, const char* one, const char* many) { return n == 1 ? one : many; }

// The text of the line being printed. At namespace scope, so that no
// function needs a guarded static (a C++ runtime's), on Android as well.
tarq_probe::TextBuffer printableText;
tarq_probe::TextBuffer whereText;
tarq_probe::TextBuffer jsonLine;

const char* Printable(const char* bytes, size_t length) {
  tarq_probe::TextBuffer& text = printableText;
  text.Clear();
  tarq_probe::AppendPrintable(&text, bytes, length);
  return text.text();
}

// The bytes as lower-case hex digits.
const char* Hex(const char* bytes, size_t length) {
  static char hex[2 * tarq_probe::kComparedIdBytes + 1];
  size_t n = 0;
  for (size_t i = 0; i < length && n + 2 < sizeof hex; ++i, n += 2) {
    std::snprintf(hex + n, 3, "%02x", static_cast<uint8_t>(bytes[i]));
  }
  hex[n] = '\0';
  return hex;
}

struct Address {
  char text[INET_ADDRSTRLEN];
  explicit Address(in_addr a) { tarq_probe::AddressText(a, text); }
};

// The rounds before the last wait their fixed times (160 ms, doubling)
// whatever the timeout, as a discovery's do: a shorter timeout only leaves
// the last round nothing, and the probe says what it will wait instead.
void PrintLeastWait(const Settings& s) {
  int64_t fixedMs = 0;
  for (int round = 0; round < s.rounds - 1; ++round) {
    fixedMs += mivo::RoundBudgetMs(round, s.rounds, s.timeoutMs, 0);
  }
  if (fixedMs <= s.timeoutMs) return;
  if (s.rounds == 2) {
    std::printf(", but waits %lld ms: round 1 waits that long whatever the timeout",
                static_cast<long long>(fixedMs));
  } else {
    std::printf(", but waits %lld ms: rounds 1 to %d wait 160 ms, doubling, whatever the timeout",
                static_cast<long long>(fixedMs), s.rounds - 1);
  }
}

void PrintStart(const Settings& s, const Event& event) {
  int interfaces = 0, unicast = 0;
  for (int i = 0; i < event.count; ++i) {
    const Endpoint& e = event.endpoints[i];
    if (e.unicast) {
      ++unicast;
      continue;
    }
    bool seen = false;
    for (int k = 0; k < i; ++k) seen = seen || std::strcmp(event.endpoints[k].name, e.name) == 0;
    if (!seen) ++interfaces;
  }
  const int addresses = event.count - unicast;
  std::printf("probing %d %s", interfaces, Plural(interfaces, "interface", "interfaces"));
  if (addresses != interfaces) std::printf(" (%d addresses)", addresses);
  if (unicast > 0)
    std::printf(" and %d device %s", unicast, Plural(unicast, "address", "addresses"));
  std::printf(", %d %s, timeout %d ms", s.rounds, Plural(s.rounds, "round", "rounds"), s.timeoutMs);
  PrintLeastWait(s);
  if (s.id != nullptr) std::printf(", looking for \"%s\"", Printable(s.id, std::strlen(s.id)));
  std::printf("\n");
  for (int i = 0; i < event.count; ++i) {
    const Endpoint& e = event.endpoints[i];
    if (e.unicast) {
      std::printf("  unicast: straight to %s:%d\n", Address(e.to.sin_addr).text,
                  tarq_probe::kTarqPort);
    } else {
      std::printf("  %s: from %s/%d to %s:%d\n", Printable(e.name, std::strlen(e.name)),
                  Address(e.own).text, e.prefix, Address(e.to.sin_addr).text,
                  tarq_probe::kTarqPort);
    }
  }
}

// "pq1 198.18.1.1" or "unicast": which socket a line is about. The name is
// the system's, and any byte of it could be a terminal's control sequence,
// so it is shown as identifiers are.
const char* Where(const Endpoint& e) {
  tarq_probe::TextBuffer& where = whereText;
  where.Clear();
  if (e.unicast) {
    where.Append("unicast");
  } else {
    tarq_probe::AppendPrintable(&where, e.name, std::strlen(e.name));
    where.Append(" ");
    where.Append(Address(e.own).text);
  }
  return where.text();
}

void PrintVerdict(const Settings& s, const Verdict& v) {
  if (!v.reply) {
    std::printf("refused: %s%s", RuleText(v.rule), v.echo ? ", an echo of the query" : "");
  } else if (!v.pairingAnswer) {
    std::printf("reply, not a pairing answer: payload not 86 bytes (%zu)", v.payloadLength);
  } else {
    char mac[18];
    tarq_probe::MacText(v.mac, mac);
    std::printf("pairing answer %s \"%s\"", mac, Printable(v.id, v.idLength));
    if (s.id != nullptr) std::printf(v.matches ? "  match" : "  no match");
  }
}

void PrintText(const Settings& s, const Event& event) {
  const Endpoint* e = event.endpoint;
  switch (event.kind) {
    case EventKind::kStart:
      PrintStart(s, event);
      return;
    case EventKind::kFixedPortUnavailable:
      std::printf(
          "port %d: cannot listen (%s): an answer sent to this port instead of the query's "
          "goes unseen\n",
          tarq_probe::kTarqPort, strerror(event.error));
      return;
    case EventKind::kSendError:
      std::printf("round %d: %s: send to %s:%d failed: %s (%s)\n", event.round, Where(*e),
                  Address(e->to.sin_addr).text, tarq_probe::kTarqPort, strerror(event.error),
                  tarq_probe::ErrnoName(event.error));
      return;
    case EventKind::kDatagram:
      std::printf("round %d  +%6.1f ms  %-24s from %s:%d  %zu bytes  ", event.round, event.ms,
                  Where(*e), Address(event.from.sin_addr).text, ntohs(event.from.sin_port),
                  event.length);
      PrintVerdict(s, *event.verdict);
      std::printf("\n");
      return;
    case EventKind::kFixedPort:
      std::printf("round %d  +%6.1f ms  port %d: from %s:%d  %zu bytes  ", event.round, event.ms,
                  tarq_probe::kTarqPort, Address(event.from.sin_addr).text,
                  ntohs(event.from.sin_port), event.length);
      if (event.verdict->pairingAnswer) {
        PrintVerdict(s, *event.verdict);
      } else {
        std::printf("a datagram");
      }
      // Every query leaves from this host's address, and a device that answers
      // to the fixed port answers there whichever query it heard.
      std::printf(event.unicastToo ? ", an answer to a broadcast or a unicast query (this port "
                                     "cannot tell which)"
                                   : ", an answer to a broadcast query");
      std::printf(
          " sent to the discovery port and not to the query's: the library never sees it\n");
      return;
    case EventKind::kSummary:
      std::printf("%s: %d %s sent, %d %s", Where(*e), e->sent, Plural(e->sent, "query", "queries"),
                  e->sendErrors, Plural(e->sendErrors, "send error", "send errors"));
      if (e->sendErrors > 0) std::printf(" (%s)", strerror(e->lastSendError));
      std::printf(", %d refused, %d %s, %d %s", e->refused, e->replies,
                  Plural(e->replies, "reply", "replies"), e->answers,
                  Plural(e->answers, "pairing answer", "pairing answers"));
      if (s.id != nullptr)
        std::printf(", %d %s", e->matches, Plural(e->matches, "match", "matches"));
      std::printf("\n");
      return;
    case EventKind::kDevice: {
      const tarq_probe::ListedDevice& d = *event.device;
      char mac[18];
      tarq_probe::MacText(d.mac, mac);
      std::printf("device %s \"%s\"", mac, Printable(d.id, d.idLength));
      std::printf(" (hex %s)  from %s:%d  on %s  %d %s\n", Hex(d.id, d.idLength),
                  Address(d.from.sin_addr).text, ntohs(d.from.sin_port), Where(*d.endpoint),
                  d.answers, Plural(d.answers, "answer", "answers"));
      return;
    }
    case EventKind::kResult: {
      const char* text = s.id != nullptr ? (event.found ? "match" : "no match")
                                         : (event.found ? "answered" : "no answer");
      std::printf("result%s: %s", event.interrupted ? " so far (interrupted)" : "", text);
      char why[tarq_probe::kCauseSentenceSize];
      if (!event.found || event.cause == tarq_probe::Cause::kDevicesAnswered) {
        std::printf(": %s", tarq_probe::CauseSentence(event, why));
      }
      std::printf("\n");
      return;
    }
  }
}

void PrintJson(const Settings& s, const Event& event) {
  tarq_probe::TextBuffer& line = jsonLine;
  line.Clear();
  tarq_probe::AppendEventJson(&line, s, event);
  line.Append("\n");
  std::fputs(line.text(), stdout);
}

void Print(void* context, const Settings& s, const Event& event) {
  const bool json = *static_cast<const bool*>(context);
  if (json) {
    PrintJson(s, event);
  } else {
    PrintText(s, event);
  }
}

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// Ctrl-C ends the probe at its next wait, with the summary and the result so
// far. The signal is blocked except during the waits, so that it can never
// land between a check and a wait and go unseen until the round ends.
void CatchInterrupt(sigset_t* waitMask) {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, waitMask);
  sigdelset(waitMask, SIGINT);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const Endpoints chosen = ChooseEndpoints(o);
  Endpoint* endpoints = chosen.list;
  const int count = chosen.count;
  for (int i = 0; i < count; ++i) {
    const char* step = "";
    const int error = tarq_probe::OpenEndpointSocket(&endpoints[i], &step);
    if (error != 0) {
      SetupError("%s for %s: %s", step, Where(endpoints[i]), strerror(error));
    }
  }
  int fixedPortError = 0;
  const int fixedPort = tarq_probe::OpenFixedPortWatch(&fixedPortError);
  sigset_t waitMask;
  CatchInterrupt(&waitMask);
  o.settings.stop = &interrupted;
  o.settings.waitMask = &waitMask;
  const Event result =
      tarq_probe::RunProbe(o.settings, endpoints, count, fixedPort, fixedPortError, Print, &o.json);
  for (int i = 0; i < count; ++i) close(endpoints[i].sock);
  std::free(endpoints);
  if (fixedPort >= 0) close(fixedPort);
  return result.exitCode;
}
