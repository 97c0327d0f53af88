// Pairing through the dialogs against the demo provider's sync functions: one device shows a
// code, the other types it (in the text field, or on the TV keypad), both end linked and see
// each other's favourite; the countdown, expiry, a reopened code, the keypad's rules and the
// merge question; then the cloud-sync page lists the group with this device marked.
#include <QQuickItem>
#include <QQuickView>
#include <gtest/gtest.h>

#include "screens/settings/cloudsync_screen.h"
#include "screens/settings/quickpair_screen.h"
#include "screens/settings/settings_rules.h"
#include "screens/settings/sync_choice_dialog.h"
#include "settings_screens/pairing_support.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui/kit/tovra_text_prompt.h"
#include "ui_kit/kit_test_support.h"

namespace ombrix::screens::testing {
namespace {

namespace keys = ui::keys;

template <class T>
std::shared_ptr<ombrix::testing::TaskOutcome<T>> launch(platform::Task<T> task) {
  auto out = std::make_shared<ombrix::testing::TaskOutcome<T>>();
  auto run = [](platform::Task<T> t, std::shared_ptr<ombrix::testing::TaskOutcome<T>> into) -> platform::Task<void> {
    platform::Task<ombrix::testing::TaskOutcome<T>> captured = ombrix::testing::captureOutcome(std::move(t));
    *into = co_await captured;
  };
  platform::Task<void> running = run(std::move(task), out);
  Q_UNUSED(running)
  return out;
}

class QuickPairTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto home = std::make_unique<ui::Route>("home");
    QCoro::Task<QVariant> pushed = h.navigator().push(std::move(home));
    kit::SnackMessenger::instance().hide();
    a.start(demo, QStringLiteral("OB:AA:AA:AA:AA:01"));
    b.start(demo, QStringLiteral("OB:BB:BB:BB:BB:02"));
    for (PairingDevice* d : {&a, &b}) {
      d->catalog->live << pairingChannel(QStringLiteral("1001"), d->url("live", "1001.ts"), QStringLiteral("News One"))
                       << pairingChannel(QStringLiteral("1002"), d->url("live", "1002.ts"), QStringLiteral("Sport Two"));
    }
  }
  void TearDown() override {
    while (h.navigator().depth() > 1) h.navigator().pop();
    dropPoppedRoutes();
    for (PairingDevice* d : {&a, &b}) pump(h, [d] { return !d->service->workerBusy(); });
    a.stop();
    b.stop();
  }

  QuickPairDeps deps(PairingDevice& d, bool tv) {
    QuickPairDeps q;
    q.service = d.service.get();
    q.strings = [lang = language] { return AppLocalizations::forLanguageCode(lang); };
    q.dialogs = dialogHostOf(h);
    q.tv = tv;
    q.calmUi = false;
    q.clipboard = [this] { return clipboard; };
    return q;
  }
  QString topName() { return h.navigator().routeNames().last(); }
  template <class T>
  T* top() {
    return qobject_cast<T*>(h.navigator().currentRoute()->viewModel());
  }
  void acceptPrivacy() {
    ASSERT_TRUE(pump(h, [&] { return topName() == "tovra-confirm"; }));
    EXPECT_EQ(top<kit::TovraConfirmDialog>()->body(), english().quickPairPrivacy());
    h.advance(kit::TovraConfirmDialog::kArmMs);
    h.tap(keys::ArrowRight);
    h.tap(keys::Enter);
  }
  // Show-code dialog on device A up to a live code with its first device list.
  QuickPairScreen* showCodeOn(PairingDevice& d, std::shared_ptr<ombrix::testing::TaskOutcome<bool>>& result) {
    QuickPairScreen* shown = nullptr;
    result = launch(QuickPairScreen::showQuickPair(deps(d, false), true, {}, &shown));
    if (!d.service->privacyAcked()) acceptPrivacy();
    EXPECT_TRUE(pump(h, [&] { return shown != nullptr && topName() == "quickpair"; }));
    h.endFrame();  // the first frame asks for the code
    EXPECT_TRUE(pump(h, [&] { return shown->shownCode().has_value(); }));
    return shown;
  }

