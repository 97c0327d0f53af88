// The kit's components rendered off screen at 1280×720: every component loads without a
// warning, focused and unfocused states differ where the focus is drawn, Arabic mirrors the
// rows, and the page stack shows routes with their transitions and the player left to right.
#include "kit_test_support.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_bridge.h"
#include "main/app_main.h"
#include "main/app_services.h"
#include "platform/preferences.h"
#include "services/branding/branding_service.h"
#include "support/overlap_check.h"
#include "support/text_ink_check.h"
#include "ui/engine/ui_engine.h"
#include "ui/engine/navigator.h"
#include "ui/engine/render_harness.h"
#include "ui/kit/app_status_bar.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/page_transitions.h"
#include "ui/kit/tovra_settings_tile.h"

#include <QDir>
#include <QImage>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

namespace ombrix::kit {
namespace {

// The path is built from a source directory fixed at compile time, so the gallery is read from the
// source tree and the tests need that tree at run time.
QString galleryPath() { return QStringLiteral(OMBRIX_SOURCE_DIR "/tests/ui_kit/qml/KitGallery.qml"); }

// Where the PNGs go: OMBRIX_RENDER_OUT when set (to look at them), else a temporary folder.
QString renderOutDir(const QTemporaryDir& tmp) {
  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  if (out.isEmpty()) return tmp.path();
  // Saving an image does not create folders, so the chosen folder and its parents are made first.
  // Callers add the "/" before the file name themselves.
  QDir().mkpath(out);
  return out;
}

// No control or text of the drawn frame stands over another.
void expectNothingOver(ui::RenderHarness& harness, const QString& frame) {
  // Both checks are expectations, not assertions, so one run reports overlapping items and
  // misplaced texts together. They read the live item tree, so callers grab the frame first and
  // the layout is settled by then.
  const QStringList over = render_check::overlaps(harness.view()->rootObject());
  EXPECT_TRUE(over.isEmpty()) << frame.toStdString() << ": " << over.join(QStringLiteral("; ")).toStdString();
  const QStringList off = render_check::misplacedTexts(harness.view()->rootObject());
  EXPECT_TRUE(off.isEmpty()) << frame.toStdString() << ": " << off.join(QStringLiteral("; ")).toStdString();
}

// A null item gives an empty rectangle, so a lookup that found nothing shows up as isEmpty() at
// the caller instead of a crash. Scene coordinates serve directly as pixel positions in the
// grabbed image, which holds while the image has the size of the view.
QRectF itemSceneRect(QQuickItem* item) {
  return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

// Sum of the three channel differences, from 0 for equal colours to 765 for black against white;
// alpha is ignored. For example #332A45 against #000000 gives 51 + 42 + 69 = 162.
int colourDistance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The gallery's models: each focused one on a focus tree of its own.
struct GalleryModels {
  // A focus tree has one primary focus, so three models can only look focused in the same frame
  // with three trees. The managers are declared before the models attached to them and are
  // therefore destroyed after them.
  ui::FocusManager tileFocus, cardFocus, chipFocus;
  TovraSettingsTileModel tileOn{tileConfig("Playlists", "4 lists", TovraTone::brand)};
  TovraSettingsTileModel tileOff{tileConfig("Device address", "AB:CD:EF:01:23:45", TovraTone::info)};
  GlowFocusCardModel cardOn;
  GlowFocusCardModel cardOff;
  TovraBackChipModel chip;
  AppStatusState status;

  GalleryModels() {
    // Just the focused half of each pair is attached; tileOff and cardOff stay off every tree and
    // so keep their unfocused look.
    tileOn.focus().attachTo(tileFocus.rootScope(), true);
    cardOn.setSelected(true);
    cardOn.focus()->attachTo(cardFocus.rootScope(), true);
    chip.attachTo(chipFocus.rootScope(), true);
    status.update(true, std::nullopt, AppLocalizations::forLanguageCode("en"));
  }

  static SettingsTileConfig tileConfig(const char* title, const char* value, TovraTone tone) {
    SettingsTileConfig c;
    c.title = QString::fromUtf8(title);
    c.value = QString::fromUtf8(value);
    c.subtitle = QStringLiteral("Press OK to open");
    c.icon = QStringLiteral("playlist_play");
    c.tone = tone;
    c.valueLeftToRight = true;
    return c;
  }

  // The keys are the property names the gallery's QML receives, so a rename has to be made on both
  // sides. The values are plain pointers to the members: two views can show the same models at
  // once, and this object has to outlive them.
  QVariantMap properties(bool rtl) {
    auto obj = [](QObject* o) { return QVariant::fromValue(o); };
    return {{"tileOn", obj(&tileOn)}, {"tileOff", obj(&tileOff)}, {"cardOn", obj(&cardOn)},
            {"cardOff", obj(&cardOff)}, {"chip", obj(&chip)},     {"status", obj(&status)},
            {"rtl", rtl}};
  }
};

// Each test gets fresh settings, models and view. A test may adjust the scope first, then calls
// render() to load and draw the gallery, and afterwards looks items up with find() to compare
// their places with the pixels of the returned image.
class KitRenderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Animations removed: every frame shows the end state at once.
    scope.reduceMotion(true);
  }

