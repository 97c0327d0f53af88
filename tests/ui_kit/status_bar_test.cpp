// The header's status pill and clock: the status model's rules and labels, the width rule,
// the locale's clock format, and the minute clock on the fake clock.
#include "kit_test_support.h"
#include "l10n/app_localizations.h"
#include "platform/fake_clock.h"
#include "ui/kit/app_status_bar.h"

#include <QSignalSpy>

namespace ombrix::kit {
namespace {

// Ten days left by default, so an account is in good standing on time and each case can vary a
// single fact. An explicit 0, a negative number or an empty optional replaces it.
SubscriptionFacts providerAccount(const char* status, std::optional<qint64> secondsLeft = 86'400 * 10) {
  SubscriptionFacts s;
  s.status = QString::fromLatin1(status);
  s.secondsLeft = secondsLeft;
  return s;
}

TEST(AppStatusModel, KindByTheFirstRuleThatApplies) {
  // Status and remaining time both look healthy, so only the flag can produce the banned result;
  // the expired case below is built the same way.
  SubscriptionFacts banned = providerAccount("Active");
  banned.isBanned = true;
  SubscriptionFacts expiredFlag = providerAccount("Active");
  expiredFlag.isExpired = true;
  struct Case {
    const char* name;
    bool known;
    std::optional<SubscriptionFacts> acc;
    AppStatusKind kind;
  };
  // The order of the rules shows in the rows: an unknown result hides the pill even with an active
  // account, and the flags and the time left outrank the status text. A missing account counts as
  // active, unlike a missing result.
  const Case cases[] = {
      {"no device-call result", false, providerAccount("Active"), AppStatusKind::hidden},
      {"banned", true, banned, AppStatusKind::banned},
      {"expired flag", true, expiredFlag, AppStatusKind::providerExpired},
      {"no time left", true, providerAccount("Active", 0), AppStatusKind::providerExpired},
      {"disabled", true, providerAccount("Disabled"), AppStatusKind::unverified},
      {"inactive", true, providerAccount("inactive"), AppStatusKind::unverified},
      {"active", true, providerAccount("Active"), AppStatusKind::active},
      {"an M3U playlist has no account", true, std::nullopt, AppStatusKind::active},
  };
  for (const Case& c : cases) {
    const AppStatusModel m = AppStatusModel::from(c.known, c.acc);
    EXPECT_EQ(m.kind, c.kind) << c.name;
    EXPECT_EQ(m.showsPill(), c.kind != AppStatusKind::hidden && c.kind != AppStatusKind::unverified) << c.name;
  }
}

TEST(AppStatusModel, LabelsAndColours) {
  const AppLocalizations en = AppLocalizations::forLanguageCode("en");
  SubscriptionFacts banned = providerAccount("Active");
  banned.isBanned = true;
  // A negative remainder is treated like 0: the account has expired.
  SubscriptionFacts past = providerAccount("Active", -5);
  EXPECT_EQ(AppStatusModel::from(true, banned).label(en), en.subStatusBanned());
  EXPECT_EQ(AppStatusModel::from(true, past).label(en), en.providerExpired());
  EXPECT_EQ(AppStatusModel::from(true, std::nullopt).label(en), en.active());
  EXPECT_EQ(AppStatusModel::from(false, std::nullopt).label(en), "");
  EXPECT_EQ(appStatusColour(AppStatusKind::active), 0xFF37D27Au);
  EXPECT_EQ(appStatusColour(AppStatusKind::banned), 0xFFFF3B3Bu);
  EXPECT_EQ(appStatusColour(AppStatusKind::providerExpired), 0xFFFF3B3Bu);
}

TEST(AppStatusState, AChangedLabelOfTheSameKindIsShown) {
  const AppLocalizations en = AppLocalizations::forLanguageCode("en");
  AppStatusState state;
  QSignalSpy changed(&state, &AppStatusState::changed);
  // update() returns whether the kind or label changed, and the state begins hidden with an empty
  // label.
  EXPECT_FALSE(state.update(false, std::nullopt, en));  // hidden at first already
  EXPECT_FALSE(state.pill());

  const SubscriptionFacts trial = providerAccount("Trial");
  const SubscriptionFacts active = providerAccount("Active");
  // The words come from the model itself, so the test does not depend on the wording of a
  // translation.
  const QString trialWord = AppStatusModel::from(true, trial).label(en);
  const QString activeWord = AppStatusModel::from(true, active).label(en);
  // If both words were equal, the update from trial to active would change nothing and the checks
  // below would have no meaning, so the test stops here.
  ASSERT_NE(trialWord, activeWord);
  EXPECT_TRUE(state.update(true, trial, en));
  EXPECT_EQ(state.label(), trialWord);
  EXPECT_FALSE(state.update(true, trial, en));  // nothing new: no rebuild
  EXPECT_TRUE(state.update(true, active, en));  // same kind, new label
  EXPECT_EQ(state.kind(), AppStatusKind::active);
  EXPECT_EQ(state.label(), activeWord);
  // Of the four updates so far, two changed something. The count is taken before the next update,
  // which may emit once more.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_TRUE(state.update(true, trial, AppLocalizations::forLanguageCode("de")) ||
              AppLocalizations::forLanguageCode("de").active() == en.active());
}

TEST(AppStatusPlacement, ShownFrom520Pixels) {
  EXPECT_FALSE(AppStatusPlacement::fits(519));
  EXPECT_TRUE(AppStatusPlacement::fits(520));
}

TEST(ClockFormat, FromTheLocalesPattern) {
  struct Case {
    const char* pattern;
    bool use24h;
    bool amPmFirst;
  };
  // A capital H means 24-hour time and a small h 12-hour time, but an h in quotes is literal text
  // and must not count. The AM/PM marker may stand on either side, with or without a space.
  const Case cases[] = {
      {"HH:mm", true, false}, {"H:mm", true, false}, {"HH.mm", true, false}, {"HH 'h' mm", true, false},
      {"h:mm AP", false, false}, {"h:mm ap", false, false}, {"AP h:mm", false, true}, {"Ah:mm", false, true},
  };
  for (const Case& c : cases) {
    const ClockFormat f = clockFormatFromPattern(QString::fromLatin1(c.pattern), "AM", "PM");
    EXPECT_EQ(f.use24h, c.use24h) << c.pattern;
    EXPECT_EQ(f.amPmFirst, c.amPmFirst) << c.pattern;
  }
}

TEST(ClockFormat, PlatformTwentyFourHourTimeAndTheEnglishLocale) {
  const QDateTime evening(QDate(2024, 5, 1), QTime(19, 5));
  const QLocale english("en_US");
  // Either of the two flags alone forces 24-hour time. With both false the locale decides: English
  // gives 7:05 with a marker, German 19:05, and no locale falls back to 24 hours.
  EXPECT_EQ(formatClockText(evening, resolveClockFormat(false, true, english)), "19:05");
  // The marker is read from the locale, since its exact spelling comes from Qt's locale data.
  EXPECT_EQ(formatClockText(evening, resolveClockFormat(false, false, english)), "7:05 " + english.pmText());
  EXPECT_EQ(formatClockText(evening, resolveClockFormat(true, false, english)), "19:05");
  EXPECT_EQ(formatClockText(evening, resolveClockFormat(false, false, std::nullopt)), "19:05");
  EXPECT_EQ(formatClockText(evening, resolveClockFormat(false, false, QLocale("de"))), "19:05");

  ClockFormat twelve{false, "AM", "PM", false};
  // In 12-hour time hour 0 is written as 12 with AM, and hour 12 stays 12 with PM. Hours are not
  // padded there, while the default 24-hour format writes 07:05.
  EXPECT_EQ(formatClockText(QDateTime(QDate(2024, 5, 1), QTime(0, 5)), twelve), "12:05 AM");
  EXPECT_EQ(formatClockText(QDateTime(QDate(2024, 5, 1), QTime(12, 30)), twelve), "12:30 PM");
  EXPECT_EQ(formatClockText(QDateTime(QDate(2024, 5, 1), QTime(7, 5)), ClockFormat{}), "07:05");
  twelve.amPmFirst = true;
  EXPECT_EQ(formatClockText(evening, twelve), "PM 7:05");
}

class MinuteClockTest : public ::testing::Test {
protected:
  // 10:41:59.990 local time.
  static qint64 startMs() {
    return QDateTime(QDate(2024, 5, 1), QTime(10, 41, 59, 990)).toMSecsSinceEpoch();
  }
  // Pins the platform preference so that texts such as "10:41" do not depend on the machine. The
  // override is set through a free function and outlives the fixture, so TearDown must clear it
  // for later tests.
  void SetUp() override { setPlatformAlwaysUses24HourTimeForTests(true); }
  void TearDown() override { setPlatformAlwaysUses24HourTimeForTests(std::nullopt); }
  // The minute clocks take no clock argument, yet advancing this one drives them. As a fixture
  // member it exists before the test body creates them and is destroyed after them.
  platform::FakeClock clock{startMs()};
};

TEST_F(MinuteClockTest, DelayLandsJustAfterTheMinuteButAtLeast250Ms) {
  // 10 ms remain and the margin past the minute is 25 ms, but 35 is below the floor, so 250 is
  // returned. From an exact minute it is 60,000 + 25.
  EXPECT_EQ(SystemMinuteClock::delayToNextMinuteMs(QDateTime(QDate(2024, 5, 1), QTime(10, 41, 59, 990))), 250);
  EXPECT_EQ(SystemMinuteClock::delayToNextMinuteMs(QDateTime(QDate(2024, 5, 1), QTime(10, 41, 0, 0))), 60'025);
}

TEST_F(MinuteClockTest, TicksWhileListenedToAndAHiddenTextStopsListening) {
  SystemMinuteClock minute;
  AppClockTextModel text;
  // The text is active by default, so giving it a clock makes it listen, and that first listener
  // starts the ticking.
  text.setClock(&minute);
  text.setLanguageCode("en");
  EXPECT_TRUE(text.listening());
  EXPECT_TRUE(minute.ticking());
  EXPECT_EQ(text.text(), "10:41");
  // 10:41:59.990 plus 250 ms is 10:42:00.240, just as the first tick falls due. The next is due at
  // 10:43:00.025, inside the minute advanced below.
  clock.advance(250);
  EXPECT_EQ(text.text(), "10:42");
  clock.advance(60'000);
  EXPECT_EQ(text.text(), "10:43");

  // Covered: no listening, no ticking; the text stays until shown again.
  text.setActive(false);
  EXPECT_FALSE(minute.ticking());
  // Two minutes pass, to 10:45:00.240, with no listener to notice them.
  clock.advance(120'000);
  EXPECT_EQ(text.text(), "10:43");
  // Showing the text again reads the time at once; waiting for the next tick would leave 10:43 on
  // screen for most of a minute.
  text.setActive(true);
  EXPECT_EQ(text.text(), "10:45");
  EXPECT_TRUE(minute.ticking());

  // The text's own setting is turned on before the platform preference goes off, so it alone must
  // keep 24-hour time. Once it is off too, the choice falls to the English locale.
  text.setUse24h(true);
  setPlatformAlwaysUses24HourTimeForTests(false);
  EXPECT_EQ(text.text(), "10:45");
  text.setUse24h(false);
  EXPECT_EQ(text.text(), "10:45 " + QLocale("en").amText());
}

TEST_F(MinuteClockTest, ATextBuiltHiddenShowsTheTimeOnceWithoutListening) {
  SystemMinuteClock minute;
  AppClockTextModel text;
  // Must come before setClock(): an active text would start listening as soon as it got a clock.
  text.setActive(false);
  text.setClock(&minute);
  EXPECT_FALSE(text.listening());
  EXPECT_FALSE(minute.ticking());
  EXPECT_EQ(text.text(), "10:41");
  // Two listeners share one timer; the last one leaving stops it.
  const int a = minute.addListener([] {});
  const int b = minute.addListener([] {});
  EXPECT_TRUE(minute.ticking());
  minute.removeListener(a);
  EXPECT_TRUE(minute.ticking());
  minute.removeListener(b);
  EXPECT_FALSE(minute.ticking());
}

}  // namespace
}  // namespace ombrix::kit