  kit::testing::KitScope kit;
  ui::ViewHarness h;
  test::DemoServer demo;
  PairingDevice a, b;
  std::optional<QString> clipboard;
  QString language = QStringLiteral("en");
};

TEST_F(QuickPairTest, CodeShownOnOneTypedOnTheOtherLinksThemAndFavouritesCrossOver) {
  pumpTask(h, a.favs->applyRemoteFavorites({a.url("live", "1001.ts")}));
  pumpTask(h, b.favs->applyRemoteFavorites({b.url("live", "1002.ts")}));

  std::shared_ptr<ombrix::testing::TaskOutcome<bool>> shownResult;
  QuickPairScreen* shown = showCodeOn(a, shownResult);
  const QString code = *shown->shownCode();
  EXPECT_EQ(code.size(), 6);
  EXPECT_EQ(code, PairCode::normalize(code));
  EXPECT_EQ(shown->boxes().join(QString()), code);
  EXPECT_EQ(shown->countdownText(), english().quickPairExpiresIn(QStringLiteral("5:00")));
  EXPECT_TRUE(shown->waiting());
  EXPECT_EQ(shown->focusId(), "done");
  h.advance(1000);
  EXPECT_EQ(shown->countdownText(), english().quickPairExpiresIn(QStringLiteral("4:59")));
  // The other device is typed only once this one has its first device list.
  ASSERT_TRUE(pump(h, [&] { return shown->baseline().has_value(); }));
  EXPECT_EQ(*shown->baseline(), 1);

  // The other device: the soft field, a sloppy spelling of the code, Connect.
  QuickPairScreen* entering = nullptr;
  auto enterResult = launch(QuickPairScreen::showQuickPair(deps(b, false), false, {}, &entering));
  acceptPrivacy();
  ASSERT_TRUE(pump(h, [&] { return entering != nullptr && topName() == "quickpair"; }));
  EXPECT_EQ(entering->statusText(), english().quickPairEnterHintSoft());
  entering->field()->fieldEdited(code.left(3).toLower() + QStringLiteral("-") + code.mid(3).toLower());
  EXPECT_EQ(entering->entered(), code);
  EXPECT_TRUE(entering->connectRef().enabled());
  entering->connectRef().focus().requestFocus();
  h.tap(keys::Enter);
  // This device has a favourite of its own: the merge question, merge first.
  ASSERT_TRUE(pump(h, [&] { return topName() == "sync-choice"; }));
  auto* merge = top<SyncChoiceDialog>();
  EXPECT_EQ(merge->title(), english().quickPairMergeTitle());
  EXPECT_EQ(merge->focusIndex(), 0);
  h.advance(SyncChoiceDialog::kArmMs);
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return enterResult->finished; }));
  ASSERT_TRUE(enterResult->value) << enterResult->error;
  EXPECT_TRUE(*enterResult->value);
  EXPECT_EQ(kit::SnackMessenger::instance().message(), english().quickPairLinked());
  EXPECT_TRUE(b.service->isPaired());

  // The showing side sees the second device at its next poll and closes linked.
  ASSERT_TRUE(pump(h, [&] {
    h.advance(200);
    return shownResult->finished;
  }));
  ASSERT_TRUE(shownResult->value);
  EXPECT_TRUE(*shownResult->value);
  EXPECT_FALSE(a.service->codeExpiresAt()) << "the code is forgotten once used";

  // Both ask again and each sees the other's favourite.
  for (int round = 0; round < 2; ++round) {
    for (PairingDevice* d : {&b, &a}) {
      pump(h, [d] { return !d->service->workerBusy(); });
      const auto synced = pumpTask(h, d->service->syncNow());
      ASSERT_FALSE(synced.failed()) << synced.error;
    }
  }
  EXPECT_TRUE(a.favs->favorites().contains(b.url("live", "1002.ts"))) << a.favs->favorites().join(' ').toStdString();
  EXPECT_TRUE(b.favs->favorites().contains(a.url("live", "1001.ts"))) << b.favs->favorites().join(' ').toStdString();

  // The cloud-sync page of the showing device: the group with this device marked.
  CloudSyncScreenDeps cd;
  cd.service = a.service.get();
  cd.strings = english;
  cd.dialogs = dialogHostOf(h);
  cd.tv = false;
  const QString mac = a.mac;
  cd.mac = [mac]() -> platform::Task<std::optional<QString>> { co_return std::optional<QString>(mac); };
  CloudSyncScreen* page = CloudSyncScreen::open(cd);
  ASSERT_TRUE(pump(h, [&] { return page->ready() && page->devices().has_value(); }));
  ASSERT_EQ(page->devices()->size(), 2);
  EXPECT_EQ(page->focusId(), "cloudsync-sync-now");
  QStringList deviceValues;
  for (const SyncDevice& d : *page->devices()) {
    auto* tile = page->rows().find(CloudSyncScreen::deviceKey(d.id));
    ASSERT_TRUE(tile);
    deviceValues << tile->shownValue();
  }
  deviceValues.sort();
  EXPECT_EQ(deviceValues, (QStringList{QString(), english().cloudSyncThisDevice()}));
  // What each tile says about the machine is true: this Linux PC is a computer called Linux,
  // the other one told the group no platform and gets no label and a neutral icon.
  for (const SyncDevice& d : *page->devices()) {
    EXPECT_EQ(d.platform, "") << "nothing made up went on the wire";
    auto* tile = page->rows().find(CloudSyncScreen::deviceKey(d.id));
    const bool own = tile->shownValue() == english().cloudSyncThisDevice();
    SCOPED_TRACE(own ? "own" : "other");
    EXPECT_EQ(tile->icon(), own ? "computer" : "devices");
    EXPECT_EQ(tile->subtitle().startsWith("Linux"), own) << tile->subtitle().toStdString();
    EXPECT_FALSE(tile->subtitle().contains("Windows"));
  }
  QStringList cards;
  for (const QVariant& row : page->rows().rows()) {
    const QVariantMap m = row.toMap();
    if (m.value("kind") == "card") cards << m.value("key").toString() + "=" + m.value("subtitle").toString();
  }
  EXPECT_EQ(cards, QStringList{"cloudsync-status=" + english().cloudSyncDevicesCount(2)});
  QStringList errors = renderViews(QStringLiteral("cloudsync_paired"), {{CloudSyncScreen::viewUrl(), page}},
                       render_check::tvAndPhoneSizes());
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  {
    // The status card's title and device count can each be found by name.
    ui::RenderHarness harness{QSize(1280, 720)};
    ASSERT_TRUE(harness.load(screen_render::screenHostUrl(),
                             {{"views", QVariantList{CloudSyncScreen::viewUrl()}},
                              {"models", QVariantList{QVariant::fromValue<QObject*>(page)}}}));
    harness.grab();
    const std::function<QQuickItem*(QQuickItem*, const QString&)> find = [&](QQuickItem* item, const QString& name) {
      if (!item || item->objectName() == name) return item;
      for (QQuickItem* child : item->childItems())
        if (QQuickItem* hit = find(child, name)) return hit;
      return static_cast<QQuickItem*>(nullptr);
    };
    QQuickItem* root = harness.view()->rootObject();
    QQuickItem* count = find(root, QStringLiteral("cloudsync-devices-count"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->property("text").toString(), english().cloudSyncDevicesCount(2));
    EXPECT_TRUE(find(root, QStringLiteral("cloudsync-status-title")));
  }

  // Own device: Rename, Leave, Cancel with Cancel first; Back closes it without a choice.
  const SyncDevice own = [&] {
    for (const SyncDevice& d : *page->devices())
      if (isOwnSyncDevice(alnumId(mac), d)) return d;
    return SyncDevice{};
  }();
  page->openDevice(own);
  ASSERT_EQ(topName(), "sync-choice");
  auto* actions = top<SyncChoiceDialog>();
  QStringList keysShown;
  for (const QVariant& c : actions->choiceList()) keysShown << c.toMap().value("key").toString();
  EXPECT_EQ(keysShown, (QStringList{"cloudsync-dev-rename", "cloudsync-dev-leave", "cloudsync-dev-cancel"}));
  EXPECT_EQ(actions->focusIndex(), 2);
  h.advance(100);
  h.tap(keys::Enter);  // too early: nothing
  EXPECT_EQ(topName(), "sync-choice");
  h.tap(keys::Escape);
  ASSERT_TRUE(pump(h, [&] { return !page->busy(); }));
  EXPECT_EQ(topName(), "cloud_sync");

  // Rename to the stored name: no call; a new name: "Device renamed" and the list again.
  page->openDevice(own);
  h.advance(SyncChoiceDialog::kArmMs);
  top<SyncChoiceDialog>()->tap(0);
  ASSERT_TRUE(pump(h, [&] { return topName() == "tovra-text-prompt" || topName().contains("prompt"); }));
  auto* prompt = top<kit::TovraTextPromptDialog>();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->text(), own.name);
  prompt->field().fieldEdited(QStringLiteral("  Living room  "));
  h.advance(kit::TovraTextPromptDialog::kArmMs);
  prompt->field().submitFromField();
  ASSERT_TRUE(pump(h, [&] { return kit::SnackMessenger::instance().message() == english().cloudSyncRenamed(); }));
  ASSERT_TRUE(pump(h, [&] {
    for (const SyncDevice& d : *page->devices())
      if (d.id == own.id) return d.name == QLatin1String("Living room");
    return false;
  }));

  // Leaving turns the page to its unpaired rows.
  page->rows().focus(QStringLiteral("cloudsync-leave"));
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return topName() == "tovra-confirm"; }));
  EXPECT_EQ(top<kit::TovraConfirmDialog>()->title(), english().cloudSyncLeaveTitle());
  h.advance(kit::TovraConfirmDialog::kArmMs);
  h.tap(keys::ArrowRight);
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return page->rows().find(QStringLiteral("cloudsync-show-code")) && !a.service->isPaired(); }));
  ASSERT_TRUE(pump(h, [&] { return kit::SnackMessenger::instance().message() == english().cloudSyncLeft(); }));
  QStringList tiles;
  for (auto* t : page->rows().order()) tiles << t->title();
  EXPECT_EQ(tiles, (QStringList{english().quickPairShowCode(), english().quickPairEnterCode()}));
  errors = renderViews(QStringLiteral("cloudsync_unpaired"), {{CloudSyncScreen::viewUrl(), page}},
                       render_check::tvAndPhoneSizes());
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(QuickPairTest, TvKeypadEntryRulesAndTheCodeTypedOnIt) {
  std::shared_ptr<ombrix::testing::TaskOutcome<bool>> shownResult;
  pumpTask(h, a.service->ackPrivacy());
  QuickPairScreen* shown = showCodeOn(a, shownResult);
  const QString code = *shown->shownCode();
  ASSERT_TRUE(pump(h, [&] { return shown->baseline().has_value(); }));

  pumpTask(h, b.service->ackPrivacy());
  QuickPairScreen* entering = nullptr;
  auto enterResult = launch(QuickPairScreen::showQuickPair(deps(b, true), false, {}, &entering));
  ASSERT_TRUE(pump(h, [&] { return entering != nullptr && topName() == "quickpair"; }));
  EXPECT_EQ(entering->focusId(), "keypad");
  EXPECT_EQ(entering->activeBox(), 0);
  h.advance(kit::CodeKeypadModel::kOpenGuardMs + 10);
  // Typed letters go in upper-cased; a character outside the alphabet shakes the boxes.
  const int shakes = entering->shakeCount();
  h.tap(Qt::Key_O, QStringLiteral("o"));
  EXPECT_EQ(entering->entered(), "");
  EXPECT_EQ(entering->shakeCount(), shakes + 1);
  for (const QChar c : QStringLiteral("abc")) h.tap(Qt::Key_A + (c.unicode() - 'a'), QString(c));
  EXPECT_EQ(entering->entered(), "ABC");
  EXPECT_EQ(entering->activeBox(), 3);
  // Back erases one character instead of closing.
  h.tap(keys::Escape);
  EXPECT_EQ(entering->entered(), "AB");
  // Connect with too few characters: the short-code text, no call.
  entering->connectCode();
  EXPECT_EQ(entering->statusText(), english().csErrCodeShort());
  EXPECT_EQ(entering->statusTone(), "danger");
  // Pasting nothing usable shakes; pasting the code (with dashes) replaces the entry.
  clipboard = QStringLiteral("0O1I");
  entering->onPaste();
  EXPECT_EQ(entering->entered(), "AB");
  clipboard = code.left(2) + QStringLiteral(" - ") + code.mid(2) + QStringLiteral("XYZ");
  entering->onPaste();
  EXPECT_EQ(entering->entered(), code);
  EXPECT_EQ(entering->activeBox(), -1);
  EXPECT_TRUE(entering->statusText() == english().quickPairEnterHint());
  h.tap(Qt::Key_A, QStringLiteral("a"));  // a seventh character is ignored
  EXPECT_EQ(entering->entered(), code);
  entering->connectCode();
  ASSERT_TRUE(pump(h, [&] { return enterResult->finished; }));
  ASSERT_TRUE(enterResult->value && *enterResult->value) << enterResult->error;
  ASSERT_TRUE(pump(h, [&] {
    h.advance(200);
    return shownResult->finished;
  }));
  EXPECT_TRUE(shownResult->value && *shownResult->value);
}

