// SPDX-License-Identifier: Apache-2.0
// tarq-device: an emulated device for the discovery protocol.
//
// It listens on UDP port 3289 and answers every query with its MAC address
// and pairing identifier, sending the reply to the address and port the query
// came from. It prints one line for each query it receives, with the
// query's source and destination, so that a test can count queries and see
// where they went. Options make it slow, deaf or rude, or a roomful of
// devices, for testing an app.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../command-line/command_line.h"

// CMake passes the project's version (project(... VERSION)); a build by one
// compiler command, as the README shows for the field kit, has none to show.
#ifndef MIVO_VERSION
#define MIVO_VERSION "unknown (built without CMake)"
#endif

namespace {

constexpr uint8_t kQuery[14] = {'K', 'A', 'V', 'R', 'O', 'Q', 0x03, 0x00, 0x00, 0x50, 0, 0, 0, 0};
constexpr size_t kPayloadSize = 86;

struct Options {
  uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::string id = "tarq-device";
  std::vector<std::string> ids;  // --ids: one identifier per device
  int devices = 1;
  int port = 3289;
  in_addr bindAddress = {htonl(INADDR_ANY)};
  int delayMs = 0;
  int ignoreFirst = 0;
  bool silent = false;
  bool noAnswer = false;  // --before and --flood, without the real answer
  std::vector<std::string> before;
  int flood = 0;
  int junkIntervalMs = 0;
  bool hostile = false;
  int lifetimeMs = 0;
  int replyPort = 0;  // 0: the port the query came from
};

using Bytes = std::vector<uint8_t>;

constexpr char kUsage[] =
    "usage: tarq-device [OPTION...]\n"
    "Answers discovery queries on UDP port 3289 as a device does, and prints a line\n"
    "for each query: \"query N from ADDR:PORT to ADDR\".\n"
    "  --mac AA:BB:CC:DD:EE:FF  the MAC address it answers with (02:00:00:00:00:01)\n"
    "  --id TEXT                its pairing identifier (tarq-device)\n"
    "  --id-hex HEX             the identifier as hex bytes\n"
    "  --devices N              answers as N devices, each from its own socket, with\n"
    "                           MAC addresses counting up from --mac and identifiers\n"
    "                           ID-1 .. ID-N (or those of --ids)\n"
    "  --ids A,B,...            the N devices' identifiers\n"
    "  --port N                 the port it listens on (3289)\n"
    "  --bind ADDR              answers from ADDR; for a unicast ADDR it still listens\n"
    "                           on every address, since a broadcast never reaches a\n"
    "                           socket bound to a unicast address\n"
    "  --delay-ms N             waits N ms before answering each query; answers to\n"
    "                           later queries do not wait behind it\n"
    "  --ignore K               leaves the first K queries unanswered\n"
    "  --silent                 answers nothing\n"
    "  --before KIND,...        sends, ahead of each real answer, one datagram of\n"
    "                           each KIND:\n"
    "    echo      the query itself\n"
    "    byte10    a reply with byte 10 set\n"
    "    byte11    a reply with byte 11 set\n"
    "    bytes6-9  a reply with a wrong byte among bytes 6 to 9\n"
    "    short13   13 bytes of a reply header\n"
    "    len85     a pairing answer cut to 85 payload bytes\n"
    "    len87     a pairing answer with one payload byte more\n"
    "    len200    a reply with a 200-byte payload of 0x5A\n"
    "    oversize  a reply with a 400-byte payload\n"
    "    huge      a reply of 1400 bytes\n"
    "    other-id  a pairing answer for another identifier\n"
    "  --flood N                sends N answers for other identifiers ahead of the\n"
    "                           real one\n"
    "  --no-answer              sends what --before and --flood ask for, but never\n"
    "                           the real answer\n"
    "  --junk-interval-ms N     answers no query truly: sends foreign answers every\n"
    "                           N ms for a second after each query instead\n"
    "  --hostile                answers no query truly: from the first query on,\n"
    "                           floods every address that queried with random\n"
    "                           datagrams, cut headers, oversized replies, echoes and\n"
    "                           foreign answers, as fast as it can\n"
    "  --reply-port N           answers to port N of the querier instead of the port\n"
    "                           its query came from, as some devices do\n"
    "  --lifetime-ms N          exits after N ms (0: runs until stopped)\n"
    "  --help                   prints this and exits\n"
    "  --version                prints the version and exits\n"
    "A value may also follow its option after '=' (--delay-ms=60).\n";

constexpr const char* kOptions[] = {
    "--mac",        "--id",          "--id-hex",    "--devices", "--ids",
    "--port",       "--bind",        "--delay-ms",  "--ignore",  "--silent",
    "--before",     "--flood",       "--no-answer", "--hostile", "--junk-interval-ms",
    "--reply-port", "--lifetime-ms", "--help",      "--version", nullptr};

constexpr const char* kBeforeKinds[] = {"echo",     "byte10", "byte11",  "bytes6-9",
                                        "short13",  "len85",  "len87",   "len200",
                                        "oversize", "huge",   "other-id"};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Exactly six pairs of hex digits joined by colons, and nothing after.
bool ParseMac(const char* text, uint8_t* mac) {
  if (std::strlen(text) != 17) return false;
  for (int i = 0; i < 6; ++i) {
    const char* pair = text + 3 * i;
    if (!IsHexDigit(pair[0]) || !IsHexDigit(pair[1]) || (i < 5 && pair[2] != ':')) return false;
    mac[i] = static_cast<uint8_t>(HexValue(pair[0]) << 4 | HexValue(pair[1]));
  }
  return true;
}

// The identifier's bytes as pairs of hex digits, for bytes that a command
// line cannot carry faithfully in every locale.
bool ParseHex(const char* text, std::string* out) {
  const size_t length = std::strlen(text);
  if (length % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < length; i += 2) {
    if (!IsHexDigit(text[i]) || !IsHexDigit(text[i + 1])) return false;
    out->push_back(static_cast<char>(HexValue(text[i]) << 4 | HexValue(text[i + 1])));
  }
  return true;
}

bool KnownBeforeKind(const std::string& kind) {
  for (const char* known : kBeforeKinds) {
    if (kind == known) return true;
  }
  return false;
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma - start);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

Options Parse(int argc, char** argv) {
  Options o;
  field_kit::Arguments args("tarq-device", argc, argv);
  char quoted[field_kit::kQuotedSize];
  bool devicesGiven = false;
  while (args.Next()) {
    if (args.Is("--mac")) {
      const char* text = args.Value();
      if (!ParseMac(text, o.mac)) {
        args.Error("bad --mac: %s (six pairs of hex digits, as 02:00:00:00:00:01)",
                   field_kit::Quote(text, quoted));
      }
    } else if (args.Is("--id")) {
      o.id = args.Value();
    } else if (args.Is("--id-hex")) {
      const char* text = args.Value();
      if (!ParseHex(text, &o.id)) {
        args.Error("bad --id-hex: %s (pairs of hex digits, as 6d792d6964)",
                   field_kit::Quote(text, quoted));
      }
    } else if (args.Is("--port")) {
      o.port = args.Number(1, 65535);
    } else if (args.Is("--bind")) {
      const char* text = args.Value();
      if (inet_pton(AF_INET, text, &o.bindAddress) != 1) {
        args.Error("bad --bind: %s (an IPv4 address)", field_kit::Quote(text, quoted));
      }
    } else if (args.Is("--delay-ms")) {
      o.delayMs = args.Number(0, 100000000);
    } else if (args.Is("--ignore")) {
      o.ignoreFirst = args.Number(0, 100000000);
    } else if (args.Is("--silent")) {
      args.NoValue();
      o.silent = true;
    } else if (args.Is("--no-answer")) {
      args.NoValue();
      o.noAnswer = true;
    } else if (args.Is("--before")) {
      o.before = SplitList(args.Value());
      for (const std::string& kind : o.before) {
        if (!KnownBeforeKind(kind)) {
          std::string known;
          for (const char* k : kBeforeKinds) known += known.empty() ? k : std::string(", ") + k;
          args.Error("unknown --before kind: %s (one of %s)",
                     field_kit::Quote(kind.c_str(), quoted), known.c_str());
        }
      }
    } else if (args.Is("--flood")) {
      o.flood = args.Number(0, 100000000);
    } else if (args.Is("--junk-interval-ms")) {
      o.junkIntervalMs = args.Number(0, 100000000);
    } else if (args.Is("--hostile")) {
      args.NoValue();
      o.hostile = true;
    } else if (args.Is("--reply-port")) {
      o.replyPort = args.Number(1, 65535);
    } else if (args.Is("--lifetime-ms")) {
      o.lifetimeMs = args.Number(0, 100000000);
    } else if (args.Is("--devices")) {
      o.devices = args.Number(1, 1000);
      devicesGiven = true;
    } else if (args.Is("--ids")) {
      o.ids = SplitList(args.Value());
    } else if (args.Is("--help") || args.Is("-h")) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (args.Is("--version")) {
      std::puts("tarq-device " MIVO_VERSION);
      std::exit(0);
    } else {
      args.Unknown(kOptions);
    }
  }
  const int ids = static_cast<int>(o.ids.size());
  if (ids > 0 && ids != o.devices) {
    if (devicesGiven) {
      field_kit::UsageError("tarq-device",
                            "--ids gives %d %s for --devices %d: give one per device", ids,
                            ids == 1 ? "identifier" : "identifiers", o.devices);
    }
    field_kit::UsageError("tarq-device", "--ids gives %d identifiers: add --devices %d", ids, ids);
  }
  return o;
}

Bytes ReplyHeader() {
  Bytes reply(kQuery, kQuery + sizeof kQuery);
  reply[5] = 'q';
  return reply;
}

Bytes PairingAnswer(const uint8_t* mac, const std::string& id) {
  Bytes reply = ReplyHeader();
  Bytes payload(kPayloadSize, 0);
  std::memcpy(payload.data(), mac, 6);
  std::memcpy(payload.data() + 6, id.data(), id.size() < 80 ? id.size() : 80);
  reply.insert(reply.end(), payload.begin(), payload.end());
  return reply;
}

// One device that answers: what it answers with, and the socket it answers
// from.
struct Identity {
  uint8_t mac[6];
  std::string id;
  int sock;
};

Bytes Foreign(const Identity& d, int n) {
  return PairingAnswer(d.mac, d.id + "-not-" + std::to_string(n));
}

bool Malformed(const Identity& d, const std::string& kind, Bytes* out) {
  Bytes answer = PairingAnswer(d.mac, d.id);
  if (kind == "echo") {
    *out = Bytes(kQuery, kQuery + sizeof kQuery);
  } else if (kind == "byte10") {
    *out = answer;
    (*out)[10] = 1;
  } else if (kind == "byte11") {
    *out = answer;
    (*out)[11] = 1;
  } else if (kind == "bytes6-9") {
    *out = answer;
    (*out)[8] = 0x01;
  } else if (kind == "short13") {
    *out = Bytes(answer.begin(), answer.begin() + 13);
  } else if (kind == "len85") {
    *out = Bytes(answer.begin(), answer.end() - 1);
  } else if (kind == "len87") {
    *out = answer;
    out->push_back(0);
  } else if (kind == "len200") {
    *out = ReplyHeader();
    out->resize(14 + 200, 0x5A);
  } else if (kind == "oversize") {
    *out = ReplyHeader();
    out->resize(14 + 400, 0x5A);
  } else if (kind == "huge") {
    *out = ReplyHeader();
    out->resize(1400, 0x5A);
  } else if (kind == "other-id") {
    *out = Foreign(d, 0);
  } else {
    return false;
  }
  return true;
}

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string Text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

void Send(int sock, const Bytes& datagram, const sockaddr_in& to) {
  if (sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to) < 0) {
    std::printf("send to %s failed: %s\n", Text(to).c_str(), std::strerror(errno));
  }
}

