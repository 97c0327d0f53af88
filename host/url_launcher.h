#pragma once
// The host's URL launcher: links the application opens (QDesktopServices::openUrl, e.g. the
// playlists management web page) come here for the http and https schemes. Only absolute
// http(s) links without credentials go to the system browser; anything else is refused.
#include <QObject>
#include <QUrl>
#include <functional>

namespace ombrix::host {

class HostUrlLauncher final : public QObject {
  Q_OBJECT
public:
  static HostUrlLauncher& instance();

  // Takes over http and https for QDesktopServices; true once installed.
  bool install();
  bool installed() const { return _installed; }
  // Gives http and https back to the system's own handling.
  void uninstall();

  static bool canLaunch(const QUrl& url);

  // Hands the link to the system browser (xdg-open on Linux, the shell on Windows);
  // tests replace it.
  using Opener = std::function<bool(const QUrl&)>;
  void setOpenerForTests(Opener opener) { _opener = std::move(opener); }
  int launched() const { return _launched; }

public slots:
  // QDesktopServices calls this (by name) for the schemes it was given.
  void openUrl(const QUrl& url);

private:
  HostUrlLauncher() = default;
  bool _installed = false;
  int _launched = 0;
  Opener _opener;
};

}  // namespace ombrix::host