TEST_F(QuickPairTest, ExpiredCodeGoesBlankAndAReopenedOneKeepsItsTime) {
  pumpTask(h, a.service->ackPrivacy());
  std::shared_ptr<ombrix::testing::TaskOutcome<bool>> first;
  QuickPairScreen* shown = showCodeOn(a, first);
  const QString code = *shown->shownCode();
  // Leaving after 100 s and opening again: the same code at 3:20.
  for (int i = 0; i < 100; ++i) h.advance(1000);
  h.tap(keys::Enter);  // Done
  ASSERT_TRUE(pump(h, [&] { return first->finished; }));
  EXPECT_FALSE(*first->value);
  std::shared_ptr<ombrix::testing::TaskOutcome<bool>> second;
  shown = showCodeOn(a, second);
  EXPECT_EQ(*shown->shownCode(), code);
  EXPECT_EQ(shown->countdownText(), english().quickPairExpiresIn(QStringLiteral("3:20")));
  // At 0 the boxes go blank, the expiry line shows and New code takes the focus.
  for (int i = 0; i < 200; ++i) h.advance(1000);
  h.endFrame();
  EXPECT_TRUE(shown->expired());
  EXPECT_FALSE(shown->waiting());
  EXPECT_EQ(shown->boxes().join(QString()), "");
  EXPECT_EQ(shown->countdownText(), english().quickPairExpired());
  EXPECT_EQ(shown->focusId(), "new-code");
  // While a new code is asked for, nothing looks live; then a new code runs from 5:00.
  h.tap(keys::Enter);
  EXPECT_FALSE(shown->waiting());
  EXPECT_EQ(shown->boxes().join(QString()), "");
  ASSERT_TRUE(pump(h, [&] { return shown->shownCode().has_value(); }));
  EXPECT_NE(*shown->shownCode(), code);
  EXPECT_EQ(shown->countdownText(), english().quickPairExpiresIn(QStringLiteral("5:00")));
  QStringList errors = renderViews(QStringLiteral("quickpair_show"), {{QuickPairScreen::viewUrl(), shown}},
                       render_check::tvAndPhoneSizes());
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  h.tap(keys::Escape);
  ASSERT_TRUE(pump(h, [&] { return second->finished; }));
}