  // ASSERT macros need a function that returns void, so failures here are recorded and the
  // function carries on. A test that depends on the image checks it for null itself.
  QImage render(bool rtl, const QString& png) {
    EXPECT_TRUE(harness.load(QUrl::fromLocalFile(galleryPath()), models.properties(rtl)))
        << harness.errors().join('\n').toStdString();
    const QImage image = harness.grab();
    // The exact size also rules out a scaled screen, where scene coordinates and image pixels
    // would no longer agree.
    EXPECT_EQ(image.size(), QSize(1280, 720));
    image.save(renderOutDir(tmp) + "/" + png);
    expectNothingOver(harness, png);
    return image;
  }

  // Gives null when no root is loaded or no object has the name. The search follows object
  // parents, which is why repeated items need itemNamed() instead.
  QQuickItem* find(const char* name) const {
    QQuickItem* root = harness.view()->rootObject();
    return root ? root->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
  }

  // Members are destroyed from the last to the first: the view goes before the models it is bound
  // to, and the process-wide settings are restored last.
  testing::KitScope scope;
  GalleryModels models;
  ui::RenderHarness harness{QSize(1280, 720)};
  QTemporaryDir tmp;
};

TEST_F(KitRenderTest, EveryComponentRendersAndFocusedStatesDifferWhereTheRingIsDrawn) {
  const QImage image = render(false, "kit_gallery.png");
  ASSERT_FALSE(image.isNull());
  // A load can succeed and still leave messages, so the list is required to be empty on its own.
  EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();

  // Each pair is laid out alike; the left edge half-way down carries the focus drawing.
  struct Pair {
    const char* off;
    const char* on;
    // Distance in pixels from the item's left edge to the sampled column, chosen per component.
    // The sum is cut to a whole number: with the left edge at 40, an inset of 1.5 reads column 41
    // and 0.5 reads column 40.
    double inset;
  };
  const Pair pairs[] = {
      {"frameOff", "frameOn", 1.5}, {"focusableOff", "focusableOn", 1}, {"backOff", "backOn", 0.5},
      {"tileOff", "tileOn", 0.5},   {"cardOff", "cardOn", 0.5},
  };
  const QColor accent = QColor::fromRgba(palette::accent);
  for (const Pair& p : pairs) {
    const QRectF off = itemSceneRect(find(p.off));
    const QRectF on = itemSceneRect(find(p.on));
    // An empty rectangle here means the gallery has no item of that name or gave it no size;
    // stopping avoids sampling a meaningless pixel near the image's corner.
    ASSERT_FALSE(off.isEmpty()) << p.off;
    ASSERT_FALSE(on.isEmpty()) << p.on;
    const QColor offPixel = image.pixelColor(int(off.left() + p.inset), int(off.center().y()));
    const QColor onPixel = image.pixelColor(int(on.left() + p.inset), int(on.center().y()));
    // The first check asks for a clear difference, more than 60 of the possible 765. That alone
    // would accept a change to any colour, so the second one asks that the focused pixel be the
    // nearer of the two to the accent.
    EXPECT_GT(colourDistance(offPixel, onPixel), 60) << p.on << " " << onPixel.name().toStdString() << " vs "
                                               << offPixel.name().toStdString();
    EXPECT_LT(colourDistance(onPixel, accent), colourDistance(offPixel, accent)) << p.on;
  }

  // The ambient glow brightens the top centre of the page over the base colour.
  const QColor top = image.pixelColor(640, 2);
  // 0x0B and 0x12 are the red and blue of the base colour #0B0812 and add up to 29. A flat
  // background gives exactly 29, which the strict comparison rejects.
  EXPECT_GT(top.red() + top.blue(), 0x0B + 0x12) << top.name().toStdString();

  // The clock and the status pill show text.
  ASSERT_NE(find("clockChip"), nullptr);
  EXPECT_GT(find("clockChip")->width(), 60);
  EXPECT_GT(find("statusChip")->width(), 40);
}

TEST_F(KitRenderTest, ArabicMirrorsTheRowsAndKeepsAddressesLeftToRight) {
  // The returned image is not kept; this call is for the left-to-right layout, whose rectangles
  // are read below and whose view is grabbed again later.
  render(false, "kit_gallery.png");
  QQuickItem* tile = find("tileOn");
  ASSERT_NE(tile, nullptr);
  const QRectF tileLtr = itemSceneRect(tile);
  const QRectF frameLtr = itemSceneRect(find("frameOff"));

  // A second view is used instead of reloading the first, so both layouts exist side by side and
  // the left-to-right one can still be grabbed after this.
  ui::RenderHarness rtlHarness{QSize(1280, 720)};
  ASSERT_TRUE(rtlHarness.load(QUrl::fromLocalFile(galleryPath()), models.properties(true)))
      << rtlHarness.errors().join('\n').toStdString();
  const QImage rtlImage = rtlHarness.grab();
  rtlImage.save(renderOutDir(tmp) + "/kit_gallery_ar.png");
  expectNothingOver(rtlHarness, QStringLiteral("kit_gallery_ar.png"));
  QQuickItem* root = rtlHarness.view()->rootObject();
  const QRectF frameRtl = itemSceneRect(root->findChild<QQuickItem*>("frameOff"));
  const QRectF tileRtl = itemSceneRect(root->findChild<QQuickItem*>("tileOn"));
  // The first item of the top row moves to the right edge; the tile column too.
  EXPECT_LT(frameLtr.left(), 640);
  EXPECT_GT(frameRtl.right(), 640);
  // Mirroring sends a position x to 1280 - x, so an item's old left edge decides its new right
  // edge. A frame that began at 40 has to end at 1240, give or take one pixel for rounding.
  EXPECT_NEAR(frameRtl.right(), 1280 - frameLtr.left(), 1);
  EXPECT_NEAR(tileRtl.right(), 1280 - tileLtr.left(), 1);

  // Inside the tile the badge sits at the start: left in English, right in Arabic.
  auto badgeX = [](const QImage& image, const QRectF& tileRect) {
    // Samples the same distance in from both ends at mid-height. For a tile from 40 to 640 the
    // columns are 76 and 604: one of them falls on the badge and the other on the opposite end.
    const int y = int(tileRect.center().y());
    const QColor leftSide = image.pixelColor(int(tileRect.left() + 36), y);
    const QColor rightSide = image.pixelColor(int(tileRect.right() - 36), y);
    return std::make_pair(leftSide, rightSide);
  };
  const QImage ltrImage = harness.grab();
  const auto [ltrLeft, ltrRight] = badgeX(ltrImage, tileLtr);
  const auto [rtlLeft, rtlRight] = badgeX(rtlImage, tileRtl);
  const QColor accent = QColor::fromRgba(palette::accent);
  // Comparing the two ends with each other needs no exact badge colour: whichever end holds the
  // badge is the nearer to the accent, and that end has to swap between the two images.
  EXPECT_LT(colourDistance(ltrLeft, accent), colourDistance(ltrRight, accent));
  EXPECT_LT(colourDistance(rtlRight, accent), colourDistance(rtlLeft, accent));
}

TEST_F(KitRenderTest, LowTierDevicesGetTheFlatAmbientBackground) {
  // Set before the gallery is loaded, so the components are created with these device facts
  // already in place.
  scope.device(true, true);
  const QImage image = render(false, "kit_gallery_low_tier.png");
  // This is the pixel that has to be brighter than the base in the full gallery. Here it must
  // equal the page background exactly; rgb() leaves alpha out of the comparison.
  EXPECT_EQ(image.pixelColor(640, 2).rgb(), QColor::fromRgba(palette::pageBackground).rgb());
  // The glow item must exist and be hidden. Asserting that it exists keeps a renamed item from
  // being taken for a hidden one.
  ASSERT_NE(find("ambientGlow"), nullptr);
  EXPECT_FALSE(find("ambientGlow")->isVisible());
}

// A tiny screen for the page stack: its view model's name, drawn full size.
const char* kPageQml = R"(
import QtQuick
Rectangle {
    required property QtObject viewModel
    objectName: "page-" + (viewModel ? viewModel.objectName : "")
    color: "#221A2E"
    Row {
        objectName: "pageRow"
        anchors.fill: parent
        Rectangle { objectName: "first"; width: 100; height: 100; color: "#A855F7" }
        Rectangle { width: 100; height: 100; color: "#37D27A" }
    }
}
)";

