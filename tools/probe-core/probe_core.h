// SPDX-License-Identifier: Apache-2.0
// The probe core: the phone's side of a discovery, shared by the computer's
// probe, the phone's probe and the in-app report. It sends exactly the
// library's query in the library's rounds on endpoints its front end chose,
// records every send result and every datagram with the library's own
// verdict on it, and hands each as an event to the front end.
//
// Its reads are bounded as the library's are: at most kMaxReadsPerWake
// datagrams per socket per wake, then the round's deadline is checked, and a
// round never runs past its budget plus kDrainGraceNs, however fast
// datagrams arrive.
#ifndef MIVOQUORVANE_TOOLS_PROBE_CORE_PROBE_CORE_H
#define MIVOQUORVANE_TOOLS_PROBE_CORE_PROBE_CORE_H

#include <netinet/in.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "discovery/wait_limits.h"
#include "text_buffer.h"
#include "verdict.h"

namespace tarq_probe {

inline constexpr int kTarqPort = 3289;
// Up to this many endpoints a run waits with a watch list of its own; for
// more it allocates one. The core takes any number.
inline constexpr int kMaxEndpoints = 64;
// Without an identifier, the most devices a run lists; answers from any
// further device are only counted.
inline constexpr int kMaxListedDevices = 64;
inline constexpr int kMaxRounds = 10;
// The library's own bound on one wake's reads.
using mivo::kMaxReadsPerWake;
// Identifiers are compared over this many bytes, as a discovery compares.
inline constexpr size_t kComparedIdBytes = 80;

// One socket that is queried, and what it saw.
struct Endpoint {
  char name[16] = {};    // the interface's name, or "unicast"
  in_addr own = {};      // the address its socket is bound to
  int prefix = -1;       // of `own`, when known
  sockaddr_in to = {};   // where its query goes
  bool unicast = false;  // queries one device's address, not a broadcast
  int sock = -1;
  int sent = 0;
  int sendErrors = 0;
  int lastSendError = 0;  // errno of the last failed send
  int datagrams = 0;      // everything received
  int refused = 0;        // datagrams ReceiveParseTarq refused
  int replies = 0;        // datagrams it accepted
  int answers = 0;        // replies that are pairing answers
  int matches = 0;
};

struct Settings {
  const char* id = nullptr;  // the identifier looked for; null: any answer
  int timeoutMs = 2000;
  // When the caller's call began (NowNs()), from which the timeout counts,
  // as a discovery counts it from before its table is built; 0: when the
  // probe starts.
  int64_t startNs = 0;
  // A discovery's rounds, unless a front end asks for more.
  int rounds = mivo::kRounds;
  bool first = false;  // stop at the first match, as the library does
  // Set by a signal handler to end the probe early; the summary and the
  // result still come.
  const volatile sig_atomic_t* stop = nullptr;
  // The signal mask during each wait (ppoll), so that a stop signal that is
  // blocked otherwise can only land there; null keeps the current mask.
  const sigset_t* waitMask = nullptr;
};

// Why the probe found nothing, or that it found the device.
enum class Cause {
  kFound,
  kDevicesAnswered,  // without an identifier: every device that answered is listed
  kNoUsableInterface,
  kOutOfMemory,            // the probe could not allocate what it waits with
  kSendsRefused,           // every send failed
  kFixedPortAnswer,        // the device answers to port 3289, not the query's
  kOtherIdentifier,        // pairing answers came, none for the identifier
  kMalformedReplies,       // datagrams came, none a pairing answer
  kBroadcastDoesNotReach,  // the unicast query was answered, broadcasts not
  kSilentOrUnreachable,    // nothing came back at all
};
const char* CauseName(Cause cause);  // "found", "no-usable-interface", ...
const char* CauseText(Cause cause);  // one sentence for a person

enum class EventKind {
  kStart,
  kFixedPortUnavailable,  // the watch on port 3289 could not be opened
  kSendError,
  kDatagram,
  kFixedPort,  // a datagram that reached port 3289 instead of the query's
  kSummary,    // one per endpoint, at the end
  kDevice,     // without an identifier: one per device that answered, after the summaries
  kResult,
};

// A device that answered a broadcast query: one MAC, identifier and source
// address, however often it answered and on however many endpoints.
struct ListedDevice {
  uint8_t mac[6] = {};
  char id[81] = {};
  size_t idLength = 0;
  sockaddr_in from = {};               // of its first answer
  const Endpoint* endpoint = nullptr;  // where its first answer came in
  int answers = 0;
};

struct Event {
  EventKind kind = EventKind::kStart;
  int round = 0;
  double ms = 0;                        // since the round's queries were sent
  const Endpoint* endpoint = nullptr;   // send error, datagram, summary
  const Endpoint* endpoints = nullptr;  // start: every endpoint
  int count = 0;
  int error = 0;  // send error, fixed port unavailable: errno
  sockaddr_in from = {};
  size_t length = 0;  // as received, before any cut
  const Verdict* verdict = nullptr;
  const ListedDevice* device = nullptr;  // device
  // Fixed port: the sender was also queried at its own address (--unicast),
  // so its answer may be to either query; one to port 3289 cannot tell.
  bool unicastToo = false;
  // Result only.
  bool found = false;
  bool interrupted = false;
  Cause cause = Cause::kSilentOrUnreachable;
  double elapsedMs = 0;
  int exitCode = 1;
  int devices = 0;          // without an identifier: the devices listed
  int unlistedAnswers = 0;  // answers from devices past kMaxListedDevices
};

using EventSink = void (*)(void* context, const Settings& settings, const Event& event);

// CLOCK_MONOTONIC in nanoseconds, the clock of Settings::startNs.
int64_t NowNs();

// The result's cause as one sentence for a person: CauseText, or for a
// listing how many devices answered (written into `text`).
inline constexpr size_t kCauseSentenceSize = 256;
const char* CauseSentence(const Event& result, char (&text)[kCauseSentenceSize]);

// Opens `e`'s socket as the library opens one: bound to `own`, its sends
// pinned to interface `name` (not for a unicast endpoint), broadcast allowed.
// Returns 0, or the errno of the step that failed, naming it in `*step`.
int OpenEndpointSocket(Endpoint* e, const char** step);

// A socket on port 3289 itself, to catch answers from a device that replies
// to a fixed port instead of the query's (the library never sees those).
// Returns it, or -1 with the errno in `*error` when the port is taken.
int OpenFixedPortWatch(int* error);

// Runs the whole probe on `count` endpoints with open sockets; an
// endpoint-less run reports no usable interface. Without an identifier it
// lists each device that answered a broadcast query, once. `fixedPortSock` may be -1,
// with `fixedPortError` its errno (0: not asked for). Every event goes to
// `sink`, in order; the result comes last. Closes no socket.
Event RunProbe(const Settings& settings, Endpoint* endpoints, int count, int fixedPortSock,
               int fixedPortError, EventSink sink, void* context);

// One event as a JSON object, without a newline.
void AppendEventJson(TextBuffer* out, const Settings& settings, const Event& event);

// The symbolic name of an errno a send or a bind may give ("EPERM"), or "".
const char* ErrnoName(int error);

// "aa:bb:cc:dd:ee:ff" into `text` (18 bytes).
void MacText(const uint8_t* mac, char* text);
// The dotted form into `text` (16 bytes).
void AddressText(in_addr address, char* text);

}  // namespace tarq_probe

#endif  // MIVOQUORVANE_TOOLS_PROBE_CORE_PROBE_CORE_H
