// The playlists screen driven headless with synthetic keys: the zone map of the D-pad (and its
// mirror in right-to-left layouts), the context-menu key and the action sheet, banners, names,
// the empty state and focus repair over a repository of the test's own; then switching
// against the demo provider's playlists (success back to home, a rejected probe, a failed
// load retried, a playlist that is gone), and renders of each state.
#include <QFont>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>

#include "app_provider/provider_support.h"
#include "l10n/app_localizations.h"
#include "main/playlists_manage_state.h"
#include "playlists_screen/screen_support.h"
#include "screens/playlists/playlists_screen.h"
#include "support/demo_server.h"
#include "support/loopback_server.h"
#include "support/render_sweep.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui_kit/kit_test_support.h"

#include <algorithm>
#include <utility>

namespace ombrix::screens::testing {
namespace {

namespace keys = ui::keys;

PlaylistsSnapshot snapshotOf(QList<PlaylistEntry> list, int max = 10, bool locked = false) {
  PlaylistsSnapshot s;
  s.playlists = std::move(list);
  s.max = max;
  s.locked = locked;
  for (const auto& e : s.playlists) {
    if (e.isDefault) s.defaultPlaylistId = e.id;
  }
  return s;
}

// The screen over a repository of the test's own (no application state).
class PlaylistsListTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto home = std::make_unique<ui::Route>("home");
    QCoro::Task<QVariant> pushed = h.navigator().push(std::move(home));
  }
  void TearDown() override {
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    dropPoppedRoutes();
  }

  PlaylistsScreen* open(std::optional<PlaylistSubscription> account = std::nullopt,
                        const QString& language = QStringLiteral("en")) {
    PlaylistsScreenDeps deps;
    deps.host = &host;
    deps.strings = [language] { return AppLocalizations::forLanguageCode(language); };
    deps.dialogs = dialogHostOf(h);
    deps.account = [account] { return account; };
    PlaylistsScreen* s = PlaylistsScreen::open(std::move(deps));
    h.advance(0);
    return s;
  }
  void three(int max = 10, bool locked = false) {
    host.repository.apply(snapshotOf({entry("a", "Sports", PlaylistType::xtream, "http://tv.example:8080", true),
                                      entry("b", "Movies", PlaylistType::m3u, "http://lists.example/get.m3u"),
                                      entry("c", " ", PlaylistType::m3u, "")},
                                     max, locked));
    host.repository.setActive(QStringLiteral("a"));
  }

  kit::testing::KitScope kit;
  ui::ViewHarness h;
  FakePlaylistsHost host;
};

TEST_F(PlaylistsListTest, ArrowsWalkTheZoneMapAndMirrorInRightToLeft) {
  three();
  PlaylistsScreen* screen = open();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->focusId(), "card:0");  // the playlist in use
  struct Step {
    ui::LogicalKey key;
    const char* focus;
  };
  const Step walk[] = {
      {keys::ArrowUp, "back"},    {keys::ArrowUp, "back"},      {keys::ArrowLeft, "back"},
      {keys::ArrowDown, "card:0"}, {keys::ArrowRight, "more:0"}, {keys::ArrowRight, "more:0"},
      {keys::ArrowDown, "more:1"}, {keys::ArrowDown, "more:2"},  {keys::ArrowDown, "web"},
      {keys::ArrowDown, "web"},   {keys::ArrowLeft, "web"},     {keys::ArrowUp, "card:2"},
      {keys::ArrowLeft, "card:2"}, {keys::ArrowUp, "card:1"},    {keys::ArrowRight, "more:1"},
      {keys::ArrowLeft, "card:1"}, {keys::ArrowUp, "card:0"},    {keys::ArrowUp, "back"},
  };
  for (const Step& s : walk) {
    EXPECT_EQ(h.down(s.key), ui::KeyResult::Handled);
    h.up(s.key);
    EXPECT_EQ(screen->focusId(), QString::fromUtf8(s.focus));
  }
  // Right to left: Left goes toward the end (the more button), Right back to the card.
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  h.tap(keys::ArrowDown);
  h.tap(keys::ArrowLeft);
  EXPECT_EQ(screen->focusId(), "more:0");
  h.tap(keys::ArrowRight);
  EXPECT_EQ(screen->focusId(), "card:0");
  // Other keys are not the screen's.
  EXPECT_EQ(h.down(ui::LogicalKey(Qt::Key_F5)), ui::KeyResult::Ignored);
}

