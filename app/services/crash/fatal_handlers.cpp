/*
 * Leaves one JSON report in a file when the process dies from a fatal signal or an uncaught
 * exception. Ordinary code (install, setContext) fills static buffers ahead of time, and
 * onFatalSignal reads them while formatting into g_report. An exception arrives through
 * onTerminate and writeReport instead; both paths share buildReport and writeFile. Whichever path
 * comes first claims g_written, so the abort that ends onTerminate produces no second report.
 * install must run first: it sets the directory, fills the module table and opens the gate that
 * writeReport checks.
 */
#include "services/crash/fatal_handlers.h"

#include "utils/app_version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <time.h>
#include <unistd.h>

namespace ombrix {
namespace {

// Everything the signal path reads lives in static memory, prepared outside the handler.
constexpr int kMaxPath = 1024;
constexpr int kMaxContext = 24 * 1024;
constexpr int kMaxModules = 256;
constexpr int kModuleName = 64;
constexpr int kMaxFrames = 48;
constexpr int kReportSize = 96 * 1024;

// The range is half open, [start, end). bias is what frameText subtracts: with bias 0x7f1000,
// address 0x7f3234 is printed as +0x2234, the same offset wherever the module was loaded.
struct LoadedModule {
  uintptr_t start;
  uintptr_t end;
  uintptr_t bias;
  char name[kModuleName];
};

struct ModuleTable {
  int count;
  LoadedModule modules[kMaxModules];
};

char g_dir[kMaxPath];
char g_version[32];
// Context and module table exist twice. A writer fills the copy that the slot index does not name
// and then switches the index, so a signal in the middle of an update still finds a finished copy.
char g_context[2][kMaxContext];
int g_contextLen[2];
std::atomic<int> g_contextSlot{0};
ModuleTable g_modules[2];
std::atomic<int> g_moduleSlot{0};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_writing{true};
std::atomic<bool> g_written{false};
// Set by the first signal and not reset. A different signal raised while the report is being
// built, say SIGBUS during SIGSEGV, goes straight to restoreAndRaise instead of overwriting
// g_report.
std::atomic<int> g_inSignal{0};
char g_report[kReportSize];
std::mutex g_prepareMutex;  // outside signal context only

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Indexed by signal number, so each number in kSignals must stay below 64.
struct sigaction g_previous[64];
std::terminate_handler g_previousTerminate = nullptr;
char g_altStack[64 * 1024];

// ---- async-signal-safe text building ----

struct SafeWriter {
  // Text past cap is dropped without notice, so len stays within cap. No terminator is written;
  // callers that need one pass their buffer size minus one and add it at len.
  char* buf;
  int cap;
  int len = 0;

