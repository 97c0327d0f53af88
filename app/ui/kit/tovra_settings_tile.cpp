/*
 * Turns a tile's configuration into what its row shows and lets its activation through only when
 * enabled. setConfig() stores the configuration, derives the whole look from it in
 * settingsTileLook() and then signals the change, so readers find the two in step. The label
 * helpers build the spoken text of tiles and info rows, and the back chip is a focus target of its
 * own.
 */
#include "ui/kit/tovra_settings_tile.h"

#include "ui/kit/tv_remote_keys.h"

namespace ombrix::kit {

bool tovraValueFitsPill(const QString& value, bool compact, bool force) {
  // Compact wins over force, so a forced pill still disappears in a compact tile.
  if (compact || value.isEmpty()) return false;
  return force || value.size() <= kPillMaxChars;
}

// The title is added untested, while empty parts are dropped so that no doubled separator is left:
// "Wi-Fi" with "On" and "" gives "Wi-Fi. On".
QString tovraSemanticsLabel(const QString& title, const QStringList& parts) {
  QStringList all{title};
  for (const QString& p : parts) {
    if (!p.isEmpty()) all << p;
  }
  return all.join(QStringLiteral(". "));
}

QString tovraInfoRowLabel(const QString& title, const QString& status, const QString& detail,
                          const QString& subtitle) {
  QStringList middle;
  if (!status.isEmpty()) middle << status;
  if (!detail.isEmpty()) middle << detail;
  // With status and detail both empty the join is empty too, and the label helper drops it.
  return tovraSemanticsLabel(title, {middle.join(QStringLiteral(", ")), subtitle});
}

double tovraSectionHeaderLetterSpacing(Qt::LayoutDirection direction, const QString& languageCode) {
  // Arabic letters join up, and extra spacing would pull them apart.
  return direction == Qt::RightToLeft || languageCode == u"ar" ? 0.0 : 0.6;
}

SettingsTileLook settingsTileLook(const SettingsTileConfig& c) {
  SettingsTileLook look;
  look.badgeTone = c.destructive ? TovraTone::danger : c.tone;
  look.glowTone = c.destructive ? TovraTone::danger : TovraTone::brand;
  look.shownValue = c.disabled && !c.disabledValue.isEmpty() ? c.disabledValue : c.value;
  look.valuePresent = !look.shownValue.isEmpty();
  // A disabled tile ignores its own value tone and follows the badge, which is danger when
  // destructive.
  look.valueTone = c.disabled ? look.badgeTone : c.valueTone.value_or(look.badgeTone);
  // A disabled tile shows its (busy) value in a pill unless compact.
  look.pill = tovraValueFitsPill(look.shownValue, c.compact, c.alwaysPill || c.disabled);
  look.dot = look.pill && c.liveDot && !c.disabled;
  look.trailing = !c.disabled;
  look.actionEnabled = !c.disabled;
  look.badgeSize = c.compact ? 40 : 44;
  look.minHeight = c.tall ? 72 : 64;
  look.semanticsLabel = tovraSemanticsLabel(c.title, {look.shownValue, c.subtitle});
  return look;
}

TovraSettingsTileModel::TovraSettingsTileModel(SettingsTileConfig config, QObject* parent)
    : QObject(parent), _focus(new RepeatInertFocus(this)), _card(new GlowFocusCardModel(_focus, this)) {
  _card->setEnsureVisible(true);
  _card->setFocusedScale(1.02);
  connect(_focus, &TvFocusable::focusedChanged, this, &TovraSettingsTileModel::focusedChanged);
  connect(_card, &GlowFocusCardModel::activated, this, [this] {
    // The card still reports activation on a disabled tile; this test is what holds the action
    // back.
    if (_look.actionEnabled) emit triggered();
  });
  setConfig(std::move(config));
}

void TovraSettingsTileModel::setConfig(SettingsTileConfig config) {
  _config = std::move(config);
  _look = settingsTileLook(_config);
  emit changed();
}

TovraBackChipModel::TovraBackChipModel(QObject* parent) : TvFocusable(QStringLiteral("back-chip"), parent) {
  addKeyHandler([this](const ui::KeyEvent& e) {
    if (!tvIsActivateKey(e)) return ui::KeyResult::Ignored;
    if (e.isDown()) emit activated();
    // Key-ups and repeats of the activate key are handled as well, so they do not reach another
    // handler after the key-down has acted.
    return ui::KeyResult::Handled;
  });
}

}  // namespace ombrix::kit