TEST_F(PlaylistsListTest, ContextMenuKeyOpensTheRowSheetAndBackClosesIt) {
  three();
  PlaylistsScreen* screen = open();
  h.tap(keys::ArrowDown);
  h.tap(keys::ArrowRight);
  ASSERT_EQ(screen->focusId(), "more:1");
  h.tap(keys::F10);
  ASSERT_EQ(h.navigator().routeNames(), (QStringList{"home", "playlists", "playlist-sheet"}));
  auto* sheet = qobject_cast<PlaylistActionSheet*>(h.navigator().currentRoute()->viewModel());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->name(), "Movies");
  ASSERT_EQ(sheet->rowCount(), 1);
  EXPECT_EQ(sheet->row(0)->key(), "playlist-sheet-switchTo");
  EXPECT_EQ(sheet->row(0)->label(), english().playlistSwitchTo());
  EXPECT_EQ(sheet->focusId(), "playlist-sheet-switchTo");
  h.tap(keys::Escape);
  EXPECT_EQ(h.navigator().routeNames(), (QStringList{"home", "playlists"}));
  h.advance(0);
  EXPECT_EQ(screen->focusId(), "more:1");
  EXPECT_TRUE(host.switches.empty());

  // The sheet of the playlist in use offers the reload; F10 on the web row does nothing.
  h.tap(keys::ArrowUp);
  h.tap(keys::F10);
  sheet = qobject_cast<PlaylistActionSheet*>(h.navigator().currentRoute()->viewModel());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->row(0)->key(), "playlist-sheet-reload");
  h.tap(keys::GoBack);
  for (int i = 0; i < 4; ++i) h.tap(keys::ArrowDown);
  ASSERT_EQ(screen->focusId(), "web");
  h.tap(keys::F10);
  EXPECT_EQ(h.navigator().routeNames(), (QStringList{"home", "playlists"}));
  // OK on the web row opens the management page.
  h.tap(keys::Enter);
  h.advance(0);
  EXPECT_EQ(host.webOpened, 1);
}

TEST_F(PlaylistsListTest, ChoosingSwitchInTheSheetAsksFirstThenSwitches) {
  three();
  PlaylistsScreen* screen = open();
  h.tap(keys::ArrowDown);
  h.tap(keys::Enter);  // OK on a card that is not in use: the confirm dialog
  ASSERT_EQ(h.navigator().routeNames().last(), "tovra-confirm");
  auto* confirm = qobject_cast<kit::TovraConfirmDialog*>(h.navigator().currentRoute()->viewModel());
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->title(), english().playlistSwitchTitle());
  EXPECT_EQ(confirm->body(), english().playlistSwitchBody(QStringLiteral("Movies")));
  EXPECT_FALSE(confirm->destructive());
  h.advance(kit::TovraConfirmDialog::kArmMs);
  h.tap(keys::ArrowRight);
  h.tap(keys::Enter);
  h.advance(0);
  ASSERT_EQ(host.switches.size(), 1u);
  EXPECT_EQ(host.switches[0], (std::pair<QString, bool>{"b", false}));
  EXPECT_EQ(screen->focusedIndex(), 1);

  // OK on the card in use opens its sheet; "Reload content" asks, then reloads.
  h.advance(0);
  h.tap(keys::ArrowUp);
  h.tap(keys::Enter);
  auto* sheet = qobject_cast<PlaylistActionSheet*>(h.navigator().currentRoute()->viewModel());
  ASSERT_TRUE(sheet);
  h.tap(keys::Enter);
  h.advance(0);  // the sheet's answer arrives on a later turn
  confirm = qobject_cast<kit::TovraConfirmDialog*>(h.navigator().currentRoute()->viewModel());
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->title(), english().playlistReloadTitle());
  h.advance(kit::TovraConfirmDialog::kArmMs);
  h.tap(keys::ArrowRight);
  h.tap(keys::Enter);
  h.advance(0);
  ASSERT_EQ(host.switches.size(), 2u);
  EXPECT_EQ(host.switches[1], (std::pair<QString, bool>{"a", true}));
}