// The hostile mix: every kind of datagram a discovery must survive.
class HostileMix {
 public:
  explicit HostileMix(const Identity& d) : d_(d) {}

  Bytes Next() {
    const uint32_t r = Random();
    switch (kind_++ % 7) {
      case 0: {  // random bytes
        Bytes b(r % 600);
        for (uint8_t& byte : b) byte = static_cast<uint8_t>(Random());
        return b;
      }
      case 1: {  // a reply header cut short
        Bytes b = ReplyHeader();
        b.resize(r % 14);
        return b;
      }
      case 2: {  // oversized, beyond what a receive takes
        Bytes b = ReplyHeader();
        b.resize(300 + r % 1100, static_cast<uint8_t>(r));
        return b;
      }
      case 3:
        return Bytes(kQuery, kQuery + sizeof kQuery);
      case 4:
        return Foreign(d_, static_cast<int>(r % 1000));
      case 5: {  // a pairing answer with a broken header byte
        Bytes b = PairingAnswer(d_.mac, d_.id);
        b[6 + r % 6] ^= 0x01;
        return b;
      }
      default: {  // the right header and identifier, a payload of other length
        Bytes b = PairingAnswer(d_.mac, d_.id);
        b.resize(14 + (r % 2 == 0 ? 85 : 87));
        return b;
      }
    }
  }

