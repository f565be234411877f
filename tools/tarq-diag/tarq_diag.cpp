// SPDX-License-Identifier: Apache-2.0
#include "tarq_diag.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/scoped_table.h"
#include "helper_check.h"
#include "java_entry/standard_utf8.h"
#include "mivoquorvane.h"
#include "probe_core.h"

namespace {

using tarq_probe::Endpoint;
using tarq_probe::Event;
using tarq_probe::EventKind;
using tarq_probe::Settings;

constexpr char kEachInterfaceBroadcast[] = "255.255.255.255";
// A flood must not make the report huge: datagrams past this many are only
// counted (the summaries count them all).
constexpr int kMaxReportedDatagrams = 200;
constexpr char kOutOfMemoryReport[] = "[{\"event\":\"error\",\"error\":\"out of memory\"}]";

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// One probe endpoint for each entry of the library's table, however many.
class ScopedEndpoints {
 public:
  explicit ScopedEndpoints(int32_t count)
      : endpoints_(static_cast<Endpoint*>(
            std::calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(Endpoint)))) {
    for (int32_t i = 0; endpoints_ != nullptr && i < count; ++i) new (&endpoints_[i]) Endpoint();
  }
  ScopedEndpoints(const ScopedEndpoints&) = delete;
  ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;
  ~ScopedEndpoints() { std::free(endpoints_); }  // Endpoint holds nothing to release
  Endpoint* get() const { return endpoints_; }

 private:
  Endpoint* endpoints_;
};

// The events as one JSON array.
struct Report {
  tarq_probe::TextBuffer json;
  int events = 0;
  int reportedDatagrams = 0;
  int omittedDatagrams = 0;
  // What the helper got wrong when the table could not be built.
  tarq_diag::HelperCheck helper;
};

// The result of a run without endpoints because the app's helper is at
// fault: its cause and what to fix, in place of the core's "no usable
// interface".
void AppendHelperResult(Report* r, const Settings& s, const Event& event) {
  r->json.Format("{\"event\":\"result\",\"result\":\"%s\",\"exit\":1",
                 s.id != nullptr ? "no match" : "no answer");
  tarq_diag::AppendFaultFields(&r->json, r->helper);
  if (s.id == nullptr) r->json.Append(",\"devices\":0,\"unlisted_answers\":0");
  r->json.Format(",\"elapsed_ms\":%.1f,\"interrupted\":%s}", event.elapsedMs,
                 event.interrupted ? "true" : "false");
}

void AppendSeparated(Report* r) { r->json.Append(r->events++ == 0 ? "[" : ","); }

void Collect(void* context, const Settings& s, const Event& event) {
  Report* r = static_cast<Report*>(context);
  const bool datagram = event.kind == EventKind::kDatagram || event.kind == EventKind::kFixedPort;
  if (datagram && r->reportedDatagrams == kMaxReportedDatagrams) {
    ++r->omittedDatagrams;
    return;
  }
  if (datagram) ++r->reportedDatagrams;
  if (event.kind == EventKind::kSummary && r->omittedDatagrams > 0) {
    AppendSeparated(r);
    r->json.Format("{\"event\":\"omitted\",\"datagrams\":%d}", r->omittedDatagrams);
    r->omittedDatagrams = 0;
  }
  AppendSeparated(r);
  if (event.kind == EventKind::kResult && r->helper.fault != tarq_diag::HelperFault::kNone) {
    AppendHelperResult(r, s, event);
    return;
  }
  tarq_probe::AppendEventJson(&r->json, s, event);
}

