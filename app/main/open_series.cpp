/*
 * Turns the opener's loose arguments into a series channel, asks the parental guard about its
 * group and name, and opens the detail screen only when allowed.
 */
#include "main/app_services.h"
#include "main/screen_openers.h"

#include <QPointer>

#include "screens/browser/browser_screen.h"
#include "screens/browser/series_detail_screen.h"
#include "services/storage/parental_guard.h"
#include "ui/engine/ui_engine.h"

namespace ombrix::screens {

void openSeriesScreen(const ScreenContext& context) {
  if (!context.engine) return;
  const QVariantMap& a = context.args;
  ChannelFields f;
  // "id" is used only when the "seriesId" key is absent; a present but empty "seriesId" does not
  // fall back.
  f.id = a.value(QStringLiteral("seriesId"), a.value(QStringLiteral("id"))).toString();
  f.name = a.value(QStringLiteral("name")).toString();
  f.streamUrl = a.value(QStringLiteral("url")).toString();
  const QString logo = a.value(QStringLiteral("logo")).toString();
  if (!logo.isEmpty()) f.logoUrl = logo;
  const QString group = a.value(QStringLiteral("group")).toString();
  if (!group.isEmpty()) f.groupTitle = group;
  f.type = QStringLiteral("series");
  if (f.id.trimmed().isEmpty()) return;
  ui::UiEngine* engine = context.engine;
  AppServices* app = context.app;
  // Captures nothing: the coroutine keeps its parameters in its own frame, whereas captures would
  // die with this lambda while the PIN prompt is still waiting.
  auto open = [](ui::UiEngine* engine, AppServices* app, Channel series) -> platform::Task<void> {
    // The PIN pad answers for a context that still exists: the composition root.
    auto asking = ParentalGuard::instance().ensureAllowed(QPointer<QObject>(app), series.groupTitle(), series.name());
    const bool allowed = co_await asking;
    if (!allowed) co_return;
    auto opening = SeriesDetailScreen::openFor(*engine, app, std::move(series));
    co_await opening;
  };
  BrowserScreenState::background(open(engine, app, Channel(f)));
}

}  // namespace ombrix::screens