// Mirroring is switched on at the root and inherited, so pages are right to left unless their
// route says otherwise. The stack's value is written parent.navigator because a bare navigator
// would mean the stack's own property and bind it to itself.
const char* kStackQml = R"(
import QtQuick
import "qrc:/ui/kit/qml"
Rectangle {
    required property QtObject navigator
    color: "#0B0812"
    LayoutMirroring.enabled: true
    LayoutMirroring.childrenInherit: true
    PageStack { objectName: "stack"; anchors.fill: parent; navigator: parent.navigator }
}
)";

// Repeated items have no object parent: found down the item tree.
QQuickItem* itemNamed(QQuickItem* item, const QString& name) {
  // Searches depth first, the item itself before its children, and returns the first match or
  // null. The item passed in must not be null.
  if (item->objectName() == name) return item;
  for (QQuickItem* c : item->childItems())
    if (QQuickItem* found = itemNamed(c, name)) return found;
  return nullptr;
}

// A label that is a symbol alone (▶, ❚❚, 🔊) is drawn by a symbol or emoji font, which floats
// each shape somewhere in a line of its own height, high or low: in a button the shape itself is
// at the middle, whichever font draws it, in a set line height or the font's own line.
TEST(SymbolLabelRender, ASymbolsDrawnShapeIsAtItsButtonsMiddleWhicheverFontDrawsIt) {
  testing::KitScope scope;
  struct Case {
    const char* text;
    const char* family;  // "" : the theme's, falling back
  };
  // (A colour emoji is left out: Qt's offscreen renderer draws it only in a process's first
  // window.)
  const Case symbols[] = {
      {"▶", ""}, {"❚❚", ""}, {"🔊", ""}, {"🔇", ""}, {"←", ""},
      {"▶", "Noto Sans Symbols2"}, {"←", "DejaVu Sans"}, {"●", "Noto Sans"},
  };
  // Eight symbols, two roles and two sizes make 32 cases. The order matters: the case at index i
  // is later looked up as the button named symbolButton followed by i.
  QVariantList cases;
  for (const Case& c : symbols) {
    for (const char* role : {"body", "label"}) {  // a set line height (1.5), the font's own line
      for (const int px : {16, 32}) {
        cases << QVariantMap{{"text", QString::fromUtf8(c.text)}, {"family", QString::fromUtf8(c.family)},
                             {"px", px}, {"role", QString::fromLatin1(role)}};
      }
    }
  }
  ui::RenderHarness harness(QSize(1280, 720));
  ASSERT_TRUE(harness.load(QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/ui_kit/qml/SymbolButtons.qml")),
                           {{"cases", cases}}))
      << harness.errors().join('\n').toStdString();
  // The root gets the view's size before the grab, so the buttons are laid out over the whole
  // picture that is read below.
  harness.view()->rootObject()->setSize(QSizeF(1280, 720));
  const QImage image = harness.grab().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(image.isNull());
  if (const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT"); !out.isEmpty()) image.save(out + "/kit_symbol_buttons.png");
  // Has to equal the fill of the buttons in the QML. With another colour the whole inside of a
  // button would count as its shape, and a full box is centred by itself.
  const QColor fill(0x33, 0x2a, 0x45);
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const QVariantMap c = cases[i].toMap();
    SCOPED_TRACE(QStringLiteral("%1 in '%2' %3 px, %4")
                     .arg(c["text"].toString(), c["family"].toString(), c["px"].toString(), c["role"].toString())
                     .toStdString());
    QQuickItem* button = itemNamed(harness.view()->rootObject(), QStringLiteral("symbolButton%1").arg(i));
    ASSERT_NE(button, nullptr);
    const QRect box = itemSceneRect(button).toRect();
    // Its shape: the pixels of the button (inside its rounded corners) that are not its fill.
    QRect shape;
    // QRect's bottom and right are inclusive, hence the <=. A button with top 100 and height 40
    // has its last row at 139, so rows 103 to 136 are scanned. The threshold of 90 skips faint
    // smoothed edge pixels, and the union grows to the bounding box of the rest.
    for (int y = box.top() + 3; y <= box.bottom() - 3; ++y)
      for (int x = box.left() + 3; x <= box.right() - 3; ++x)
        if (colourDistance(image.pixelColor(x, y), fill) > 90) shape |= QRect(x, y, 1, 1);
    ASSERT_FALSE(shape.isEmpty());
    // Half the height is added to the top because bottom() is one less than top plus height. A
    // shape on rows 112 to 127 has its middle at 112 + 8 = 120, the same as a button from 100 with
    // height 40. One pixel of tolerance covers rounding; only the vertical place is checked.
    EXPECT_NEAR(shape.top() + shape.height() / 2.0, box.top() + box.height() / 2.0, 1.0)
        << "shape " << shape.top() << ".." << shape.bottom() << " in " << box.top() << ".." << box.bottom();
  }
  EXPECT_TRUE(render_check::misplacedTexts(harness.view()->rootObject()).isEmpty())
      << render_check::misplacedTexts(harness.view()->rootObject()).join(QStringLiteral("; ")).toStdString();
}

