/*
 * Passes http and https links opened through QDesktopServices on to the system browser. Once
 * install has made the single launcher the handler for both schemes, such links arrive in openUrl,
 * which checks them with canLaunch and then uses the test opener if one is set, else
 * openInSystemBrowser. A refused link and a failed start are logged, and neither counts as
 * launched.
 */
#include "url_launcher.h"

#include "platform/log.h"

#include <QDesktopServices>
#include <QProcess>

#ifdef _WIN32
#include "win32/win32_windows.h"

#include <shellapi.h>
#endif

namespace ombrix::host {
namespace {

bool openInSystemBrowser(const QUrl& url) {
  const QString text = url.toString(QUrl::FullyEncoded);
#ifdef _WIN32
  const std::wstring wide = text.toStdWString();
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns no real handle: a value up to 32 is an error code.
  return result > 32;
#else
  // Never through a shell: the link is one argument.
  return QProcess::startDetached(QStringLiteral("xdg-open"), {text});
#endif
}

}  // namespace

HostUrlLauncher& HostUrlLauncher::instance() {
  static HostUrlLauncher* launcher = new HostUrlLauncher();  // lives until exit, as QDesktopServices' handler
  return *launcher;
}

bool HostUrlLauncher::install() {
  if (_installed) return true;
  QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
  QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
  _installed = true;
  return true;
}

void HostUrlLauncher::uninstall() {
  // Without this check a call before install would drop handlers that other code set for these
  // schemes.
  if (!_installed) return;
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  _installed = false;
}

bool HostUrlLauncher::canLaunch(const QUrl& url) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

void HostUrlLauncher::openUrl(const QUrl& url) {
  if (!canLaunch(url)) {
    platform::logLine("Host", QStringLiteral("link refused: %1").arg(url.toString()), platform::LogLevel::Warning);
    return;
  }
  const bool ok = _opener ? _opener(url) : openInSystemBrowser(url);
  if (ok) ++_launched;
  if (!ok) platform::logLine("Host", QStringLiteral("link not opened: %1").arg(url.toString()), platform::LogLevel::Warning);
}

}  // namespace ombrix::host
