// SPDX-License-Identifier: Apache-2.0
// The field kit's command line, shared by tarq-probe and tarq-device so that
// both read options and refuse bad ones alike: every option with a value
// takes it as "--name VALUE" or "--name=VALUE"; a usage error is one line
// that names the option, and the bad value quoted, then a pointer to --help.
//
// Header-only and written against the C library alone, so that each tool
// still builds from its own source with one compiler command, and the probe
// for Android without a C++ runtime.
#ifndef MIVOQUORVANE_TOOLS_COMMAND_LINE_COMMAND_LINE_H
#define MIVOQUORVANE_TOOLS_COMMAND_LINE_COMMAND_LINE_H

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace field_kit {

// Room for a value as Quote() shows it.
inline constexpr size_t kQuotedSize = 256;

// `text` as the tools show a value in a message: in single quotes, with a
// quote and a backslash escaped (\' and \\) and every byte outside printable
// ASCII as \xHH, so that the message stays one readable line whatever was
// typed. A value too long for `out` is cut, and ends in "...".
inline const char* Quote(const char* text, char (&out)[kQuotedSize]) {
  size_t n = 0;
  out[n++] = '\'';
  // Room for the longest escape, the closing quote, "..." and the NUL.
  constexpr size_t kEnd = kQuotedSize - 4 - 1 - 3 - 1;
  for (const char* c = text; *c != '\0'; ++c) {
    if (n >= kEnd) {
      std::memcpy(out + n, "...", 3);
      n += 3;
      break;
    }
    const unsigned char b = static_cast<unsigned char>(*c);
    if (b == '\'' || b == '\\') {
      out[n++] = '\\';
      out[n++] = static_cast<char>(b);
    } else if (b >= 0x20 && b < 0x7F) {
      out[n++] = static_cast<char>(b);
    } else {
      n += static_cast<size_t>(std::snprintf(out + n, 5, "\\x%02x", b));
    }
  }
  out[n++] = '\'';
  out[n] = '\0';
  return out;
}

// Prints "TOOL: MESSAGE" and "try 'TOOL --help'" to stderr, and exits 2.
[[noreturn]] inline void VUsageError(const char* tool, const char* format, va_list args) {
  std::fprintf(stderr, "%s: ", tool);
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\ntry '%s --help'\n", tool);
  std::exit(2);
}

[[noreturn]] inline void UsageError(const char* tool, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
inline void UsageError(const char* tool, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VUsageError(tool, format, args);
}

// The arguments, one option at a time.
class Arguments {
 public:
  Arguments(const char* tool, int argc, char** argv) : tool_(tool), argc_(argc), argv_(argv) {}

  // Moves to the next option; false after the last.
  bool Next() {
    if (++i_ >= argc_) return false;
    const char* arg = argv_[i_];
    const char* equals = std::strncmp(arg, "--", 2) == 0 ? std::strchr(arg, '=') : nullptr;
    nameLength_ = equals != nullptr ? static_cast<size_t>(equals - arg) : std::strlen(arg);
    inlineValue_ = equals != nullptr ? equals + 1 : nullptr;
    std::snprintf(name_, sizeof name_, "%.*s", static_cast<int>(nameLength_), arg);
    return true;
  }

  // Whether the option is `option`, alone or as option=VALUE.
  bool Is(const char* option) const {
    return std::strlen(option) == nameLength_ && std::strncmp(argv_[i_], option, nameLength_) == 0;
  }

  // The option's name as given, without its value.
  const char* name() const { return name_; }

  // The option's value: after its '=', or else the next argument.
  const char* Value() {
    if (inlineValue_ != nullptr) return inlineValue_;
    if (i_ + 1 >= argc_) Error("missing value for %s", name_);
    return argv_[++i_];
  }

  // For an option that takes no value: refuses option=VALUE.
  void NoValue() const {
    char quoted[kQuotedSize];
    if (inlineValue_ != nullptr)
      Error("%s takes no value (got %s)", name_, Quote(inlineValue_, quoted));
  }

  // The option's value as a whole number from `low` to `high`.
  int Number(long low, long high) {
    const char* text = Value();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < low || value > high) {
      char quoted[kQuotedSize];
      Error("bad %s: %s (a whole number from %ld to %ld)", name_, Quote(text, quoted), low, high);
    }
    return static_cast<int>(value);
  }

  // Refuses an option that is none of `known` (null-terminated). A
  // single-dash spelling of a known option names the option meant.
  [[noreturn]] void Unknown(const char* const* known) const {
    char quoted[kQuotedSize];
    Quote(name_, quoted);
    for (const char* const* k = known; name_[0] == '-' && name_[1] != '-' && *k != nullptr; ++k) {
      if (std::strcmp(*k + 1, name_) == 0) Error("unknown option %s: did you mean %s?", quoted, *k);
    }
    Error("unknown option %s", quoted);
  }

  [[noreturn]] void Error(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    VUsageError(tool_, format, args);
  }

 private:
  const char* tool_;
  int argc_;
  char** argv_;
  int i_ = 0;
  size_t nameLength_ = 0;
  const char* inlineValue_ = nullptr;
  char name_[64] = {};
};

}  // namespace field_kit

#endif  // MIVOQUORVANE_TOOLS_COMMAND_LINE_COMMAND_LINE_H