TEST(PageStackRender, ShowsRoutesHidesCoveredPagesAndKeepsThePlayerLeftToRight) {
  testing::KitScope scope;
  // Without motion a push or pop takes effect at once, so a single grab after each is enough to
  // see its result.
  scope.reduceMotion(true);
  QTemporaryDir tmp;
  const QString pagePath = tmp.filePath("Page.qml");
  const QString stackPath = tmp.filePath("Stack.qml");
  for (const auto& [path, text] : {std::pair{pagePath, kPageQml}, std::pair{stackPath, kStackQml}}) {
    // The file object lives for one pass of the loop, so its text is flushed and the file closed
    // before the QML engine opens it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // The focus manager, navigator and models are declared before the view, so they are still alive
  // when the view bound to them is destroyed.
  ui::FocusManager focus;
  ui::Navigator navigator(focus, focus.rootScope());
  QObject homeModel, playerModel;
  // The page builds its own object name from this one, "page-home" here, which is how the lookups
  // below tell two pages of the same QML file apart.
  homeModel.setObjectName("home");
  playerModel.setObjectName("player");
  // Pushed before the stack is loaded: the stack has to show routes that the navigator already
  // holds, not just those that arrive later.
  navigator.push(tovraRoute("home", QUrl::fromLocalFile(pagePath), &homeModel));

  ui::RenderHarness harness{QSize(1280, 720)};
  ASSERT_TRUE(harness.load(QUrl::fromLocalFile(stackPath), {{"navigator", QVariant::fromValue<QObject*>(&navigator)}}))
      << harness.errors().join('\n').toStdString();
  harness.grab();
  QQuickItem* root = harness.view()->rootObject();
  QQuickItem* home = root->findChild<QQuickItem*>("page-home");
  ASSERT_NE(home, nullptr);
  // Mirrored: the row's first square sits at the right edge.
  EXPECT_GT(itemSceneRect(home->findChild<QQuickItem*>("first")).left(), 1000);

  navigator.push(fadeSlideRoute("player", QUrl::fromLocalFile(pagePath), &playerModel, PageOptions{.alwaysLeftToRight = true}));
  const QImage withPlayer = harness.grab();
  withPlayer.save(renderOutDir(tmp) + "/page_stack_player.png");
  QQuickItem* player = root->findChild<QQuickItem*>("page-player");
  ASSERT_NE(player, nullptr);
  // The row fills the page, so its first square starts at 0 when read left to right and at 1280 -
  // 100 = 1180 when mirrored. The route's option has to win over the mirroring inherited from the
  // root.
  EXPECT_LT(itemSceneRect(player->findChild<QQuickItem*>("first")).left(), 1);
  // Pixel (10, 10) lies inside the first square's 100 by 100 area. Its colour shows that the
  // player is really drawn on top, not merely placed correctly in the item tree.
  EXPECT_EQ(withPlayer.pixelColor(10, 10).rgb(), QColor("#A855F7").rgb());
  EXPECT_FALSE(home->isVisible());  // covered by a page

  navigator.pop();
  harness.grab();
  // Objects released with deleteLater() are freed by an event loop, and none is running in the
  // test body. Sending the deferred deletes by hand lets the next line see whether the popped page
  // is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(root->findChild<QQuickItem*>("page-player"), nullptr);
  EXPECT_TRUE(home->isVisible());
  EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
}

}  // namespace
}  // namespace ombrix::kit