TEST_F(PlaylistsListTest, SubtitleBannersNamesAndTheStatusOfThePlaylistInUse) {
  three();
  PlaylistSubscription account;
  account.status = QStringLiteral("Active");
  account.secondsLeft = 3600;
  account.activeConnections = 1;
  account.maxConnections = 1;
  PlaylistsScreen* screen = open(account);
  EXPECT_EQ(screen->subtitle(), QString::fromUtf8("3 of 10 \u00B7 In use: Sports"));
  EXPECT_EQ(screen->banner(), "");
  ASSERT_EQ(screen->rowCount(), 3);
  EXPECT_EQ(screen->row(0)->hostLabel(), "tv.example");
  EXPECT_EQ(screen->row(0)->typeLabel(), "XTREAM");
  EXPECT_TRUE(screen->row(0)->isDefault());
  EXPECT_TRUE(screen->row(0)->showStatus());
  EXPECT_EQ(screen->row(0)->statusColour(), QColor::fromRgba(widgets::kStatusRed));
  EXPECT_EQ(screen->row(0)->semanticLabel(),
            QString::fromUtf8("Sports, XTREAM, In use, Default, Active, 1h 00m left \u00B7 1 / 1 devices"));
  EXPECT_FALSE(screen->row(1)->showStatus());  // never on a card that is not in use
  EXPECT_EQ(screen->row(1)->hostLabel(), "lists.example");
  EXPECT_EQ(screen->row(2)->name(), "Playlist 3");  // blank name, no host
  EXPECT_EQ(screen->row(2)->initial(), "P");

  // The third playlist in use is named the same way in the subtitle.
  host.repository.setActive(QStringLiteral("c"));
  EXPECT_EQ(screen->subtitle(), QString::fromUtf8("3 of 10 \u00B7 In use: Playlist 3"));

  // At the limit: the limit banner; locked: only the locked banner.
  three(3);
  EXPECT_EQ(screen->banner(), "limit");
  EXPECT_EQ(screen->bannerText(), english().playlistLimitReached(3));
  three(3, true);
  EXPECT_EQ(screen->banner(), "locked");
  EXPECT_EQ(screen->bannerTitle(), english().playlistManagedByReseller());
}

TEST_F(PlaylistsListTest, EmptyStateShowsTheIdentifierAndFocusIsRepairedWhenRowsGo) {
  // No snapshot at all: neither list nor empty state, only the web row under the header.
  PlaylistsScreen* screen = open();
  EXPECT_FALSE(screen->hasList());
  EXPECT_FALSE(screen->showEmpty());
  EXPECT_TRUE(screen->subtitle().isEmpty());
  EXPECT_EQ(screen->focusId(), "back");
  h.tap(keys::ArrowDown);
  EXPECT_EQ(screen->focusId(), "web");
  h.tap(keys::ArrowUp);
  EXPECT_EQ(screen->focusId(), "back");

  three();
  h.advance(0);
  ASSERT_EQ(screen->rowCount(), 3);
  h.tap(keys::ArrowDown);
  h.tap(keys::ArrowDown);
  h.tap(keys::ArrowDown);
  ASSERT_EQ(screen->focusId(), "card:2");
  // The focused row goes: the focus moves to the row at the same index, clamped.
  host.repository.apply(snapshotOf({entry("a", "Sports", PlaylistType::xtream, "http://tv.example:8080", true)}));
  h.advance(0);
  h.endFrame();
  EXPECT_EQ(screen->focusId(), "card:0");
  // An empty list: the empty state with the identifier pill; the focus goes to the back chip.
  host.repository.apply(snapshotOf({}, 5));
  h.advance(0);
  h.endFrame();
  EXPECT_TRUE(screen->showEmpty());
  EXPECT_EQ(screen->emptyBody(), english().playlistEmptyBody(5));
  EXPECT_EQ(screen->mac(), "OB:12:34:56:78:9A");
  EXPECT_EQ(screen->focusId(), "back");
  // The back chip leaves the screen.
  h.tap(keys::Enter);
  EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});
}

