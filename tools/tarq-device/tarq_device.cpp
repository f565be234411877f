// tarq-device: an emulated device for the discovery protocol.
//
// It listens on UDP port 3289 and answers every query with its MAC address
// and pairing identifier, sending the reply to the address and port the query
// came from. It prints one line for each query it receives, with the
// query's source and destination, so that a test can count queries and see
// where they went. Options make it slow, deaf or rude, for testing an app.
#include <arpa/inet.h>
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

namespace {

constexpr uint8_t kQuery[14] = {'K', 'A', 'V', 'R', 'O', 'Q', 0x03, 0x00, 0x00, 0x50, 0, 0, 0, 0};
constexpr size_t kPayloadSize = 86;

struct Options {
  uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::string id = "tarq-device";
  int port = 3289;
  std::string bindAddress = "0.0.0.0";
  int delayMs = 0;
  int ignoreFirst = 0;
  bool silent = false;
  std::vector<std::string> before;
  int flood = 0;
  int junkIntervalMs = 0;
  bool hostile = false;
  int lifetimeMs = 0;
};

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Usage(const char* why) {
  std::fprintf(
      stderr,
      "tarq-device: %s\n"
      "usage: tarq-device [--mac 02:00:00:00:00:01] [--id TEXT | --id-hex HEX] [--port 3289]\n"
      "                   [--bind ADDR] [--delay-ms N] [--ignore K] [--silent]\n"
      "                   [--before KIND,...] [--flood N] [--junk-interval-ms N]\n"
      "                   [--lifetime-ms N]\n"
      "  --before sends, ahead of each real reply, one datagram of each KIND:\n"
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
      "  --flood N sends N answers for other identifiers ahead of the real one.\n"
      "  --junk-interval-ms N answers no query truly: it sends foreign answers every\n"
      "    N ms for a second after each query instead.\n"
      "  --hostile answers no query truly: from the first query on, it floods every\n"
      "    address that queried with random datagrams, cut headers, oversized\n"
      "    replies, echoes and foreign answers, as fast as it can.\n"
      "  --lifetime-ms N exits after N ms (0: runs until stopped).\n",
      why);
  std::exit(2);
}

bool ParseMac(const char* text, uint8_t* mac) {
  unsigned v[6];
  if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) {
    if (v[i] > 0xFF) return false;
    mac[i] = static_cast<uint8_t>(v[i]);
  }
  return true;
}

int ParseCount(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 100000000) Usage("bad number");
  return static_cast<int>(value);
}