namespace ombrix::kit {
namespace {

TEST(RootViewRender, UsesTheThemeTheDisplayFontAndTheHeaderClusterAndFollowsBranding) {
  testing::KitScope scope;
  auto prefs = std::make_shared<platform::MemoryPreferences>();
  // The preferences are installed for the whole process. The inner block ends the engine and the
  // services before they are taken away again at the end of the test.
  platform::Preferences::setInstanceForTests(prefs);
  {
    ui::UiEngine engine({});
    ASSERT_TRUE(engine.createView({1280, 720}));
    AppServices services(engine, *prefs);
    scope.reduceMotion(true);  // after the services read the stored setting
    ASSERT_TRUE(engine.loadRoot(QUrl(QString::fromLatin1(kRootViewUrl)),
                                {{"app", QVariant::fromValue<QObject*>(&services)},
                                 {"l10n", QVariant::fromValue<QObject*>(&services.l10n())}}))
        << engine.errors().join('\n').toStdString();
    engine.view()->show();
    QImage image = engine.view()->grabWindow();
    QTemporaryDir tmp;
    image.save(renderOutDir(tmp) + "/root_idle.png");
    const QStringList over = render_check::overlaps(engine.view()->rootObject());
    EXPECT_TRUE(over.isEmpty()) << over.join(QStringLiteral("; ")).toStdString();
    const QStringList off = render_check::misplacedTexts(engine.view()->rootObject());
    EXPECT_TRUE(off.isEmpty()) << off.join(QStringLiteral("; ")).toStdString();
    // A spot near the bottom left corner, expected to show plain page background. The same pixel
    // is read again after the branding change.
    EXPECT_EQ(image.pixelColor(4, 700).rgb(), QColor::fromRgba(palette::pageBackground).rgb());

    QQuickItem* root = engine.view()->rootObject();
    auto* cluster = root->findChild<QQuickItem*>("headerCluster");
    ASSERT_NE(cluster, nullptr);
    EXPECT_TRUE(cluster->isVisible());
    EXPECT_GT(cluster->width(), 60);
    EXPECT_GT(itemSceneRect(cluster).left(), 1000);  // at the end of the header
    // Stays false when no item carries the title, so a missing title fails as well as one in the
    // wrong font. The loop does not stop at a match: if several items had this text, the last one
    // would decide.
    bool displayFont = false;
    for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
      if (item->property("text").toString() == "Ombrix Player") {
        displayFont = item->property("font").value<QFont>().family() == QLatin1String(fonts::display);
      }
    }
    EXPECT_TRUE(displayFont);

    // A reseller's branding reaches the page at once when animations are removed.
    ThemeController::instance().setBrandTheme(BrandTheme{0xFF00D4FF, 0xFF202A10, 0xFF2F2840, true});
    QCoreApplication::processEvents();
    EXPECT_EQ(root->property("color").value<QColor>().rgb(), QColor::fromRgba(0xFF202A10).rgb());
    image = engine.view()->grabWindow();
    EXPECT_EQ(image.pixelColor(4, 700).rgb(), QColor::fromRgba(0xFF202A10).rgb());
  }
  platform::Preferences::setInstanceForTests(nullptr);
}

// The stored reseller's name is on the idle page from the first frame.
TEST(RootViewRender, ShowsTheStoredResellerBranding) {
  testing::KitScope scope;
  auto prefs = std::make_shared<platform::MemoryPreferences>();
  platform::Preferences::setInstanceForTests(prefs);
  {
    QTemporaryDir dir;
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(0xFF336699);
    // The cached file has no extension, from which the format would otherwise be taken, so PNG is
    // named explicitly.
    ASSERT_TRUE(logo.save(dir.filePath("logo_cache"), "PNG"));
    prefs->setBool("brand_is_whitelabel", true);
    prefs->setString("brand_store_name", "Aurora TV");
    prefs->setString("brand_logo_local_path", dir.filePath("logo_cache"));
    BrandingService brand(prefs.get(), &BackendEndpoint::fromSettings, dir.path());
    QCoro::Task<void> load = brand.loadFromPrefs();
    // Runs an event loop until the branding has been read. Finishing this before the root is
    // loaded is what lets the name be there from the start; the preferences must be filled in
    // before it.
    QCoro::waitFor(load);
    ui::UiEngine engine({});
    ASSERT_TRUE(engine.createView({1280, 720}));
    AppServices services(engine, *prefs);
    ASSERT_TRUE(engine.loadRoot(QUrl(QString::fromLatin1(kRootViewUrl)),
                                {{"app", QVariant::fromValue<QObject*>(&services)},
                                 {"l10n", QVariant::fromValue<QObject*>(&services.l10n())},
                                 {"branding", QVariant::fromValue<QObject*>(&brand)}}))
        << engine.errors().join('\n').toStdString();
    QQuickItem* root = engine.view()->rootObject();
    auto* name = root->findChild<QQuickItem*>("storeName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->property("text").toString(), "Aurora TV");
  }
  platform::Preferences::setInstanceForTests(nullptr);
}

}  // namespace
}  // namespace ombrix::kit

