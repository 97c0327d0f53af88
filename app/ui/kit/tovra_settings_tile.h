#pragma once
// The rows of the settings pages: the actionable TovraSettingsTile, the read-only
// TovraInfoRow, the section header and the value pill, with the rules they share (which
// value goes in a pill, what the row's accessible label says). A page is a column of
// headers, tiles and info rows; the screen moves focus between tiles and decides what a
// tile does: the rows have no logic of their own.
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/repeat_inert_focus.h"
#include "ui/kit/tovra_tokens.h"

#include <QString>
#include <QStringList>

namespace ombrix::kit {

// False when compact or when the value is absent or empty; otherwise true when forced or
// the value has at most 16 UTF-16 code units.
bool tovraValueFitsPill(const QString& value, bool compact, bool force);

// Pages narrower than this show their tiles in the compact form.
inline constexpr double kCompactTileWidth = 480;
inline constexpr int kPillMaxChars = 16;

// The title, then each further part that is not empty, joined by ". ".
QString tovraSemanticsLabel(const QString& title, const QStringList& parts);
// An info row: the title, then status and detail joined by ", " (the non-empty ones), then
// the subtitle.
QString tovraInfoRowLabel(const QString& title, const QString& status, const QString& detail,
                          const QString& subtitle);
// The section header's letter spacing: 0.6, but none in right-to-left layouts or Arabic.
double tovraSectionHeaderLetterSpacing(Qt::LayoutDirection direction, const QString& languageCode);

struct SettingsTileConfig {
  QString title;
  QString icon;  // an icon name of the kit's icon font
  QString subtitle;
  QString value;
  QString disabledValue;  // shown instead of the value while disabled
  TovraTone tone = TovraTone::brand;
  std::optional<TovraTone> valueTone;
  bool liveDot = false;
  bool alwaysPill = false;
  bool valueLeftToRight = false;
  bool valueMonospace = false;
  bool destructive = false;
  bool disabled = false;
  bool autofocus = false;
  bool compact = false;
  bool tall = false;
  QString trailingIcon = QStringLiteral("chevron_right");
};

struct SettingsTileLook {
  TovraTone badgeTone = TovraTone::brand;
  TovraTone glowTone = TovraTone::brand;  // danger when destructive
  TovraTone valueTone = TovraTone::brand;
  QString shownValue;
  bool valuePresent = false;
  bool pill = false;
  bool dot = false;
  bool trailing = true;
  bool actionEnabled = true;
  int badgeSize = 44;
  int minHeight = 64;
  QString semanticsLabel;
};

SettingsTileLook settingsTileLook(const SettingsTileConfig& config);

// One tile: a RepeatInertFocus driving a GlowFocusCardModel (radius 16, ensure visible,
// scale 1.02). OK (key-down) or a tap triggers once per press; a disabled tile still takes
// focus and shows the press, but does not trigger.
class TovraSettingsTileModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(ombrix::kit::GlowFocusCardModel* card READ card CONSTANT)
  Q_PROPERTY(bool focused READ focused NOTIFY focusedChanged)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString icon READ icon NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(QString trailingIcon READ trailingIcon NOTIFY changed)
  Q_PROPERTY(QString shownValue READ shownValue NOTIFY changed)
  Q_PROPERTY(bool valuePresent READ valuePresent NOTIFY changed)
  Q_PROPERTY(bool pill READ pill NOTIFY changed)
  Q_PROPERTY(bool dot READ dot NOTIFY changed)
  Q_PROPERTY(bool trailing READ trailing NOTIFY changed)
  Q_PROPERTY(QString badgeTone READ badgeTone NOTIFY changed)
  Q_PROPERTY(QString glowTone READ glowTone NOTIFY changed)
  Q_PROPERTY(QString valueTone READ valueTone NOTIFY changed)
  Q_PROPERTY(bool valueLeftToRight READ valueLeftToRight NOTIFY changed)
  Q_PROPERTY(bool valueMonospace READ valueMonospace NOTIFY changed)
  Q_PROPERTY(bool disabled READ disabled NOTIFY changed)
  Q_PROPERTY(bool compact READ compact NOTIFY changed)
  Q_PROPERTY(int badgeSize READ badgeSize NOTIFY changed)
  Q_PROPERTY(int minHeight READ minHeight NOTIFY changed)
  Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)

public:
  explicit TovraSettingsTileModel(SettingsTileConfig config = {}, QObject* parent = nullptr);

  const SettingsTileConfig& config() const { return _config; }
  void setConfig(SettingsTileConfig config);
  const SettingsTileLook& look() const { return _look; }

  RepeatInertFocus& focus() { return *_focus; }
  GlowFocusCardModel* card() const { return _card; }
  bool focused() const { return _focus->focused(); }

  QString title() const { return _config.title; }
  QString icon() const { return _config.icon; }
  QString subtitle() const { return _config.subtitle; }
  QString trailingIcon() const { return _config.trailingIcon; }
  QString shownValue() const { return _look.shownValue; }
  bool valuePresent() const { return _look.valuePresent; }
  bool pill() const { return _look.pill; }
  bool dot() const { return _look.dot; }
  bool trailing() const { return _look.trailing; }
  QString badgeTone() const { return tovraToneName(_look.badgeTone); }
  QString glowTone() const { return tovraToneName(_look.glowTone); }
  QString valueTone() const { return tovraToneName(_look.valueTone); }
  bool valueLeftToRight() const { return _config.valueLeftToRight; }
  bool valueMonospace() const { return _config.valueMonospace; }
  bool disabled() const { return _config.disabled; }
  bool compact() const { return _config.compact; }
  int badgeSize() const { return _look.badgeSize; }
  int minHeight() const { return _look.minHeight; }
  QString accessibleLabel() const { return _look.semanticsLabel; }

signals:
  // The tile's action: OK or a tap on an enabled tile.
  void triggered();
  void changed();
  void focusedChanged();

private:
  SettingsTileConfig _config;
  SettingsTileLook _look;
  RepeatInertFocus* _focus;
  GlowFocusCardModel* _card;
};

// The back button of screen headers, when it acts itself: a focus target whose OK acts on
// key-down (key-ups and repeats of OK are swallowed) and that a tap also triggers. A back
// chip without an action is only a decoration (TovraBackChip.qml with `focused`).
class TovraBackChipModel : public TvFocusable {
  Q_OBJECT
public:
  explicit TovraBackChipModel(QObject* parent = nullptr);
  Q_INVOKABLE void tap() { emit activated(); }

signals:
  void activated();
};

}  // namespace ombrix::kit