  void raw(const char* s, int n) {
    for (int i = 0; i < n && len < cap; ++i) buf[len++] = s[i];
  }
  void raw(const char* s) { raw(s, int(std::strlen(s))); }
  void ch(char c) {
    if (len < cap) buf[len++] = c;
  }
  // Digits come out lowest first and are then written backwards: 305 fills tmp with 5, 0, 3. The
  // do-while makes zero print as 0.
  void dec(unsigned long long v) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = char('0' + v % 10);
      v /= 10;
    } while (v && n < 24);
    while (n) ch(tmp[--n]);
  }
  void hex(uintptr_t v) {
    raw("0x");
    char tmp[20];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v && n < 20);
    while (n) ch(tmp[--n]);
  }
  // JSON string contents: quotes, backslashes and control characters escaped; other bytes
  // (UTF-8) as they are.
  void escaped(const char* s) {
    for (; *s; ++s) {
      // As signed char, UTF-8 bytes such as 0xc3 would be negative and end up in the control
      // character branch below.
      const unsigned char c = static_cast<unsigned char>(*s);
      if (c == '"' || c == '\\') {
        ch('\\');
        ch(char(c));
      } else if (c == '\n') {
        raw("\\n");
      } else if (c < 0x20) {
        raw("\\u00");
        ch("0123456789abcdef"[c >> 4]);
        ch("0123456789abcdef"[c & 0xf]);
      } else {
        ch(char(c));
      }
    }
  }
};

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void copyText(char* dst, int cap, const char* src) {
  int i = 0;
  for (; src[i] && i < cap - 1; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

// One frame as "module+0xoffset", or the bare address outside every known module.
void frameText(SafeWriter& w, uintptr_t addr) {
  const ModuleTable& table = g_modules[g_moduleSlot.load(std::memory_order_acquire)];
  for (int i = 0; i < table.count; ++i) {
    const LoadedModule& m = table.modules[i];
    if (addr >= m.start && addr < m.end) {
      w.escaped(m.name);
      w.ch('+');
      w.hex(addr - m.bias);
      return;
    }
  }
  w.hex(addr);
}

// Writes inside an open JSON string, hence a backslash and an n instead of a real line break.
// Numbering starts at 0 after the skipped frames; a skip of count or more writes nothing.
void stackOfFrames(SafeWriter& w, void* const* frames, int count, int skip) {
  int n = 0;
  for (int i = skip; i < count; ++i, ++n) {
    if (n) w.raw("\\n");
    w.ch('#');
    w.dec(unsigned(n));
    w.raw("      ");
    frameText(w, reinterpret_cast<uintptr_t>(frames[i]));
  }
}

// The report line, built in g_report. error and stack are JSON-escaped here unless
// stackIsJson (a stack already written as escaped text).
int buildReport(const char* error, const char* reason, void (*stack)(SafeWriter&, const void*), const void* stackArg) {
  SafeWriter w{g_report, kReportSize};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  w.raw("{\"v\":1,\"time_ms\":");
  // Milliseconds since the epoch: 1700000000 s and 250000000 ns give 1700000000250.
  w.dec((unsigned long long)(ts.tv_sec) * 1000ULL + (unsigned long long)(ts.tv_nsec / 1000000));
  w.raw(",\"fatal\":true,\"reason\":\"");
  w.escaped(reason);
  w.raw("\",\"error\":\"");
  w.escaped(error);
  w.raw("\",\"stack\":\"");
  stack(w, stackArg);
  w.raw("\",\"app_version\":\"");
  w.escaped(g_version);
  w.raw("\",\"pid\":");
  w.dec((unsigned long long)getpid());
  const int slot = g_contextSlot.load(std::memory_order_acquire);
  const char* ctx = g_context[slot];
  const int ctxLen = g_contextLen[slot];
  // Splices the context members into this object: {"keys":{},"log":[]} loses its outer braces and
  // follows a comma. An empty {} has length 2 and is skipped, as the comma would otherwise stand
  // right before the closing brace.
  if (ctxLen > 2 && ctx[0] == '{' && ctx[ctxLen - 1] == '}') {
    w.ch(',');
    w.raw(ctx + 1, ctxLen - 2);
  }
  w.raw("}\n");
  return w.len;
}

bool writeFile(int len) {
  char tmp[kMaxPath + 64];
  char target[kMaxPath + 64];
  SafeWriter a{tmp, int(sizeof tmp) - 1};
  a.raw(g_dir);
  a.raw("/");
  a.raw(FatalHandlers::kFilePrefix);
  a.dec((unsigned long long)getpid());
  SafeWriter b{target, int(sizeof target) - 1};
  // The shared stem has to be copied before .tmp is added to it. Both names lie in one directory,
  // so rename can switch them in one step.
  b.raw(tmp, a.len);
  a.raw(".tmp");
  b.raw(".json");
  tmp[a.len] = '\0';
  target[b.len] = '\0';
  const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  int done = 0;
  bool ok = true;
  while (done < len) {
    const ssize_t n = write(fd, g_report + done, size_t(len - done));
    // write may be interrupted or take only part of the data; the loop then retries or goes on
    // from done.
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += int(n);
  }
  // Synced before the rename, so the final name is not given to data that has yet to reach the
  // disk.
  if (ok) ok = fsync(fd) == 0;
  close(fd);
  if (!ok) {
    unlink(tmp);
    return false;
  }
  // The report appears whole or not at all.
  if (rename(tmp, target) != 0) {
    unlink(tmp);
    return false;
  }
  return true;
}

struct SignalStack {
  void* frames[kMaxFrames];
  int count;
};

void signalStack(SafeWriter& w, const void* arg) {
  const auto* s = static_cast<const SignalStack*>(arg);
  // Frames 0 and 1 are this handler; the signal trampoline follows.
  stackOfFrames(w, s->frames, s->count, 2);
}

void textStack(SafeWriter& w, const void* arg) { w.escaped(static_cast<const char*>(arg)); }

void restoreAndRaise(int sig) {
  struct sigaction previous = g_previous[sig];
  // raise would discard an ignored signal, and the process would return to the code that failed.
  if (previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  sigaction(sig, &previous, nullptr);
  // Delivered once this handler returns: to the previous handler, or the default action.
  raise(sig);
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
  if (g_inSignal.exchange(1) == 0 && g_writing.load() && !g_written.exchange(true)) {
    SignalStack stack{};
    stack.count = backtrace(stack.frames, kMaxFrames);
    char error[128];
    SafeWriter e{error, int(sizeof error) - 1};
    e.raw("Fatal signal ");
    e.raw(signalName(sig));
    if (info) {
      e.raw(" code ");
      // dec takes unsigned values, so the sign is dropped: abort on Linux gives SI_TKILL, -6,
      // which is shown as code 6.
      e.dec(unsigned(info->si_code < 0 ? -info->si_code : info->si_code));
      if (sig == SIGSEGV || sig == SIGBUS) {
        e.raw(" at ");
        e.hex(reinterpret_cast<uintptr_t>(info->si_addr));
      }
    }
    error[e.len] = '\0';
    const int len = buildReport(error, "signal", &signalStack, &stack);
    writeFile(len);
  }
  restoreAndRaise(sig);
}

// ---- outside signal context ----

int collectModule(dl_phdr_info* info, size_t, void* data) {
  auto* table = static_cast<ModuleTable*>(data);
  // A nonzero return ends dl_iterate_phdr, so modules after the 256th are left out and their
  // frames appear as bare addresses.
  if (table->count >= kMaxModules) return 1;
  // The bounds start reversed, so a module without PT_LOAD segments keeps lo >= hi and is skipped.
  uintptr_t lo = UINTPTR_MAX;
  uintptr_t hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<uintptr_t>(lo, info->dlpi_addr + ph.p_vaddr);
    hi = std::max<uintptr_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  if (lo >= hi) return 0;
  LoadedModule& m = table->modules[table->count++];
  m.start = lo;
  m.end = hi;
  m.bias = info->dlpi_addr;
  // Base names only: full paths can name the user's home.
  const char* name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : nullptr;
  if (name) {
    const char* slash = std::strrchr(name, '/');
    copyText(m.name, kModuleName, slash ? slash + 1 : name);
  } else {
    copyText(m.name, kModuleName, "main");
  }
  return 0;
}

// Callers hold g_prepareMutex; two at once would pick the same spare table. setContext calls this
// as well, which brings in libraries loaded since the last time.
void refreshModules() {
  const int next = 1 - g_moduleSlot.load();
  g_modules[next].count = 0;
  dl_iterate_phdr(&collectModule, &g_modules[next]);
  g_moduleSlot.store(next, std::memory_order_release);
}

// Rethrowing the current exception gives access to its type and message. When terminate is called
// without an exception, the text stays "std::terminate".
void onTerminate() {
  QString error = QStringLiteral("std::terminate");
  try {
    if (std::exception_ptr e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        int status = 0;
        char* name = abi::__cxa_demangle(typeid(ex).name(), nullptr, nullptr, &status);
        error = QStringLiteral("Uncaught %1: %2").arg(QString::fromUtf8(status == 0 && name ? name : "exception"),
                                                      QString::fromUtf8(ex.what()));
        std::free(name);
      } catch (...) {
        error = QStringLiteral("Uncaught exception of unknown type");
      }
    }
  } catch (...) {
  }
  // Scrubbing happens when the report is taken in; here the text is only bounded.
  FatalHandlers::writeReport(error.left(3000).toUtf8().constData(), currentStackText(2).toUtf8().constData(),
                             "uncaught");
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

}  // namespace

void FatalHandlers::install(const QString& pendingDir) {
  {
    std::lock_guard lock(g_prepareMutex);
    QDir().mkpath(pendingDir);
    QFile::setPermissions(pendingDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Converted to bytes here because a QString conversion allocates, which a signal handler must
    // not do.
    copyText(g_dir, kMaxPath, QFile::encodeName(pendingDir).constData());
    copyText(g_version, int(sizeof g_version), kAppVersion);
    refreshModules();
  }
  // A second registration would save onFatalSignal as its own predecessor in g_previous, and
  // restoreAndRaise would keep coming back to it.
  if (g_installed.exchange(true)) return;
  // backtrace() loads its unwinder on first use; do that now, not inside a handler.
  void* warm[2];
  backtrace(warm, 2);
  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof g_altStack;
  // Gives the handler room to run after a stack overflow. The setting applies to the calling
  // thread only.
  sigaltstack(&ss, nullptr);
  for (int sig : kSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = &onFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(sig, &sa, &g_previous[sig]);
  }
  g_previousTerminate = std::set_terminate(&onTerminate);
}

bool FatalHandlers::installed() { return g_installed.load(); }

void FatalHandlers::setContext(const QByteArray& jsonObject) {
  std::lock_guard lock(g_prepareMutex);
  const int next = 1 - g_contextSlot.load();
  // A context that does not fit is left out whole rather than cut into broken JSON.
  const int len = jsonObject.size() < kMaxContext ? int(jsonObject.size()) : 0;
  std::memcpy(g_context[next], jsonObject.constData(), size_t(len));
  g_contextLen[next] = len;
  // Pairs with the acquire load in buildReport: whoever sees the new index also sees the bytes and
  // length stored before it.
  g_contextSlot.store(next, std::memory_order_release);
  refreshModules();
}

void FatalHandlers::setWriting(bool on) { g_writing.store(on); }

bool FatalHandlers::writeReport(const char* error, const char* stack, const char* reason) {
  // g_written is tested last, so a call refused because writing is off does not use up the one
  // report.
  if (!g_installed.load() || !g_writing.load() || g_written.exchange(true)) return false;
  std::lock_guard lock(g_prepareMutex);
  const int len = buildReport(error, reason, &textStack, stack);
  return writeFile(len);
}

// Frame 0 is this function itself, so the default of 1 starts at the caller; onTerminate passes 2
// to leave itself out too.
QString currentStackText(int skipFrames) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  QStringList lines;
  for (int i = skipFrames; i < count; ++i) {
    const auto addr = reinterpret_cast<uintptr_t>(frames[i]);
    QString where = QStringLiteral("0x%1").arg(addr, 0, 16);
    Dl_info info{};
    if (dladdr(frames[i], &info) && info.dli_fname) {
      const QString module = QFileInfo(QFile::decodeName(info.dli_fname)).fileName();
      where = QStringLiteral("%1+0x%2").arg(module).arg(addr - reinterpret_cast<uintptr_t>(info.dli_fbase), 0, 16);
      if (info.dli_sname) {
        int status = 0;
        char* name = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        where += QLatin1Char(' ') + QString::fromUtf8(status == 0 && name ? name : info.dli_sname);
        std::free(name);
      }
    }
    lines << QStringLiteral("#%1      %2").arg(i - skipFrames).arg(where);
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace ombrix
