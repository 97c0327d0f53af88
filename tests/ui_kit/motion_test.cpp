// The motion policy: the level from the calm-UI switch and the reduce-motion setting,
// duration scaling, the page routes it picks, and the stagger entrance's slots.
#include "kit_test_support.h"
#include "platform/preferences.h"
#include "ui/kit/kit_qml.h"
#include "ui/kit/page_transitions.h"

#include <QSignalSpy>

namespace ombrix::kit {
namespace {

TEST(MotionPolicy, ScalesDurationsByLevel) {
  struct Case {
    int ms;
    MotionLevel level;
    int scaled;
  };
  // Full motion keeps the duration and off makes it 0. Reduced halves it and stops at 100 ms: 160
  // becomes 80 and 200 becomes 100, while 300 would be 150 and is cut to 100.
  const Case cases[] = {
      {300, MotionLevel::full, 300}, {300, MotionLevel::reduced, 100}, {160, MotionLevel::reduced, 80},
      {200, MotionLevel::reduced, 100}, {120, MotionLevel::reduced, 60}, {300, MotionLevel::off, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MotionPolicy::d(c.ms, c.level), c.scaled) << c.ms << " at " << motionLevelName(c.level).toStdString();
  }
}

TEST(MotionPolicy, LevelFollowsTheCalmSwitchAndTheReduceMotionSetting) {
  struct Case {
    const char* name;
    bool calmUi;
    bool reduceMotion;
    bool contextDisables;
    // The expected process-wide level; the field after it is the level for a subtree that may
    // disable animations itself. They differ in the last row alone, where the device stays at full
    // and the subtree is off.
    MotionLevel level;
    MotionLevel of;
  };
  const Case cases[] = {
      {"a capable device", false, false, false, MotionLevel::full, MotionLevel::full},
      {"a calm interface", true, false, false, MotionLevel::reduced, MotionLevel::reduced},
      {"reduce motion on a capable device", false, true, false, MotionLevel::off, MotionLevel::off},
      {"reduce motion on a calm device", true, true, false, MotionLevel::off, MotionLevel::off},
      {"a subtree without animations", false, false, true, MotionLevel::full, MotionLevel::off},
  };
  for (const Case& c : cases) {
    // A new scope for each row restores the defaults, so no row inherits the settings of the one
    // before.
    testing::KitScope scope;
    scope.device(false, c.calmUi);
    scope.reduceMotion(c.reduceMotion);
    EXPECT_EQ(MotionPolicy::level(), c.level) << c.name;
    EXPECT_EQ(MotionPolicy::of(c.contextDisables), c.of) << c.name;
    // The environment's own scaling must agree with the policy at the expected level: 300 ms gives
    // 300, 100 or 0.
    EXPECT_EQ(UiEnvironment::instance().d(300), MotionPolicy::d(300, c.level)) << c.name;
  }
}

// The platform's own request to remove animations turns every level off, whatever the
// device and the user's setting, and is announced like them.
TEST(MotionPolicy, ThePlatformsSettingRemovesAnimations) {
  for (const bool calm : {false, true}) {
    testing::KitScope scope;
    scope.device(false, calm);
    UiEnvironment& env = UiEnvironment::instance();
    // The spy starts after the device facts are set, so it counts just the change made by the
    // platform's request.
    QSignalSpy changed(&env, &UiEnvironment::changed);
    env.setPlatformRemovesAnimations(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(MotionPolicy::systemRemovesAnimations());
    EXPECT_EQ(MotionPolicy::level(), MotionLevel::off) << calm;
    EXPECT_EQ(env.d(300), 0);
    EXPECT_FALSE(env.reduceMotion());  // the user's own setting is untouched
    env.setPlatformRemovesAnimations(false);
    // Withdrawing the request brings back the level the device facts give, so the request
    // overrides that level without replacing it.
    EXPECT_EQ(MotionPolicy::level(), calm ? MotionLevel::reduced : MotionLevel::full);
  }
}

TEST(MotionPolicy, TheReduceMotionSettingIsStoredAndNotified) {
  testing::KitScope scope;
  platform::MemoryPreferences prefs;
  UiEnvironment& env = UiEnvironment::instance();
  QSignalSpy changed(&env, &UiEnvironment::changed);
  env.loadReduceMotion(prefs);
  EXPECT_FALSE(env.reduceMotion());
  // Nothing is stored yet, so loading leaves the value at false, and a value that did not change
  // is not announced.
  EXPECT_EQ(changed.count(), 0);
  // One call writes the preference, applies it to the running interface and announces it once.
  EXPECT_TRUE(env.storeReduceMotion(prefs, true));
  EXPECT_EQ(prefs.getBool("reduce_motion"), true);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(env.levelName(), "off");
  // Clears the live value while the stored one stays true, so the load that follows can only get
  // it back from the preferences.
  env.setReduceMotion(false);
  env.loadReduceMotion(prefs);
  EXPECT_TRUE(env.isOff());
}

TEST(PageTransitions, RoutesChangePagesInstantlyBelowFullMotion) {
  struct Case {
    const char* name;
    bool calmUi;
    bool reduceMotion;
    PageTransition tovra;
    PageTransition snap;
  };
  const Case cases[] = {
      {"full motion", false, false, PageTransition::tovra, PageTransition::snap},
      {"a calm interface (low tier, emulator, copy renderer)", true, false, PageTransition::none, PageTransition::none},
      {"reduce motion", false, true, PageTransition::none, PageTransition::none},
  };
  for (const Case& c : cases) {
    testing::KitScope scope;
    scope.device(c.calmUi, c.calmUi);
    scope.reduceMotion(c.reduceMotion);
    const auto tovra = tovraRoute("settings", {}, nullptr);
    const auto snap = snapRoute("home", {}, nullptr);
    EXPECT_EQ(tovra->transition(), c.tovra) << c.name;
    EXPECT_EQ(snap->transition(), c.snap) << c.name;
    // A page of the first kind takes longer to leave, 200 ms, than to enter, 120 ms; the snap
    // route takes 120 ms both ways.
    if (c.tovra == PageTransition::tovra) {
      EXPECT_EQ(tovra->forwardMs(), 120);
      EXPECT_EQ(tovra->reverseMs(), 200);
      EXPECT_EQ(snap->forwardMs(), 120);
      EXPECT_EQ(snap->reverseMs(), 120);
    } else {
      // One sum covers all four durations: as durations are not negative, it is 0 only when each
      // of them is.
      EXPECT_EQ(tovra->forwardMs() + tovra->reverseMs() + snap->forwardMs() + snap->reverseMs(), 0) << c.name;
    }
  }
  // Created after the loop's last scope has restored the defaults, so the missing transition
  // belongs to this kind of route and is not caused by a calm device or reduced motion.
  const auto player = fadeSlideRoute("player", {}, nullptr, PageOptions{.alwaysLeftToRight = true});
  EXPECT_TRUE(player->alwaysLeftToRight());
  EXPECT_EQ(player->transition(), PageTransition::none);
  EXPECT_FALSE(fadeSlideRoute("guide", {}, nullptr)->alwaysLeftToRight());
}

TEST(Stagger, SlotsRun40MsApartFor200MsAndLateItemsAreCompleteAtOnce) {
  // Turns a time in milliseconds into the fraction of the whole entrance that the function
  // expects. Item i starts at 40 × i ms and takes 200 ms, so item 7 runs from 280 to 480.
  auto at = [](int index, int ms) { return staggerItemProgress(index, double(ms) / kStaggerEntranceMs); };
  EXPECT_DOUBLE_EQ(at(0, 0), 0);
  EXPECT_DOUBLE_EQ(at(0, 200), 1);
  EXPECT_DOUBLE_EQ(at(7, 280), 0);
  EXPECT_GT(at(7, 300), 0);
  EXPECT_LT(at(7, 479), 1);
  EXPECT_DOUBLE_EQ(at(7, 480), 1);
  // Item 8 and the negative index have no slot, so they count as complete from the very start and
  // never wait to appear.
  EXPECT_DOUBLE_EQ(at(8, 0), 1);
  EXPECT_DOUBLE_EQ(at(-1, 0), 1);
  // Ease-out: half-way through its slot an item is well past half.
  EXPECT_NEAR(at(1, 140), easeOutCubic(0.5), 1e-12);
  // The curve is 1 - (1 - t)³, and 1 - 0.125 = 0.875 at the half. Item 1 runs from 40 to 240 ms,
  // which puts its half-way point at the 140 ms used above.
  EXPECT_NEAR(easeOutCubic(0.5), 0.875, 1e-12);
}

}  // namespace
}  // namespace ombrix::kit