TEST_F(PlaylistsListTest, RendersTheListTheSheetAndTheEmptyState) {
  kit.reduceMotion(true);
  three();
  PlaylistSubscription account;
  account.status = QStringLiteral("Active");
  account.secondsLeft = 86400 * 20;
  account.expiresAt = QDateTime(QDate(2030, 5, 1), QTime(0, 0), Qt::UTC);
  account.activeConnections = 1;
  account.maxConnections = 2;
  PlaylistsScreen* screen = open(account);
  h.tap(keys::ArrowDown);
  QStringList errors = renderViews(QStringLiteral("playlists_list"), {{PlaylistsScreen::viewUrl(), screen}});
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

  h.tap(keys::F10);
  auto* sheet = qobject_cast<PlaylistActionSheet*>(h.navigator().currentRoute()->viewModel());
  ASSERT_TRUE(sheet);
  errors = renderViews(QStringLiteral("playlists_sheet"),
                       {{PlaylistsScreen::viewUrl(), screen}, {h.navigator().currentRoute()->view(), sheet}},
                       render_check::tvAndPhoneSizes());
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  h.tap(keys::Escape);

  three(3, true);
  errors = renderViews(QStringLiteral("playlists_locked"), {{PlaylistsScreen::viewUrl(), screen}},
                       render_check::tvAndPhoneSizes());
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

  host.repository.apply(snapshotOf({}, 10));
  h.advance(0);
  errors = renderViews(QStringLiteral("playlists_empty"), {{PlaylistsScreen::viewUrl(), screen}},
                       render_check::tvAndPhoneSizes());
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

QQuickItem* drawnNamed(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = drawnNamed(child, name)) return found;
  return nullptr;
}

QQuickItem* firstText(QQuickItem* root) {
  if (!root) return nullptr;
  if (root->inherits("QQuickText")) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = firstText(child)) return found;
  return nullptr;
}

// On the phone form (720x1280, where the card lays out in one column) the card of the playlist
// in use shows its type, default and in-use chips and, under them, the status line of its
// account, each drawn inside the card; in English and in Arabic, in both directions, and after
// the window is resized to a television's size and back.
TEST_F(PlaylistsListTest, OnThePhoneTheCardInUseShowsItsChipsAndStatus) {
  kit.reduceMotion(true);
  three();
  PlaylistSubscription account;
  account.status = QStringLiteral("Active");
  account.secondsLeft = 86400 * 20;
  account.expiresAt = QDateTime(QDate(2030, 5, 1), QTime(0, 0), Qt::UTC);
  account.activeConnections = 0;
  account.maxConnections = 2;
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar")}) {
    PlaylistsScreen* screen = open(account, language);
    render_check::Sweep sweep;
    sweep.name = QStringLiteral("playlists_phone_") + language;
    sweep.sizes = {render_check::kPhoneForm};
    sweep.load = [&](ui::RenderHarness& harness, bool rtl) {
      harness.load(screen_render::screenHostUrl(),
                          {{"views", QVariantList{PlaylistsScreen::viewUrl()}},
                           {"models", QVariantList{QVariant::fromValue<QObject*>(screen)}},
                           {"rtl", rtl}}); return true;
    };
    const auto cardDrawn = [&](QQuickItem* root, const std::string& label) {
      QQuickItem* card = drawnNamed(root, QStringLiteral("playlist-card-a"));
      ASSERT_NE(card, nullptr) << label;
      const QRectF inside = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
      const auto drawnInCard = [&](QQuickItem* item, const char* what) {
        ASSERT_NE(item, nullptr) << label << ": " << what;
        EXPECT_TRUE(item->isVisible()) << label << ": " << what;
        const QRectF r = item->mapRectToScene(item->boundingRect());
        EXPECT_GT(r.width(), 4) << label << ": " << what;
        EXPECT_GT(r.height(), 4) << label << ": " << what;
        EXPECT_TRUE(inside.contains(r)) << label << ": " << what << " at " << r.x() << "," << r.y() << " " << r.width()
                                        << "x" << r.height() << " outside its card";
      };
      drawnInCard(drawnNamed(root, QStringLiteral("playlist-inuse-a")), "the in-use chip");
      QQuickItem* status = drawnNamed(root, QStringLiteral("playlist-status-a"));
      drawnInCard(status, "the status line");
      QQuickItem* line = firstText(status);
      drawnInCard(line, "the status text");
      if (line) {
        // The numbers of the devices (Arabic sets each apart in its own direction).
        QString text = line->property("text").toString();
        text.remove(QChar(0x2068)).remove(QChar(0x2069));
        EXPECT_TRUE(text.contains(QStringLiteral("0 / 2"))) << text.toStdString();
      }
    };
    sweep.look = [&](const render_check::Shot& shot) {
      cardDrawn(shot.root, shot.label.toStdString());
      // A window resized to a television's size and back lays the card out as one drawn there.
      for (const QSize size : {QSize(1280, 720), render_check::kPhoneForm}) {
        shot.harness.view()->resize(size);
        shot.harness.grab();
        cardDrawn(shot.root, QStringLiteral("%1 resized to %2x%3").arg(shot.label).arg(size.width()).arg(size.height()).toStdString());
        for (const QString& o : render_check::overlaps(shot.root))
          ADD_FAILURE() << shot.label.toStdString() << " resized to " << size.width() << ": over each other: " << o.toStdString();
      }
    };
    const QStringList faults = render_check::sweep(sweep);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
  }
}

