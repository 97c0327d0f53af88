// The browser's play steps against a fake router (each refusal path), and the category lock
// toggle over the real parental service and guard.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include "platform/preferences.h"
#include "screens/browser/browser_play.h"
#include "services/storage/parental_guard.h"
#include "support/task_outcome.h"

namespace ombrix {
namespace {

using platform::Task;

// The fixed id, name and default group reappear in the expected logs: "pin News Item" is built
// from the group and the name, "series 42" from the id. Changing one here breaks the tables below.
Channel itemOf(const QString& url, const QString& type = QStringLiteral("live"),
               const QString& group = QStringLiteral("News")) {
  ChannelFields f;
  f.id = QStringLiteral("42");
  f.name = QStringLiteral("Item");
  f.streamUrl = url;
  f.groupTitle = group;
  f.logoUrl = QStringLiteral("http://img/logo.png");
  // Set so that the movie cases can show browserPlay dropping it: they expect "adopt movie -",
  // while a copy that still held it would log "adopt movie prog".
  f.tvgProgram = QStringLiteral("prog");
  f.type = type;
  return Channel(f);
}

// Records every port call as one line.
struct FakeRouter {
  QStringList log;
  bool allow = true;
  // Answers the shown port. It can turn false in the middle of a run, which is how a test closes
  // the screen between two steps.
  bool shown = true;
  bool goneAfterAdopt = false;
  bool native = false;
  Channel played;

