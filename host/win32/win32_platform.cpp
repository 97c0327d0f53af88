// Windows side of the start-up interface and of the device facts: thin Qt glue over the
// Win32 pieces next to it, which build and are tested without Qt.
#ifdef _WIN32
#include "device_facts.h"
#include "host_platform.h"
#include "win32/win32_console.h"
#include "win32/win32_device.h"
#include "win32/win32_process.h"
#include "win32/win32_text.h"
#include "win32/win32_window.h"
#include "system_motion.h"
#include "ui/kit/fonts.h"
#include "ui/kit/motion_policy.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QWindow>
#include <objbase.h>

namespace ombrix::host {
namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

void readAnimationSetting() {
  if (const auto enabled = win32::clientAreaAnimationsEnabled()) {
    kit::UiEnvironment::instance().setPlatformRemovesAnimations(!*enabled);
  }
}

// Switching the system between light and dark apps changes the title bar at once; fonts
// installed or removed meanwhile are read again, and so is the animations setting.
class ThemeFollower final : public QAbstractNativeEventFilter {
public:
  void follow(HWND window) { _window = window; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "windows_generic_MSG" || !message) return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (!_window || msg->hwnd != _window) return false;
    if (win32::isThemeChangeMessage(msg->message)) win32::updateTheme(_window);
    if (win32::isFontChangeMessage(msg->message)) kit::reloadSystemFonts();
    if (win32::isAnimationSettingChange(msg->message, msg->wParam)) readAnimationSetting();
    return false;  // Qt still handles the message
  }

private:
  HWND _window = nullptr;
};

ThemeFollower& windowFollower() {
  static ThemeFollower follower;  // one window per process
  static bool installed = false;
  if (!installed && QCoreApplication::instance()) {
    QCoreApplication::instance()->installNativeEventFilter(&follower);
    installed = true;
  }
  return follower;
}

}  // namespace

void attachConsole() { win32::attachConsole(); }

ComApartment::ComApartment() { _initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }

ComApartment::~ComApartment() {
  if (_initialised) CoUninitialize();
}

// The 8-bit argv is in the ANSI code page; the UTF-16 command line is the real text.
QStringList commandLineArguments(int, char**) {
  QStringList out;
  for (const std::string& a : win32::commandLineArguments()) out << fromUtf8(a);
  return out;
}

void applyTitleBarTheme(QWindow* window) {
  if (!window) return;
  const HWND handle = reinterpret_cast<HWND>(window->winId());
  win32::updateTheme(handle);
  windowFollower().follow(handle);
}

void followSystemFontChanges(QWindow* window) {
  kit::ensureKitFonts();
  if (window) windowFollower().follow(reinterpret_cast<HWND>(window->winId()));
}

// Mesa, whose mapped cache this is about, is not the OpenGL of a Windows machine.
void keepShaderCacheOffAFullDisk() {}

// As Qt judges a lock's holder: it names the program by its file name without the extension.
bool processRuns(qint64 pid, const QString& programName) {
  if (pid <= 0 || pid > qint64(MAXDWORD)) return false;
  const std::optional<std::wstring> file = win32::runningProgramFile(static_cast<unsigned long>(pid));
  if (!file) return false;
  if (file->empty()) return true;
  const QString running = QFileInfo(QDir::fromNativeSeparators(QString::fromStdWString(*file))).completeBaseName();
  return running.compare(QFileInfo(programName).completeBaseName(), Qt::CaseInsensitive) == 0;
}

void followSystemAnimationSetting() {
  readAnimationSetting();
  windowFollower();
}

QVariantMap deviceProfileMap() {
  const win32::DeviceProfile p = win32::deviceProfile();
  QVariantMap m;
  m.insert(QStringLiteral("totalMemMb"), p.totalMemMb);
  m.insert(QStringLiteral("isTv"), false);
  m.insert(QStringLiteral("isTablet"), false);
  if (p.manufacturer) m.insert(QStringLiteral("manufacturer"), fromUtf8(*p.manufacturer));
  if (p.model) m.insert(QStringLiteral("model"), fromUtf8(*p.model));
  if (p.release) {
    m.insert(QStringLiteral("sdk"), p.release->sdk);
    m.insert(QStringLiteral("osRelease"), fromUtf8(p.release->text));
  }
  m.insert(QStringLiteral("appVersionName"), QString::fromLatin1(kHostVersionName));
  m.insert(QStringLiteral("appBuild"), kHostBuild);
  return m;
}

QVariantMap stableDeviceIdMap() {
  const win32::StableDeviceId id = win32::stableDeviceId();
  return {{QStringLiteral("id"), fromUtf8(id.id)}, {QStringLiteral("source"), fromUtf8(id.source)}};
}

}  // namespace ombrix::host
#endif