// Without the TV flag, Enter on a short code shows the short-code text and the field goes on
// taking typing (editing again after the frame, with the focus), so the code can be finished.
TEST_F(QuickPairTest, AShortCodeInTheFieldKeepsItEditable) {
  pumpTask(h, b.service->ackPrivacy());
  QuickPairScreen* entering = nullptr;
  auto result = launch(QuickPairScreen::showQuickPair(deps(b, false), false, {}, &entering));
  ASSERT_TRUE(pump(h, [&] { return entering != nullptr && topName() == "quickpair"; }));
  h.endFrame();
  kit::TvSearchFieldModel* field = entering->field();
  ASSERT_TRUE(field);
  ASSERT_TRUE(field->editing());
  field->fieldEdited(QStringLiteral("abc2"));
  EXPECT_EQ(entering->entered(), "ABC2");
  field->submitFromField();  // what the field's Enter does
  EXPECT_EQ(entering->statusText(), english().csErrCodeShort());
  h.endFrame();
  EXPECT_TRUE(field->editing());
  EXPECT_EQ(entering->focusId(), "field");
  field->fieldEdited(QStringLiteral("ABC23Z"));
  EXPECT_EQ(entering->entered(), "ABC23Z");
  h.tap(keys::Escape);  // ends the typing
  h.tap(keys::Escape);
  ASSERT_TRUE(pump(h, [&] { return result->finished; }));
}