  // The lambdas hold a pointer to this router, so it has to outlive the returned ports and any
  // task started from them. They read the flags when called, so a flag changed during a run still
  // counts.
  BrowserPlayPorts ports() {
    BrowserPlayPorts p;
    p.ensureAllowed = [this](std::optional<QString> category, QString name) -> Task<bool> {
      log << QStringLiteral("pin %1 %2").arg(category.value_or(QString()), name);
      co_return allow;
    };
    p.stopPreview = [this]() -> Task<void> {
      log << QStringLiteral("stopPreview");
      co_return;
    };
    p.openSeries = [this](Channel c) -> Task<void> {
      log << QStringLiteral("series ") + c.id();
      co_return;
    };
    p.snack = [this](const QString& key, const QString&) { log << QStringLiteral("snack ") + key; };
    p.adoptByIdentity = [this](Channel c) -> Task<void> {
      // Logs the copy it is handed, not the item the test built; "-" stands for a missing program.
      log << QStringLiteral("adopt %1 %2").arg(c.type(), c.tvgProgram().value_or(QStringLiteral("-")));
      // Closes the screen inside the adopt step, so the next look at shown finds it gone. That
      // case then ends with "gone" and logs no warm-up or player.
      if (goneAfterAdopt) shown = false;
      co_return;
    };
    // Logs nothing, as does shown, so neither query appears in an expected log. The native case is
    // told apart by its outcome and by a log that ends at the adopt line.
    p.wantsNative = [this](const Channel&) { return native; };
    p.warmup = [this](const QString& url) { log << QStringLiteral("warmup ") + url; };
    p.warmNeighbours = [this] { log << QStringLiteral("neighbours"); };
    p.openPlayer = [this](Channel c) -> Task<void> {
      log << QStringLiteral("player ") + c.type();
      played = c;
      co_return;
    };
    p.shown = [this] { return shown; };
    p.quietBack = [this](int ms) { log << QStringLiteral("quiet %1").arg(ms); };
    p.afterPlayer = [this] { log << QStringLiteral("afterPlayer"); };
    return p;
  }
};

const QString kUrl = QStringLiteral("http://prov.tv/live/u/p/1.ts");

// The whole log is compared, so a step that is missing, added or out of order fails the case. The
// refused PIN expects the pin line alone, which also proves that the preview was left running.
TEST(BrowserPlayTest, StepsPerSectionAndRefusal) {
  struct Case {
    const char* name;
    QString section;
    QString url;
    QString type;
    bool allow;
    bool goneAfterAdopt;
    bool native;
    BrowserPlayOutcome outcome;
    QStringList log;
  };
  const QString pin = QStringLiteral("pin News Item");
  // The refused URLs still log stopPreview, because the preview ends before the URL is checked.
  // The series row has an empty URL and yet succeeds, which shows that series skip that check.
  const Case cases[] = {
      {"live", "live", kUrl, "live", true, false, false, BrowserPlayOutcome::played,
       {pin, "stopPreview", "warmup " + kUrl, "neighbours", "quiet 1000", "player live", "afterPlayer", "quiet 1000"}},
      {"radio has no neighbour warm-up", "radios", kUrl, "radio", true, false, false, BrowserPlayOutcome::played,
       {pin, "stopPreview", "warmup " + kUrl, "quiet 1000", "player radio", "afterPlayer", "quiet 1000"}},
      {"movie adopts its identity row as a movie copy", "movies", kUrl, "movie", true, false, false,
       BrowserPlayOutcome::played,
       {pin, "stopPreview", "adopt movie -", "warmup " + kUrl, "quiet 1000", "player movie", "afterPlayer",
        "quiet 1000"}},
      {"refused PIN", "live", kUrl, "live", false, false, false, BrowserPlayOutcome::refused, {pin}},
      {"series open their screen without a URL check", "series", "", "series", true, false, false,
       BrowserPlayOutcome::series, {pin, "stopPreview", "quiet 1000", "series 42", "quiet 1000"}},
      {"short URL", "live", "http://a.b/", "live", true, false, false, BrowserPlayOutcome::invalidUrl,
       {pin, "stopPreview", "snack streamUnavailable"}},
      {"blank in URL", "live", "http://prov.tv/a b.ts", "live", true, false, false, BrowserPlayOutcome::invalidUrl,
       {pin, "stopPreview", "snack streamUnavailable"}},
      {"other scheme", "movies", "ftp://prov.tv/movie/1.mp4", "movie", true, false, false,
       BrowserPlayOutcome::invalidUrl, {pin, "stopPreview", "snack streamUnavailable"}},
      {"screen gone while adopting", "movies", kUrl, "movie", true, true, false, BrowserPlayOutcome::gone,
       {pin, "stopPreview", "adopt movie -"}},
      {"native movie path", "movies", kUrl, "movie", true, false, true, BrowserPlayOutcome::native,
       {pin, "stopPreview", "adopt movie -"}},
  };
  // A new router for each case keeps one log from running into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRouter router;
    router.allow = c.allow;
    router.goneAfterAdopt = c.goneAfterAdopt;
    router.native = c.native;
    const BrowserPlayOutcome outcome = testing::waitValue(browserPlay(c.section, itemOf(c.url, c.type), router.ports()));
    EXPECT_EQ(int(outcome), int(c.outcome));
    EXPECT_EQ(router.log, c.log);
  }
}

TEST(BrowserPlayTest, ScreenClosedDuringPlayerSkipsTheReturnSteps) {
  FakeRouter router;
  BrowserPlayPorts ports = router.ports();
  // Replaces the fake's own player step with one during which the screen closes, so shown is
  // already false when the player returns.
  ports.openPlayer = [&router](Channel) -> Task<void> {
    router.log << QStringLiteral("player");
    router.shown = false;
    co_return;
  };
  testing::waitValue(browserPlay(QStringLiteral("live"), itemOf(kUrl), ports));
  EXPECT_FALSE(router.log.contains(QStringLiteral("afterPlayer")));
  // A full run would go on with "afterPlayer" and a second "quiet 1000"; ending at "player" rules
  // out both.
  EXPECT_EQ(router.log.last(), QStringLiteral("player"));
}

// A PIN pad double that answers at once and counts.
class CountingPrompter : public PinPrompter {
public:
  // Counts prompts that come through the guard. PIN requests from the lock toggle are counted
  // apart, in pinAsked.
  int shown = 0;
  bool answer = true;
  Task<bool> verify(QPointer<QObject>, QString) override {
    ++shown;
    co_return answer;
  }
};

// Each test starts with empty in-memory preferences, so no PIN is set and no category is locked
// until the test does so itself. The service and guard are real; the dialog, the toggle's PIN pad
// and the snack are recorded doubles.
class BrowserLocksTest : public ::testing::Test {
protected:
  void SetUp() override {
    service = std::make_unique<ParentalService>(std::make_shared<platform::MemoryPreferences>());
    guard = std::make_unique<ParentalGuard>(*service);
    prompter = std::make_shared<CountingPrompter>();
    guard->setPinPrompter(prompter);
    guard->init();
  }
  void setPin() { testing::waitValue(service->setPin(QStringLiteral("1234"))); }

  CategoryLockPorts ports() {
    CategoryLockPorts p;
    p.lockedGroups = [this] { return service->lockedGroups(); };
    p.setLockedGroups = [this](const QStringList& names) { return service->setLockedGroups(names); };
    p.pinSet = [this] { return guard->pinSet(); };
    // Notes which way the toggle would go, from the lock state it is told: an unlocked Kids gives
    // "Kids lock", a locked one "Kids unlock".
    p.confirm = [this](QString category, bool isLocked) -> Task<std::optional<bool>> {
      dialogs << QStringLiteral("%1 %2").arg(category, isLocked ? "unlock" : "lock");
      co_return confirmAnswer;
    };
    // The running program asks the PIN pad directly, whatever the unlock window says.
    p.verifyPin = [this]() -> Task<bool> {
      ++pinAsked;
      co_return pinAnswer;
    };
    p.snack = [this](const QString& key, const QString&) { snacks << key; };
    return p;
  }
  CategoryLockOutcome toggle(const QString& category) {
    return testing::waitValue(toggleCategoryLock(category, ports()));
  }