// The rows of the frame where `item` draws: the frame with it shown against the frame with it
// made transparent (its place in the layout kept); {-1, -1} when it draws nothing.
std::pair<int, int> inkRows(ui::RenderHarness& harness, QQuickItem* item) {
  const qreal opacity = item->opacity();
  const QImage shown = harness.grab();
  item->setOpacity(0);
  const QImage hidden = harness.grab();
  item->setOpacity(opacity);
  int top = -1;
  int bottom = -1;
  for (int y = 0; y < shown.height() && y < hidden.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (shown.pixel(x, y) == hidden.pixel(x, y)) continue;
      if (top < 0) top = y;
      bottom = y;
      break;
    }
  }
  return {top, bottom};
}

// The page's title and the line under it (the count of playlists and the one in use) stand
// apart by what they draw, not only by their boxes: a script whose letters reach further below
// the line than Latin ones (Arabic) must not touch the line under it. Phone form and
// television, English left to right and Arabic mirrored.
TEST_F(PlaylistsListTest, TheTitleClearsTheLineUnderIt) {
  kit.reduceMotion(true);
  three();
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar")}) {
    PlaylistsScreen* screen = open(std::nullopt, language);
    render_check::Sweep sweep;
    sweep.name = QStringLiteral("playlists_title_") + language;
    sweep.sizes = render_check::tvAndPhoneSizes();
    sweep.mirrored = {language == QStringLiteral("ar")};
    sweep.load = [&](ui::RenderHarness& harness, bool rtl) {
      return harness.load(screen_render::screenHostUrl(),
                          {{"views", QVariantList{PlaylistsScreen::viewUrl()}},
                           {"models", QVariantList{QVariant::fromValue<QObject*>(screen)}},
                           {"rtl", rtl}});
    };
    sweep.look = [&](const render_check::Shot& shot) {
      const std::string label = shot.label.toStdString();
      QQuickItem* title = drawnNamed(shot.root, QStringLiteral("playlists-title"));
      QQuickItem* under = drawnNamed(shot.root, QStringLiteral("playlists-subtitle"));
      ASSERT_NE(title, nullptr) << label;
      ASSERT_NE(under, nullptr) << label;
      ASSERT_TRUE(under->isVisible()) << label;
      const auto [titleTop, titleBottom] = inkRows(shot.harness, title);
      const auto [underTop, underBottom] = inkRows(shot.harness, under);
      ASSERT_GE(titleTop, 0) << label;
      ASSERT_GE(underTop, 0) << label;
      // A clear row or more at every size (a tenth of the smaller text's size).
      const int clear = std::max(2, int(under->property("font").value<QFont>().pixelSize() / 10));
      EXPECT_GE(underTop - titleBottom - 1, clear)
          << label << ": the title draws rows " << titleTop << "-" << titleBottom << ", the line under it "
          << underTop << "-" << underBottom;
    };
    const QStringList faults = render_check::sweep(sweep);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
  }
}

}  // namespace
}  // namespace ombrix::screens::testing