namespace ombrix::kit {
namespace {

TEST(PageStackRender, ATovraPageFadesInAndStaysWhileItFadesOut) {
  testing::KitScope scope;  // full motion
  QTemporaryDir tmp;
  const QString pagePath = tmp.filePath("Page.qml");
  const QString stackPath = tmp.filePath("Stack.qml");
  for (const auto& [path, text] : {std::pair{pagePath, kPageQml}, std::pair{stackPath, kStackQml}}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  ui::FocusManager focus;
  ui::Navigator navigator(focus, focus.rootScope());
  QObject homeModel, detailsModel;
  homeModel.setObjectName("home");
  detailsModel.setObjectName("details");
  navigator.push(fadeSlideRoute("home", QUrl::fromLocalFile(pagePath), &homeModel));
  ui::RenderHarness harness{QSize(1280, 720)};
  ASSERT_TRUE(harness.load(QUrl::fromLocalFile(stackPath), {{"navigator", QVariant::fromValue<QObject*>(&navigator)}}))
      << harness.errors().join('\n').toStdString();
  harness.grab();
  QQuickItem* root = harness.view()->rootObject();

  auto route = tovraRoute("details", QUrl::fromLocalFile(pagePath), &detailsModel);
  // Taken before the route is moved into the navigator. It owns nothing and turns null when the
  // route is destroyed, which lets the end of the test see how long the route lived.
  QPointer<PageRoute> details = route.get();
  navigator.push(std::move(route));
  QQuickItem* page = root->findChild<QQuickItem*>("page-details");
  ASSERT_NE(page, nullptr);
  // The fade is applied to the item the stack wraps around the page, so the parent's opacity is
  // watched rather than the page's own.
  QQuickItem* animated = page->parentItem();
  EXPECT_LT(animated->opacity(), 1.0);  // the fade has begun
  EXPECT_TRUE(root->findChild<QQuickItem*>("page-home")->isVisible());  // still shown beneath
  // Waiting runs the event loop that drives the animation and returns as soon as the condition
  // holds; five seconds is just the limit for a slow machine.
  EXPECT_TRUE(QTest::qWaitFor([&] { return animated->opacity() == 1.0; }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !root->findChild<QQuickItem*>("page-home")->isVisible(); }, 5000));

  navigator.pop();
  // Flushing deferred deletes here makes the next check meaningful: had the pop already scheduled
  // the page for deletion, it would be gone now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Popped, but its view fades out first and its route stays until then.
  EXPECT_NE(root->findChild<QQuickItem*>("page-details"), nullptr);
  EXPECT_FALSE(details.isNull());
  // Each poll flushes the deletes posted since the last one. Both have to disappear, the page from
  // the item tree and the route behind it.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return root->findChild<QQuickItem*>("page-details") == nullptr && details.isNull();
  }, 5000));
  EXPECT_TRUE(root->findChild<QQuickItem*>("page-home")->isVisible());
}

}  // namespace
}  // namespace ombrix::kit