TEST_F(QuickPairTest, BackWhileTypingTheCodeEndsTheTypingAndKeepsTheDialog) {
  pumpTask(h, b.service->ackPrivacy());
  for (const ui::LogicalKey back : {keys::GoBack, keys::Escape}) {
    SCOPED_TRACE(back == keys::GoBack ? "GoBack" : "Escape");
    QuickPairScreen* entering = nullptr;
    auto result = launch(QuickPairScreen::showQuickPair(deps(b, false), false, {}, &entering));
    ASSERT_TRUE(pump(h, [&] { return entering != nullptr && topName() == "quickpair"; }));
    h.endFrame();
    kit::TvSearchFieldModel* field = entering->field();
    ASSERT_TRUE(field->editing());
    field->fieldEdited(QStringLiteral("ab2"));
    h.tap(back);
    h.endFrame();
    EXPECT_EQ(topName(), "quickpair");
    EXPECT_FALSE(result->finished);
    EXPECT_FALSE(field->editing());
    EXPECT_EQ(entering->entered(), "AB2");
    EXPECT_EQ(entering->focusId(), "field");
    // OK types on; the next Back ends it again, one more closes.
    h.tap(keys::Enter);
    EXPECT_TRUE(field->editing());
    h.tap(back);
    EXPECT_FALSE(result->finished);
    h.tap(back);
    ASSERT_TRUE(pump(h, [&] { return result->finished; }));
    EXPECT_FALSE(*result->value);
    dropPoppedRoutes();
  }
}

