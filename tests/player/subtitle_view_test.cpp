// Subtitles on the standard player of the running application (offscreen, real libmpv): the
// engine's text drawn in the player's one style, 24 px up from the bottom, and kept above the
// bottom bar while the controls show; the picture under the band is darkened, the words white.
#include <QQuickItem>
#include <QQuickView>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "player/mpv_engine.h"
#include "player/mpv_video_item.h"
#include "player/player_screen.h"
#include "running_app_fixture.h"
#include "support/overlap_check.h"
#include "support/text_ink_check.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

class SubtitleViewTest : public RunningAppTest {};

// The last shown item of that name in the visual tree (a repeater's rows are not QObject
// children of the page).
QQuickItem* findShown(QQuickItem* item, const QLatin1String& name) {
  QQuickItem* found = nullptr;
  if (item->objectName() == name && item->isVisible() && item->width() > 0) found = item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* f = findShown(child, name)) found = f;
  return found;
}

QQuickItem* shownItem(ui::UiEngine& engine, const char* name) {
  return findShown(engine.view()->contentItem(), QLatin1String(name));
}

QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

double luminanceSum(const QImage& image, const QRect& area) {
  double sum = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      sum += 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
    }
  return sum;
}

}  // namespace

TEST_F(SubtitleViewTest, TheEnginesTextIsDrawnInThePlayersStyleAboveTheControls) {
  App app;
  ASSERT_TRUE(start(app));
  ui::UiEngine& engine = app.engine;
  PlayerItem item;
  item.url = QString::fromStdString(demo.baseUrl()) + QStringLiteral("/movie/demo/demo/7.mp4");
  item.title = QStringLiteral("Film");
  item.type = QStringLiteral("movie");
  item.contentId = QStringLiteral("m7");
  PlayerScreen::Options options;
  options.engineFactory = [](QObject* parent) { return new MpvEngine(MpvEngine::Options{true}, parent); };
  auto route = PlayerScreen::makeRoute(item, options);
  auto* screen = qobject_cast<PlayerScreen*>(route->viewModel());
  ASSERT_NE(screen, nullptr);
  auto pushed = engine.navigator().push(std::move(route));
  screen->start();
  ASSERT_TRUE(waitUntil([&] { return screen->started() && screen->videoConfirmed(); }));

  // Paused inside the first cue with the controls hidden, the line stands still.
  screen->togglePlayPause();
  screen->hideControls();
  auto pick = screen->engine()->selectTrack(QStringLiteral("sub"), QStringLiteral("1"));
  QCoro::waitFor(std::move(pick));
  screen->engine()->seek(Micros(800'000));
  ASSERT_TRUE(waitUntil([&] { return screen->subtitleText() == u"First subtitle"; }, 10000))
      << screen->subtitleText().toStdString();

  QQuickItem* line = nullptr;
  QQuickItem* band = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    line = shownItem(engine, "playerSubtitleLine");
    band = shownItem(engine, "playerSubtitleBand");
    return line && band && line->property("text").toString() == u"First subtitle";
  }, 5000));
  const QFont font = line->property("font").value<QFont>();
  EXPECT_EQ(font.pixelSize(), 32);
  EXPECT_EQ(font.weight(), QFont::Normal);
  EXPECT_FALSE(font.italic());
  EXPECT_EQ(line->height(), 45.0);  // one line of 1.4 × 32 px
  EXPECT_EQ(line->property("color").value<QColor>(), QColor(Qt::white));
  EXPECT_EQ(line->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
  EXPECT_EQ(band->property("color").value<QColor>(), QColor(0, 0, 0, 0xAA));

  // 24 px up from the bottom, centred, within 16 px of the sides; above the bottom bar (and 24
  // px clear of it) while the controls show, and down again once they went. The bar fades in and
  // out: each place is awaited with the bar shown or gone, never read in the middle of a fade.
  const QSizeF view = engine.view()->size();
  double barHeight = 0;
  for (const bool controls : {false, true, false}) {
    SCOPED_TRACE(controls ? "controls shown" : "controls hidden");
    if (controls) screen->showControls();
    else screen->hideControls();
    QQuickItem* bar = nullptr;
    double bottom = 0;
    EXPECT_TRUE(waitUntil([&] {
      bar = shownItem(engine, "playerBottomBar");
      bottom = view.height() - 24 - (bar ? bar->height() : 0);
      return (bar != nullptr) == controls && std::abs(sceneRect(band).bottom() - bottom) < 0.5;
    }, 10000)) << "bar " << (bar ? "shown" : "gone") << ", band bottom " << sceneRect(band).bottom() << " for "
                << bottom;
    if (bar) barHeight = bar->height();
    const QRectF r = sceneRect(band);
    EXPECT_NEAR(r.center().x(), view.width() / 2, 1.0);
    EXPECT_GE(r.left(), 16.0);
    EXPECT_LE(r.right(), view.width() - 16.0);
    EXPECT_NEAR(r.height(), 45.0, 0.5);
  }
  EXPECT_GT(barHeight, 60.0);

  // The drawn window: white words on the band, and the picture under the band's top rows (no
  // words there) at a third of its brightness (alpha 0xAA black over it).
  auto* video = qobject_cast<MpvVideoItem*>(shownItem(engine, "playerVideo"));
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(waitUntil([&] { return video->lastFrame().width() == 320; }, 5000));
  const QImage frame = video->lastFrame().scaled(view.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage shot = engine.view()->grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), view.toSize());
  const QStringList over = render_check::overlaps(engine.view()->rootObject());
  EXPECT_TRUE(over.isEmpty()) << over.join(QStringLiteral("; ")).toStdString();
  const QStringList off = render_check::misplacedTexts(engine.view()->rootObject());
  EXPECT_TRUE(off.isEmpty()) << off.join(QStringLiteral("; ")).toStdString();
  const QRect area = sceneRect(band).toAlignedRect().adjusted(2, 1, -2, -1);
  int white = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(shot.pixel(x, y)) > 235) ++white;
  EXPECT_GT(white, 200);
  const QRect top(area.left(), area.top(), area.width(), 3);
  const double under = luminanceSum(frame, top);
  ASSERT_GT(under, 20.0 * top.width() * top.height()) << "the picture under the band is too dark to tell";
  const double ratio = luminanceSum(shot, top) / under;
  EXPECT_GT(ratio, 0.25);
  EXPECT_LT(ratio, 0.42);

  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return pushed.isReady(); }));
}
