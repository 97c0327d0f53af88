#pragma once
// A small self-contained test harness for the Windows cross build, where GoogleTest is
// not available: cases register themselves, checks report file, line and values, and
// the run ends with "N passed, N failed, N skipped" and a non-zero exit code on any failure.
// A case that cannot run here calls SKIP(reason): it counts as skipped, never as passed, and
// with OMBRIX_CHECK_NO_SKIPS set in the environment as failed.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace check {

struct Case {
  const char* name;
  std::function<void()> body;
};

inline std::vector<Case>& cases() {
  static std::vector<Case> all;
  return all;
}

inline int& failuresInCase() {
  static int n = 0;
  return n;
}

struct Register {
  Register(const char* name, std::function<void()> body) { cases().push_back({name, std::move(body)}); }
};

struct Skipped {
  std::string reason;
};

inline void fail(const char* file, int line, const std::string& what) {
  ++failuresInCase();
  std::printf("  %s:%d: %s\n", file, line, what.c_str());
}

// Printable form of a value, with texts quoted and their bytes escaped.
template <typename T>
std::string show(const T& value) {
  std::ostringstream s;
  if constexpr (std::is_convertible_v<T, std::string>) {
    s << '"';
    for (unsigned char c : std::string(value)) {
      if (c >= 0x20 && c < 0x7f) {
        s << c;
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        s << buf;
      }
    }
    s << '"';
  } else if constexpr (std::is_same_v<T, bool>) {
    s << (value ? "true" : "false");
  } else {
    s << value;
  }
  return s.str();
}

inline int runAll() {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  const bool noSkips = std::getenv("OMBRIX_CHECK_NO_SKIPS") != nullptr;
  for (const Case& c : cases()) {
    failuresInCase() = 0;
    std::printf("[ RUN  ] %s\n", c.name);
    try {
      c.body();
    } catch (const Skipped& s) {
      if (failuresInCase() == 0) {
        if (noSkips) {
          fail(__FILE__, __LINE__, "skipped where every case must run: " + s.reason);
        } else {
          ++skipped;
          std::printf("[ SKIP ] %s: %s\n", c.name, s.reason.c_str());
          continue;
        }
      }
    } catch (const std::exception& e) {
      fail(__FILE__, __LINE__, std::string("exception: ") + e.what());
    } catch (...) {
      fail(__FILE__, __LINE__, "unknown exception");
    }
    if (failuresInCase() == 0) {
      ++passed;
      std::printf("[  OK  ] %s\n", c.name);
    } else {
      ++failed;
      std::printf("[ FAIL ] %s\n", c.name);
    }
  }
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}

}  // namespace check

#define CHECK_CONCAT2(a, b) a##b
#define CHECK_CONCAT(a, b) CHECK_CONCAT2(a, b)
#define TEST_CASE(name)                                                          \
  static void CHECK_CONCAT(checkCase_, __LINE__)();                             \
  static const check::Register CHECK_CONCAT(checkRegister_, __LINE__)(name,     \
                                                                    &CHECK_CONCAT(checkCase_, __LINE__)); \
  static void CHECK_CONCAT(checkCase_, __LINE__)()

#define SKIP(reason) throw check::Skipped{reason}

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) check::fail(__FILE__, __LINE__, "CHECK(" #cond ")"); \
  } while (0)

// `note` says which row of a table failed.
#define CHECK_EQ_NOTE(actual, expected, note)                                                                 \
  do {                                                                                                        \
    const auto& checkActual = (actual);                                                                      \
    const auto& checkExpected = (expected);                                                                  \
    if (!(checkActual == checkExpected)) {                                                                   \
      check::fail(__FILE__, __LINE__,                                                                        \
                  std::string(#actual " == " #expected ": ") + check::show(checkActual) + " vs " +           \
                      check::show(checkExpected) + " [" + std::string(note) + "]");                          \
    }                                                                                                         \
  } while (0)

#define CHECK_EQ(actual, expected) CHECK_EQ_NOTE(actual, expected, "")
