// Linux side of the start-up interface: the terminal is already our console, there is no
// COM, arguments arrive as local 8-bit text and the window manager draws the title bar.
#ifndef _WIN32
#include "host_platform.h"

#include "platform/log.h"
#include "ui/kit/fonts.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <cerrno>
#include <csignal>
#include <limits>

namespace ombrix::host {

void attachConsole() {}

ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;

QStringList commandLineArguments(int argc, char** argv) {
  QStringList out;
  for (int i = 1; i < argc; ++i) out << QString::fromLocal8Bit(argv[i]);
  return out;
}

void applyTitleBarTheme(QWindow*) {}

// The kit follows Qt's font-database change, which is all a Linux desktop sends.
void followSystemFontChanges(QWindow*) { kit::ensureKitFonts(); }

// Mesa's index file alone takes 1.25 MiB; the rest is room for a start's shaders.
constexpr qint64 kShaderCacheRoom = 16 * 1024 * 1024;

void keepShaderCacheOffAFullDisk() {
  for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"}) {
    if (qEnvironmentVariableIsSet(name)) return;
  }
  // Where Mesa puts it.
  QString dir = qEnvironmentVariable("MESA_SHADER_CACHE_DIR", qEnvironmentVariable("MESA_GLSL_CACHE_DIR"));
  if (dir.isEmpty()) {
    const QString cacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    dir = (cacheHome.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : cacheHome) +
          QStringLiteral("/mesa_shader_cache");
  }
  // The nearest folder that is there tells the disk.
  QFileInfo at(QDir::cleanPath(QDir(dir).absolutePath()));
  while (!at.exists() && !at.isRoot()) at = QFileInfo(at.absolutePath());
  const QStorageInfo disk(at.absoluteFilePath());
  // Mesa makes no cache on a disk it cannot write.
  if (!disk.isValid() || disk.isReadOnly() || disk.bytesAvailable() >= kShaderCacheRoom) return;
  qputenv("MESA_SHADER_CACHE_DISABLE", "true");
  platform::logLine("Host",
                    QStringLiteral("%1 bytes free for the OpenGL shader cache in %2: the cache is off for this run")
                        .arg(disk.bytesAvailable())
                        .arg(QDir::toNativeSeparators(dir)),
                    platform::LogLevel::Warning);
}

// As Qt judges a lock's holder: an id no process has is gone, and so is one whose program file
// has another name or cannot be read (another user's process) while /proc can be read.
bool processRuns(qint64 pid, const QString& programName) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
  if (!QFileInfo::exists(QStringLiteral("/proc/self/exe"))) return true;
  QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
  if (exe.isEmpty()) return false;
  // A program file replaced while it runs (an update) is still that program.
  const QLatin1String deleted(" (deleted)");
  if (exe.endsWith(deleted)) exe.chop(deleted.size());
  return QFileInfo(exe).fileName() == QFileInfo(programName).fileName();
}

}  // namespace ombrix::host
#endif
