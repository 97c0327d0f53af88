// The settings rows' rules: which value goes in a pill, what a tile shows and says for its
// configuration, info-row labels, the header's letter spacing, and a tile's triggering.
#include "kit_test_support.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/tovra_settings_tile.h"

#include <QSignalSpy>

namespace ombrix::kit {
namespace {

// The limit counts UTF-16 code units, not visible characters. Force lifts it, as for the
// 17-character address, but compact overrides force, and an empty value gets no pill even when
// forced.
TEST(ValuePill, SixteenCharactersFitSeventeenMoveUnderTheTitle) {
  struct Case {
    QString value;
    bool compact;
    bool force;
    bool pill;
  };
  const Case cases[] = {
      {QString(16, u'x'), false, false, true},
      {"AB:CD:EF:01:23:45", false, false, false},  // 17, the device address
      {"AB:CD:EF:01:23:45", false, true, true},
      {QString(16, u'x'), true, true, false},  // compact never
      {"", false, true, false},
      {QString(8, QChar(0x1F600)), false, false, true},  // 8 emoji are 16 code units
      {QString(9, QChar(0x0627)), false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tovraValueFitsPill(c.value, c.compact, c.force), c.pill) << c.value.toStdString();
  }
  // This emoji lies outside the basic plane, so the string holds a surrogate pair of two units.
  // Eight of them make 16, which would still fit; the added x is what crosses the limit.
  const QString emoji = QString::fromUtf16(u"\U0001F600");
  EXPECT_FALSE(tovraValueFitsPill(emoji.repeated(8) + "x", false, false));  // 17 code units
}

TEST(SettingsTile, LookFollowsToneDisabledDestructiveAndCompact) {
  // Each block below copies this base and changes only the fields it tests, so no block depends on
  // what an earlier one set.
  SettingsTileConfig base;
  base.title = "Device";
  base.value = "Active";
  base.subtitle = "Tap to refresh";
  base.liveDot = true;

  {
    SettingsTileConfig c = base;
    c.tone = TovraTone::brand;
    c.valueTone = TovraTone::success;
    // The look is worked out from the configuration alone, so these rules need no model, focus or
    // harness.
    const auto look = settingsTileLook(c);
    EXPECT_EQ(look.badgeTone, TovraTone::brand);
    EXPECT_EQ(look.valueTone, TovraTone::success);
    // "Active" has 6 characters and fits unforced. The sizes 44 and 64 below are the ordinary
    // ones; the compact and tall blocks check what replaces them.
    EXPECT_TRUE(look.pill);
    EXPECT_TRUE(look.dot);
    EXPECT_TRUE(look.trailing);
    EXPECT_EQ(look.badgeSize, 44);
    EXPECT_EQ(look.minHeight, 64);
  }
  {
    SettingsTileConfig c = base;
    c.tone = TovraTone::info;
    c.valueTone = TovraTone::success;
    // Destructive replaces the info tone with danger on both badge and glow.
    c.destructive = true;
    const auto look = settingsTileLook(c);
    EXPECT_EQ(look.badgeTone, TovraTone::danger);
    EXPECT_EQ(look.glowTone, TovraTone::danger);
    EXPECT_EQ(look.valueTone, TovraTone::success);  // an explicit value tone still wins
    // Without an explicit tone the value follows the badge, which destructive has already turned
    // to danger.
    c.valueTone.reset();
    EXPECT_EQ(settingsTileLook(c).valueTone, TovraTone::danger);
  }
  {
    SettingsTileConfig c = base;
    c.value = "AB:CD:EF:01:23:45";
    c.disabled = true;
    // Shown in place of the address while the tile is disabled. The live dot and the trailing part
    // go too, although the base asks for the dot.
    c.disabledValue = "Refreshing…";
    c.tone = TovraTone::warn;
    c.valueTone = TovraTone::success;
    const auto look = settingsTileLook(c);
    EXPECT_EQ(look.shownValue, "Refreshing…");
    EXPECT_TRUE(look.pill);
    EXPECT_FALSE(look.dot);
    EXPECT_FALSE(look.trailing);
    EXPECT_FALSE(look.actionEnabled);
    EXPECT_EQ(look.valueTone, TovraTone::warn);  // the badge's tone while disabled
  }
  {
    SettingsTileConfig c = base;
    // At 32 characters this is twice the limit, so only the forcing that comes with a disabled
    // tile can put it in a pill.
    c.value = "A long value, longer than a pill";
    c.disabled = true;  // no disabled value: the value itself, forced into a pill
    EXPECT_TRUE(settingsTileLook(c).pill);
    // Compact beats that forcing as well, and shrinks the badge from 44 to 40.
    c.compact = true;
    const auto look = settingsTileLook(c);
    EXPECT_FALSE(look.pill);
    EXPECT_EQ(look.badgeSize, 40);
  }
  {
    SettingsTileConfig c = base;
    c.tall = true;
    // Forces the 17-character address into a pill on an enabled tile; tall separately raises the
    // minimum height from 64 to 72.
    c.alwaysPill = true;
    c.value = "AB:CD:EF:01:23:45";
    const auto look = settingsTileLook(c);
    EXPECT_TRUE(look.pill);
    EXPECT_EQ(look.minHeight, 72);
  }
}

TEST(SettingsTile, AccessibleLabelsSkipEmptyParts) {
  SettingsTileConfig c;
  c.title = "Language";
  c.subtitle = "Choose the interface language";
  EXPECT_EQ(settingsTileLook(c).semanticsLabel, "Language. Choose the interface language");
  // The value is read between title and subtitle, although it is set last here.
  c.value = "Deutsch";
  EXPECT_EQ(settingsTileLook(c).semanticsLabel, "Language. Deutsch. Choose the interface language");
  // An info row joins its two middle parts with a comma and the rest with full stops. When one
  // middle part is empty its comma goes too, so no stray punctuation is left.
  EXPECT_EQ(tovraInfoRowLabel("Account", "Active", "12 days left", "Provider"), "Account. Active, 12 days left. Provider");
  EXPECT_EQ(tovraInfoRowLabel("Account", "", "12 days left", ""), "Account. 12 days left");
  EXPECT_EQ(tovraInfoRowLabel("Account", "", "", ""), "Account");
}

TEST(SettingsSectionHeader, NoLetterSpacingInArabicOrRightToLeft) {
  // Spacing needs both a left-to-right layout and a language other than Arabic; each of the next
  // two lines breaks just one of these.
  EXPECT_DOUBLE_EQ(tovraSectionHeaderLetterSpacing(Qt::LeftToRight, "en"), 0.6);
  EXPECT_DOUBLE_EQ(tovraSectionHeaderLetterSpacing(Qt::RightToLeft, "en"), 0.0);
  EXPECT_DOUBLE_EQ(tovraSectionHeaderLetterSpacing(Qt::LeftToRight, "ar"), 0.0);
}

TEST(SettingsTile, OkOrATapTriggersOncePerPressAndADisabledTileOnlyShowsThePress) {
  testing::KitScope scope;
  ui::ViewHarness h;
  SettingsTileConfig config;
  config.title = "Reload playlist";
  config.autofocus = true;
  TovraSettingsTileModel tile(config);
  QSignalSpy triggered(&tile, &TovraSettingsTileModel::triggered);
  // Passing the autofocus flag while attaching is enough to focus the tile; the test makes no
  // separate focus request.
  tile.focus().attachTo(h.focus().rootScope(), tile.config().autofocus);
  EXPECT_TRUE(tile.focused());
  EXPECT_TRUE(tile.card()->ensureVisible());

  h.down(ui::keys::Enter);
  h.repeat(ui::keys::Enter);
  h.repeat(ui::keys::Enter);
  h.up(ui::keys::Enter);
  EXPECT_EQ(triggered.count(), 1);
  // A tap on the card goes through the same triggered signal as the key, taking the count from 1
  // to 2.
  tile.card()->tap();
  EXPECT_EQ(triggered.count(), 2);

  config.disabled = true;
  // Replaces the configuration of a live tile. It keeps its focus, so the next Enter still reaches
  // it.
  tile.setConfig(config);
  h.down(ui::keys::Enter);
  EXPECT_TRUE(tile.card()->pressed());
  // Enter is still held down here: the pressed look ends by elapsed time, not by the key's
  // release.
  h.advance(GlowFocusCardModel::kPressEffectMs);
  EXPECT_FALSE(tile.card()->pressed());
  EXPECT_EQ(triggered.count(), 2);
}

}  // namespace
}  // namespace ombrix::kit