 private:
  uint32_t Random() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

  const Identity& d_;
  uint32_t state_ = 2463534242u;
  unsigned kind_ = 0;
};

struct JunkStream {
  sockaddr_in to;
  int64_t nextMs;
  int64_t untilMs;
  int sent;
};

// A query whose answers wait for --delay-ms; later queries do not queue
// behind it.
struct PendingAnswer {
  int64_t dueMs;
  sockaddr_in to;
};

int OpenUdp(const sockaddr_in& at, const char* what) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    std::perror("socket");
    std::exit(1);
  }
  const int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  if (bind(sock, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    std::fprintf(stderr, "tarq-device: bind %s to %s: %s\n", what, Text(at).c_str(),
                 std::strerror(errno));
    std::exit(1);
  }
  return sock;
}

// Whether `address` is one of this host's own unicast addresses, to which
// no broadcast is ever delivered.
bool IsLocalUnicast(in_addr address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool local = false;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr) {
      local = true;
    }
  }
  freeifaddrs(list);
  return local;
}

// The devices this process answers as: one from the listening socket, or
// --devices N each from a socket of its own.
std::vector<Identity> MakeIdentities(const Options& o, int answerSock, in_addr answerFrom) {
  std::vector<Identity> devices;
  uint64_t mac = 0;
  for (uint8_t byte : o.mac) mac = (mac << 8) | byte;
  for (int k = 0; k < o.devices; ++k) {
    Identity d;
    for (int b = 0; b < 6; ++b) d.mac[b] = static_cast<uint8_t>((mac + k) >> (8 * (5 - b)));
    d.id = !o.ids.empty()   ? o.ids[static_cast<size_t>(k)]
           : o.devices == 1 ? o.id
                            : o.id + "-" + std::to_string(k + 1);
    if (o.devices == 1) {
      d.sock = answerSock;
    } else {
      sockaddr_in own = {};
      own.sin_family = AF_INET;
      own.sin_addr = answerFrom;
      d.sock = OpenUdp(own, "a device's socket");
    }
    devices.push_back(d);
  }
  return devices;
}