// The identifier's bytes as hex digits, for bytes that a command line
// cannot carry faithfully in every locale.
bool ParseHex(const char* text, std::string* out) {
  const size_t length = std::strlen(text);
  if (length % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < length; i += 2) {
    unsigned byte = 0;
    if (std::sscanf(text + i, "%2x", &byte) != 1) return false;
    out->push_back(static_cast<char>(byte));
  }
  return true;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(("missing value for " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--mac") {
      if (!ParseMac(value(), o.mac)) Usage("bad MAC address");
    } else if (arg == "--id") {
      o.id = value();
    } else if (arg == "--id-hex") {
      if (!ParseHex(value(), &o.id)) Usage("bad --id-hex");
    } else if (arg == "--port") {
      o.port = ParseCount(value());
    } else if (arg == "--bind") {
      o.bindAddress = value();
    } else if (arg == "--delay-ms") {
      o.delayMs = ParseCount(value());
    } else if (arg == "--ignore") {
      o.ignoreFirst = ParseCount(value());
    } else if (arg == "--silent") {
      o.silent = true;
    } else if (arg == "--before") {
      std::string list = value();
      size_t start = 0;
      while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string kind = list.substr(start, comma - start);
        if (!kind.empty()) o.before.push_back(kind);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--flood") {
      o.flood = ParseCount(value());
    } else if (arg == "--junk-interval-ms") {
      o.junkIntervalMs = ParseCount(value());
    } else if (arg == "--hostile") {
      o.hostile = true;
    } else if (arg == "--lifetime-ms") {
      o.lifetimeMs = ParseCount(value());
    } else if (arg == "--help" || arg == "-h") {
      Usage("help");
    } else {
      Usage(("unknown option " + arg).c_str());
    }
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

Bytes Foreign(const Options& o, int n) {
  return PairingAnswer(o.mac, o.id + "-not-" + std::to_string(n));
}

bool Malformed(const Options& o, const std::string& kind, Bytes* out) {
  Bytes answer = PairingAnswer(o.mac, o.id);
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
    *out = Foreign(o, 0);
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
  explicit HostileMix(const Options& o) : o_(o) {}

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
        return Foreign(o_, static_cast<int>(r % 1000));
      case 5: {  // a pairing answer with a broken header byte
        Bytes b = PairingAnswer(o_.mac, o_.id);
        b[6 + r % 6] ^= 0x01;
        return b;
      }
      default: {  // the right header and identifier, a payload of other length
        Bytes b = PairingAnswer(o_.mac, o_.id);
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

  const Options& o_;
  uint32_t state_ = 2463534242u;
  unsigned kind_ = 0;
};

struct JunkStream {
  sockaddr_in to;
  int64_t nextMs;
  int64_t untilMs;
  int sent;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) {
    std::perror("socket");
    return 1;
  }
  const int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(o.port));
  if (inet_pton(AF_INET, o.bindAddress.c_str(), &local.sin_addr) != 1) Usage("bad --bind");
  if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("bind");
    return 1;
  }
  std::printf("listening on %s\n", Text(local).c_str());

  const int64_t startMs = NowMs();
  int queries = 0;
  std::vector<JunkStream> junk;
  std::vector<sockaddr_in> victims;
  HostileMix mix(o);
  uint64_t hostileSent = 0;
  int64_t lastReportMs = startMs;
  for (;;) {
    int timeout = victims.empty() ? 1000 : 0;
    if (!victims.empty()) {
      for (const sockaddr_in& to : victims) {
        for (int i = 0; i < 32; ++i) {
          const Bytes datagram = mix.Next();
          if (sendto(sock, datagram.data(), datagram.size(), MSG_DONTWAIT,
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
    pollfd p = {sock, POLLIN, 0};
    const int ready = poll(&p, 1, timeout);
    const int64_t after = NowMs();
    for (size_t i = 0; i < junk.size();) {
      JunkStream& j = junk[i];
      if (after >= j.nextMs) {
        Send(sock, Foreign(o, ++j.sent), j.to);
        j.nextMs = after + o.junkIntervalMs;
      }
      if (after >= j.untilMs) {
        junk.erase(junk.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    if (ready <= 0) continue;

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
    const ssize_t n = recvmsg(sock, &msg, 0);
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
        known = known || (v.sin_addr.s_addr == from.sin_addr.s_addr && v.sin_port == from.sin_port);
      }
      if (!known) {
        if (victims.size() >= 16) victims.erase(victims.begin());
        victims.push_back(from);
        std::printf("flooding %s\n", Text(from).c_str());
      }
      continue;
    }
    if (o.silent || queries <= o.ignoreFirst) continue;
    if (o.delayMs > 0) usleep(static_cast<useconds_t>(o.delayMs) * 1000);
    for (const std::string& kind : o.before) {
      Bytes datagram;
      if (!Malformed(o, kind, &datagram)) Usage(("unknown --before kind " + kind).c_str());
      Send(sock, datagram, from);
    }
    for (int i = 0; i < o.flood; ++i) Send(sock, Foreign(o, i + 1), from);
    if (o.junkIntervalMs > 0) {
      junk.push_back({from, NowMs(), NowMs() + 1000, 0});
    } else {
      Send(sock, PairingAnswer(o.mac, o.id), from);
    }
  }
}
