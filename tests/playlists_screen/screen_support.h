#pragma once
// Shared by the playlist screen tests: the loop pumped together with the harness's fake clock
// (network replies arrive on the real loop, timers run on the fake clock), tasks awaited that
// way, a playlists host over a repository of the test's own, and the render of a view at
// 1280×720 and 1920×1080, left to right and mirrored.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "main/playlists_host.h"
#include "services/playlists/playlists_repository.h"
#include "support/task_outcome.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/guarded_dialog_route.h"

namespace ombrix::screens::testing {

inline AppLocalizations english() { return AppLocalizations::forLanguageCode(QStringLiteral("en")); }

template <class Pred>
bool pump(ui::ViewHarness& h, Pred pred, int rounds = 60000) {
  for (int i = 0; i < rounds && !pred(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    h.advance(5);
    if (i % 8 == 7) QThread::usleep(500);
  }
  return pred();
}

template <class T>
ombrix::testing::TaskOutcome<T> pumpTask(ui::ViewHarness& h, platform::Task<T> task) {
  auto out = std::make_shared<ombrix::testing::TaskOutcome<T>>();
  auto run = [](platform::Task<T> t, std::shared_ptr<ombrix::testing::TaskOutcome<T>> into) -> platform::Task<void> {
    platform::Task<ombrix::testing::TaskOutcome<T>> captured = ombrix::testing::captureOutcome(std::move(t));
    *into = co_await captured;
  };
  platform::Task<void> running = run(std::move(task), out);
  pump(h, [&] { return out->finished; });
  return *out;
}

// Routes popped in a test go with a deferred delete; the next test must not meet them.
inline void dropPoppedRoutes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

inline kit::DialogHost dialogHostOf(ui::ViewHarness& h) {
  return kit::DialogHost{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()};
}

// A host over the test's own repository; switching is answered by a callback.
class FakePlaylistsHost final : public PlaylistsHost {
public:
  PlaylistsRepository repository;
  std::optional<QString> macValue = QStringLiteral("OB:12:34:56:78:9A");
  int webOpened = 0;
  std::vector<std::pair<QString, bool>> switches;

  bool switching() const override { return false; }
  platform::Task<std::optional<QString>> mac() override {
    std::optional<QString> value = macValue;
    co_return value;
  }
  void dismissProgress() override {}
  platform::Task<PlaylistSwitchResult> switchTo(QString id, bool force) override {
    switches.emplace_back(id, force);
    co_return repository.snapshot() && repository.snapshot()->byId(id) ? PlaylistSwitchResult::ok
                                                                       : PlaylistSwitchResult::notFound;
  }
  platform::Task<PlaylistSwitchResult> retryLoad() override { co_return PlaylistSwitchResult::notFound; }
  std::unique_ptr<PlaylistsApi> api() override { return nullptr; }
  platform::Task<void> openWeb(std::function<bool()>) override {
    ++webOpened;
    co_return;
  }
  PlaylistsRepository& repo() override { return repository; }
};

inline PlaylistEntry entry(const char* id, const char* name, PlaylistType type, const char* url, bool isDefault = false) {
  PlaylistEntry e;
  e.id = QString::fromUtf8(id);
  e.name = QString::fromUtf8(name);
  e.type = type;
  e.url = QString::fromUtf8(url);
  if (type == PlaylistType::xtream) {
    e.xtreamUrl = e.url;
    e.username = QStringLiteral("user");
    e.password = QStringLiteral("secret");
  }
  e.isDefault = isDefault;
  return e;
}

// Renders the views (bottom to top, each with its view model) at both sizes, left to right
// and mirrored; keeps the PNGs under OMBRIX_RENDER_OUT. Returns the QML errors.
inline QStringList renderViews(const QString& name, const QList<QPair<QUrl, QObject*>>& layers,
                               const QList<QSize>& sizes = {QSize(1280, 720), QSize(1920, 1080)}) {
  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  QTemporaryDir tmp;
  QStringList errors;
  kit::SnackMessenger::instance().hide();
  QVariantList views;
  QVariantList models;
  for (const auto& layer : layers) {
    views << layer.first;
    models << QVariant::fromValue<QObject*>(layer.second);
  }
  for (const QSize size : sizes) {
    for (int rtl = 0; rtl < 2; ++rtl) {
      ui::RenderHarness harness{size};
      const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/playlists_screen/qml/ScreenHost.qml"));
      if (!harness.load(host, {{"views", views}, {"models", models}, {"rtl", rtl == 1}})) {
        errors << harness.errors();
        continue;
      }
      const QImage image = harness.grab();
      if (image.size() != size) errors << QStringLiteral("%1: no image").arg(name);
      const QString file = QStringLiteral("%1/%2_%3x%4%5.png")
                               .arg(out.isEmpty() ? tmp.path() : out, name)
                               .arg(size.width())
                               .arg(size.height())
                               .arg(rtl ? QStringLiteral("_rtl") : QString());
      image.save(file);
      errors << harness.errors();
    }
  }
  return errors;
}

}  // namespace ombrix::screens::testing