// Everything a device sends for one query it answers truly.
void Answer(const Options& o, const Identity& d, const sockaddr_in& to) {
  for (const std::string& kind : o.before) {
    Bytes datagram;
    // Every kind was checked when the options were read.
    if (Malformed(d, kind, &datagram)) Send(d.sock, datagram, to);
  }
  for (int i = 0; i < o.flood; ++i) Send(d.sock, Foreign(d, i + 1), to);
  if (!o.noAnswer) Send(d.sock, PairingAnswer(d.mac, d.id), to);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  sockaddr_in chosen = {};
  chosen.sin_family = AF_INET;
  chosen.sin_port = htons(static_cast<uint16_t>(o.port));
  chosen.sin_addr = o.bindAddress;
  // A broadcast is delivered only to sockets bound to the wildcard or to the
  // broadcast address itself. For a unicast --bind the device listens on the
  // wildcard and answers from the address it was given.
  const bool unicast = IsLocalUnicast(chosen.sin_addr);
  sockaddr_in listenAt = chosen;
  if (unicast) listenAt.sin_addr.s_addr = htonl(INADDR_ANY);
  std::vector<int> listening = {OpenUdp(listenAt, "the listening socket")};
  if (unicast) listening.push_back(OpenUdp(chosen, "the answering socket"));
  const int answerSock = listening.back();
  if (unicast) {
    std::printf("listening on %s, answering from %s\n", Text(listenAt).c_str(),
                Text(chosen).c_str());
  } else {
    std::printf("listening on %s\n", Text(listenAt).c_str());
  }
  const std::vector<Identity> devices =
      MakeIdentities(o, answerSock, unicast ? chosen.sin_addr : in_addr{htonl(INADDR_ANY)});
  if (o.devices > 1) std::printf("answering as %d devices\n", o.devices);

  const int64_t startMs = NowMs();
  int queries = 0;
  std::vector<JunkStream> junk;
  std::vector<PendingAnswer> pending;
  std::vector<sockaddr_in> victims;
  HostileMix mix(devices.front());
  uint64_t hostileSent = 0;
  int64_t lastReportMs = startMs;
  for (;;) {
    int timeout = victims.empty() ? 1000 : 0;
    if (!victims.empty()) {
      for (const sockaddr_in& to : victims) {
        for (int i = 0; i < 32; ++i) {
          const Bytes datagram = mix.Next();
          if (sendto(answerSock, datagram.data(), datagram.size(), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
            ++hostileSent;
          }
        }
      }
      if (NowMs() - lastReportMs >= 250) {
        lastReportMs = NowMs();
        std::printf("sent %llu\n", static_cast<unsigned long long>(hostileSent));
      }
    }
    const int64_t now = NowMs();
    if (o.lifetimeMs > 0) {
      const int64_t left = startMs + o.lifetimeMs - now;
      if (left <= 0) return 0;
      if (left < timeout) timeout = static_cast<int>(left);
    }
    for (const JunkStream& j : junk) {
      const int64_t wait = j.nextMs - now;
      if (wait < timeout) timeout = wait < 0 ? 0 : static_cast<int>(wait);
    }
    for (const PendingAnswer& a : pending) {
      const int64_t wait = a.dueMs - now;
      if (wait < timeout) timeout = wait < 0 ? 0 : static_cast<int>(wait);
    }
    std::vector<pollfd> watch;
    for (int sock : listening) watch.push_back({sock, POLLIN, 0});
    const int ready = poll(watch.data(), watch.size(), timeout);
    const int64_t after = NowMs();
    for (size_t i = 0; i < junk.size();) {
      JunkStream& j = junk[i];
      if (after >= j.nextMs) {
        Send(answerSock, Foreign(devices.front(), ++j.sent), j.to);
        j.nextMs = after + o.junkIntervalMs;
      }
      if (after >= j.untilMs) {
        junk.erase(junk.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    for (size_t i = 0; i < pending.size();) {
      if (after >= pending[i].dueMs) {
        for (const Identity& d : devices) Answer(o, d, pending[i].to);
        pending.erase(pending.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    if (ready <= 0) continue;

    for (const pollfd& p : watch) {
      if (p.revents == 0) continue;
      uint8_t buffer[2048];
      sockaddr_in from = {};
      iovec iov = {buffer, sizeof buffer};
      alignas(cmsghdr) char control[256];
      msghdr msg = {};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(p.fd, &msg, MSG_DONTWAIT);
      if (n < 0) continue;
      std::string destination = "?";
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          char ip[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &info.ipi_addr, ip, sizeof ip);
          destination = ip;
        }
      }
      if (n != static_cast<ssize_t>(sizeof kQuery) || std::memcmp(buffer, kQuery, sizeof kQuery)) {
        std::printf("ignored %zd bytes from %s\n", n, Text(from).c_str());
        continue;
      }
      ++queries;
      std::printf("query %d from %s to %s\n", queries, Text(from).c_str(), destination.c_str());
      if (o.hostile) {
        bool known = false;
        for (const sockaddr_in& v : victims) {
          known =
              known || (v.sin_addr.s_addr == from.sin_addr.s_addr && v.sin_port == from.sin_port);
        }
        if (!known) {
          if (victims.size() >= 16) victims.erase(victims.begin());
          victims.push_back(from);
          std::printf("flooding %s\n", Text(from).c_str());
        }
        continue;
      }
      if (o.silent || queries <= o.ignoreFirst) continue;
      if (o.replyPort > 0) from.sin_port = htons(static_cast<uint16_t>(o.replyPort));
      if (o.junkIntervalMs > 0) {
        junk.push_back({from, NowMs(), NowMs() + 1000, 0});
      } else if (o.delayMs > 0) {
        pending.push_back({NowMs() + o.delayMs, from});
      } else {
        for (const Identity& d : devices) Answer(o, d, from);
      }
    }
  }
}