TEST_F(QuickPairTest, WrongCodeShakesKeepsTheEntryAndCancellingTheMergeReturnsToEditing) {
  pumpTask(h, b.favs->applyRemoteFavorites({b.url("live", "1002.ts")}));
  pumpTask(h, b.service->ackPrivacy());
  QuickPairScreen* entering = nullptr;
  auto result = launch(QuickPairScreen::showQuickPair(deps(b, false), false, {}, &entering));
  ASSERT_TRUE(pump(h, [&] { return entering != nullptr && topName() == "quickpair"; }));
  entering->onTyped(QStringLiteral("ABCDEF"));
  const int shakes = entering->shakeCount();
  entering->connectCode();
  // The merge question cancelled: editing again, no text, the entry kept.
  ASSERT_TRUE(pump(h, [&] { return topName() == "sync-choice"; }));
  h.tap(keys::Escape);
  ASSERT_TRUE(pump(h, [&] { return !entering->connecting(); }));
  EXPECT_EQ(entering->entered(), "ABCDEF");
  EXPECT_EQ(entering->statusText(), english().quickPairEnterHintSoft());
  // "Use shared lists only" on a code nobody issued: the backend refuses it.
  entering->connectCode();
  ASSERT_TRUE(pump(h, [&] { return topName() == "sync-choice"; }));
  h.advance(SyncChoiceDialog::kArmMs);
  top<SyncChoiceDialog>()->tap(1);
  ASSERT_TRUE(pump(h, [&] { return !entering->connecting() && entering->statusTone() == "danger"; }));
  EXPECT_NE(entering->statusText(), english().csErrGeneric());
  EXPECT_GT(entering->shakeCount(), shakes);
  EXPECT_EQ(entering->entered(), "ABCDEF");
  EXPECT_FALSE(b.service->isPaired());
  QStringList errors = renderViews(QStringLiteral("quickpair_enter"), {{QuickPairScreen::viewUrl(), entering}},
                       render_check::tvAndPhoneSizes());
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  h.tap(keys::Escape);
  ASSERT_TRUE(pump(h, [&] { return result->finished; }));
  EXPECT_FALSE(*result->value);
}

