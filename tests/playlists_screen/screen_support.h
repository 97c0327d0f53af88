#pragma once
// Shared by the playlist screen tests: the loop pumped together with the harness's fake clock
// (network replies arrive on the real loop, timers run on the fake clock), tasks awaited that
// way, and a playlists host over a repository of the test's own; the dialog host and the
// render of views come from support/.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "main/playlists_host.h"
#include "services/playlists/playlists_repository.h"
#include "support/screen_render.h"
#include "support/task_outcome.h"
#include "ui/engine/view_harness.h"

namespace ombrix::screens::testing {

inline AppLocalizations english() { return AppLocalizations::forLanguageCode(QStringLiteral("en")); }

template <class Pred>
bool pump(ui::ViewHarness& h, Pred pred, int rounds = 60000) {
  return screen_render::pumpWithClock(h, pred, rounds, 5, 8, 500);
}

// For steps that wait on real transfers (a probe, a download from a server on 127.0.0.1): the
// clock moves with real time, so a time limit of the code under test cannot pass before the
// transfer could answer, however busy the machine (pump's clock runs far ahead of it).
template <class Pred>
bool pumpInRealTime(ui::ViewHarness& h, Pred pred, int limitMs = 120000) {
  QTimer tick;  // wakes the wait below to move the clock
  tick.start(5);
  QElapsedTimer real;
  real.start();
  qint64 moved = 0;
  while (!pred() && real.elapsed() < limitMs) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 now = real.elapsed();
    h.advance(now - moved);
    moved = now;
  }
  return pred();
}

template <class T>
ombrix::testing::TaskOutcome<T> pumpTaskInRealTime(ui::ViewHarness& h, platform::Task<T> task) {
  auto out = std::make_shared<ombrix::testing::TaskOutcome<T>>();
  auto run = [](platform::Task<T> t, std::shared_ptr<ombrix::testing::TaskOutcome<T>> into) -> platform::Task<void> {
    platform::Task<ombrix::testing::TaskOutcome<T>> captured = ombrix::testing::captureOutcome(std::move(t));
    *into = co_await captured;
  };
  platform::Task<void> running = run(std::move(task), out);
  pumpInRealTime(h, [&] { return out->finished; });
  return *out;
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

using screen_render::dialogHostOf;
using screen_render::renderViews;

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

}  // namespace ombrix::screens::testing