// One endpoint of the probe for each entry of the library's table: its
// socket, the interface name, and its destination.
int EndpointsOf(const mivo::ScopedTable& t, Endpoint* endpoints) {
  int count = 0;
  for (int32_t i = 0; i < t.count(); ++i) {
    const TarqBroadcastInfo& entry = t.at(i);
    const addrinfo* to = entry.addrInfo;
    if (entry.sock < 0 || to == nullptr || to->ai_addr == nullptr ||
        to->ai_addr->sa_family != AF_INET || to->ai_addrlen < sizeof(sockaddr_in)) {
      continue;
    }
    Endpoint& e = endpoints[count++];
    std::memcpy(e.name, entry.ifName, strnlen(entry.ifName, sizeof entry.ifName - 1));
    std::memcpy(&e.to, to->ai_addr, sizeof e.to);
    e.sock = entry.sock;
    sockaddr_in own = {};
    socklen_t ownLength = sizeof own;
    if (getsockname(e.sock, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0) {
      e.own = own.sin_addr;
    }
  }
  return count;
}

// The report's UTF-8 as the modified UTF-8 that NewStringUTF takes: the
// text is JSON, and a 4-byte form can only stand inside one of its strings,
// so it becomes the \u escapes of its surrogate pair there.
void ToModifiedUtf8Json(const tarq_probe::TextBuffer& in, tarq_probe::TextBuffer* out) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(in.text());
  const size_t length = in.length();
  size_t plain = 0;
  for (size_t i = 0; i < length;) {
    if (b[i] < 0xF0) {
      ++i;
      continue;
    }
    // Only well-formed UTF-8 reaches here (the core escapes the rest).
    out->Append(in.text() + plain, i - plain);
    const uint32_t c = (uint32_t{b[i]} & 0x07) << 18 | (uint32_t{b[i + 1]} & 0x3F) << 12 |
                       (uint32_t{b[i + 2]} & 0x3F) << 6 | (uint32_t{b[i + 3]} & 0x3F);
    const uint32_t v = c - 0x10000;
    out->Format("\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    i += 4;
    plain = i;
  }
  out->Append(in.text() + plain, length - plain);
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_kavro_quorvane_TarqDiagnostics_report(
    JNIEnv* env, jclass /*type*/, jint timeoutMs, jstring pairingId) {
  // The timeout counts from here, as a call's does: building the table is
  // part of it.
  const int64_t startNs = tarq_probe::NowNs();
  // The identifier as a real call compares it: in standard UTF-8, at most
  // its first 80 bytes.
  char id[tarq_probe::kComparedIdBytes + 1] = {};
  if (pairingId != nullptr) {
    const char* text = env->GetStringUTFChars(pairingId, nullptr);
    if (text == nullptr) return nullptr;
    mivo::ToStandardUtf8(text, id, sizeof id);
    env->ReleaseStringUTFChars(pairingId, text);
  }

  mivo::ScopedTable table;
  Report report;
  if (!table.Build(env, kEachInterfaceBroadcast)) {
    // The VM's own failed allocation stays pending for the app.
    if (env->ExceptionCheck()) return nullptr;
    // The library says only that it failed; the helper may be why.
    report.helper = tarq_diag::CheckHelper(env);
  }
  const ScopedEndpoints endpoints(table.count());
  if (endpoints.get() == nullptr) return env->NewStringUTF(kOutOfMemoryReport);
  const int count = EndpointsOf(table, endpoints.get());
  int fixedPortError = 0;
  const ScopedFd fixedPort(tarq_probe::OpenFixedPortWatch(&fixedPortError));

  Settings settings;
  settings.id = pairingId != nullptr ? id : nullptr;
  settings.timeoutMs = timeoutMs;
  settings.startNs = startNs;
  // With an identifier it stops at the match, as a call does; without one
  // it lists every device that answers within the timeout.
  settings.first = pairingId != nullptr;
  tarq_probe::RunProbe(settings, endpoints.get(), count, fixedPort.get(), fixedPortError, Collect,
                       &report);
  report.json.Append("]");
  tarq_probe::TextBuffer modified;
  ToModifiedUtf8Json(report.json, &modified);
  if (report.json.failed() || modified.failed()) {
    return env->NewStringUTF(kOutOfMemoryReport);
  }
  return env->NewStringUTF(modified.text());
}