// The cloud-sync page before pairing and the pairing dialogs over it, in English and Arabic at
// 1280×720, 1920×1080 and the phone form: the privacy question, the code shown, the code typed
// and the merge question; each text's letters inside their control and centred in it.
class CloudSyncSweep : public QuickPairTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CloudSyncSweep, PagesAndDialogsKeepTheirTextsInTheirControls) {
  kit.reduceMotion(true);
  language = QString::fromLatin1(GetParam());
  const bool arabic = language == QLatin1String("ar");
  const auto sweepShown = [&](const char* name) {
    const QStringList faults =
        screen_render::sweepLayers(QStringLiteral("%1_%2").arg(QLatin1String(name), language),
                                   screen_render::shownLayers(h.navigator()), render_check::tvAndPhoneSizes(), {arabic});
    EXPECT_TRUE(faults.isEmpty()) << name << ":\n" << faults.join('\n').toStdString();
  };
  CloudSyncScreenDeps cd;
  cd.service = a.service.get();
  cd.strings = [lang = language] { return AppLocalizations::forLanguageCode(lang); };
  cd.dialogs = dialogHostOf(h);
  cd.tv = false;
  const QString mac = a.mac;
  cd.mac = [mac]() -> platform::Task<std::optional<QString>> { co_return std::optional<QString>(mac); };
  CloudSyncScreen* page = CloudSyncScreen::open(cd);
  ASSERT_TRUE(pump(h, [&] { return page->ready() && page->rows().find(QStringLiteral("cloudsync-show-code")); }));
  sweepShown("cloudsync_unpaired");

  std::shared_ptr<ombrix::testing::TaskOutcome<bool>> shownResult;
  QuickPairScreen* shown = nullptr;
  shownResult = launch(QuickPairScreen::showQuickPair(deps(a, false), true, {}, &shown));
  ASSERT_TRUE(pump(h, [&] { return topName() == "tovra-confirm"; }));
  h.advance(kit::TovraConfirmDialog::kArmMs);
  sweepShown("quickpair_privacy");
  h.tap(keys::ArrowRight);
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return shown != nullptr && topName() == "quickpair"; }));
  h.endFrame();
  ASSERT_TRUE(pump(h, [&] { return shown->shownCode().has_value(); }));
  sweepShown("quickpair_show");
  h.tap(keys::Escape);
  ASSERT_TRUE(pump(h, [&] { return shownResult->finished; }));

  pumpTask(h, a.favs->applyRemoteFavorites({a.url("live", "1001.ts")}));
  QuickPairScreen* entering = nullptr;
  auto enterResult = launch(QuickPairScreen::showQuickPair(deps(a, false), false, {}, &entering));
  ASSERT_TRUE(pump(h, [&] { return entering != nullptr && topName() == "quickpair"; }));
  entering->onTyped(QStringLiteral("ABC"));
  h.endFrame();
  sweepShown("quickpair_enter");
  entering->onTyped(QStringLiteral("ABCDEF"));
  entering->connectCode();
  ASSERT_TRUE(pump(h, [&] { return topName() == "sync-choice"; }));
  h.advance(SyncChoiceDialog::kArmMs);
  sweepShown("quickpair_merge");
  h.tap(keys::Escape);
  ASSERT_TRUE(pump(h, [&] { return topName() == "quickpair" && !entering->connecting(); }));
  // Back ends the typing first, then closes.
  for (int i = 0; i < 3 && !enterResult->finished; ++i) {
    h.tap(keys::Escape);
    h.advance(0);
  }
  ASSERT_TRUE(pump(h, [&] { return enterResult->finished; }));
}

INSTANTIATE_TEST_SUITE_P(Language, CloudSyncSweep, ::testing::Values("en", "ar"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace ombrix::screens::testing