  std::unique_ptr<ParentalService> service;
  // Declared after the service it is built on, so it is destroyed first.
  std::unique_ptr<ParentalGuard> guard;
  std::shared_ptr<CountingPrompter> prompter;
  QStringList dialogs, snacks;
  // True goes ahead; both false and no value end the toggle as dismissed.
  std::optional<bool> confirmAnswer = true;
  int pinAsked = 0;
  bool pinAnswer = true;
  QObject screen;
};

// Without a PIN the toggle stops before the confirm dialog, so nothing is recorded but the snack
// and no lock is stored.
TEST_F(BrowserLocksTest, WithoutPinOnlyTheSnackShows) {
  EXPECT_EQ(toggle(QStringLiteral("Kids")), CategoryLockOutcome::noPin);
  EXPECT_EQ(snacks, QStringList{QStringLiteral("parentalOffSubtitle")});
  EXPECT_TRUE(dialogs.isEmpty());
  EXPECT_TRUE(service->lockedGroups().isEmpty());
}

TEST_F(BrowserLocksTest, LockNeedsNoPinUnlockAlwaysAsks) {
  // Without this the toggle would end as noPin.
  setPin();
  EXPECT_EQ(toggle(QStringLiteral("Kids")), CategoryLockOutcome::locked);
  EXPECT_EQ(pinAsked, 0);
  EXPECT_EQ(service->lockedGroups(), QStringList{QStringLiteral("Kids")});
  EXPECT_TRUE(guard->isCategoryBlocked(QStringLiteral("Kids")));

  // Playing an item of the locked category asks the guard's PIN once; a wrong PIN refuses.
  prompter->answer = false;
  FakeRouter router;
  BrowserPlayPorts play = router.ports();
  // Puts the real guard in place of the fake's allow flag, so the stored lock and the prompter's
  // answer decide whether playing goes on.
  play.ensureAllowed = [this](std::optional<QString> category, QString name) {
    return guard->ensureAllowed(&screen, std::move(category), std::move(name));
  };
  EXPECT_EQ(testing::waitValue(browserPlay(QStringLiteral("live"), itemOf(kUrl, "live", "Kids"), play)),
            BrowserPlayOutcome::refused);
  EXPECT_EQ(prompter->shown, 1);
  prompter->answer = true;
  EXPECT_EQ(testing::waitValue(browserPlay(QStringLiteral("live"), itemOf(kUrl, "live", "Kids"), play)),
            BrowserPlayOutcome::played);
  // The refused attempt opened no unlock window, so this play prompts again and the count goes
  // from 1 to 2. The right answer now opens the window.
  EXPECT_EQ(prompter->shown, 2);
  // Inside the unlock window no prompt shows for playing ...
  EXPECT_EQ(testing::waitValue(browserPlay(QStringLiteral("live"), itemOf(kUrl, "live", "Kids"), play)),
            BrowserPlayOutcome::played);
  EXPECT_EQ(prompter->shown, 2);
  // The guard reports the state in force, not the stored lock: Kids counts as unblocked inside the
  // window, though it is still in lockedGroups, as the refused toggle below shows.
  EXPECT_FALSE(guard->isCategoryBlocked(QStringLiteral("Kids")));

  // ... but taking the lock off still asks for the PIN; a refusal changes nothing.
  pinAnswer = false;
  EXPECT_EQ(toggle(QStringLiteral("Kids")), CategoryLockOutcome::refused);
  EXPECT_EQ(pinAsked, 1);
  EXPECT_EQ(service->lockedGroups(), QStringList{QStringLiteral("Kids")});
  pinAnswer = true;
  EXPECT_EQ(toggle(QStringLiteral("Kids")), CategoryLockOutcome::unlocked);
  EXPECT_EQ(pinAsked, 2);
  EXPECT_TRUE(service->lockedGroups().isEmpty());
  // Three toggles, three dialogs: the unlock refused at the PIN had shown its dialog too.
  EXPECT_EQ(dialogs, (QStringList{"Kids lock", "Kids unlock", "Kids unlock"}));
}

TEST_F(BrowserLocksTest, DismissedDialogChangesNothing) {
  // Needed to get as far as the dialog, whose two ways of saying no are tried in turn.
  setPin();
  confirmAnswer = std::nullopt;
  EXPECT_EQ(toggle(QStringLiteral("Kids")), CategoryLockOutcome::dismissed);
  confirmAnswer = false;
  EXPECT_EQ(toggle(QStringLiteral("Kids")), CategoryLockOutcome::dismissed);
  EXPECT_TRUE(service->lockedGroups().isEmpty());
  EXPECT_EQ(pinAsked, 0);
}

}  // namespace
}  // namespace ombrix
