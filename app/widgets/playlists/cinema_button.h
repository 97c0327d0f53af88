#pragma once
// A focusable button of the playlist screens (panel buttons, sheet rows, the run button): a
// label, an icon, a resting tone ("card", "raised", "accent", "danger") and a focus card that
// acts once per OK press. CinemaFocusCard.qml draws the card.
#include <QObject>
#include <QString>
#include <memory>

#include "ui/kit/glow_focus_card.h"
#include "ui/kit/repeat_inert_focus.h"

namespace ombrix::widgets {

class CinemaButtonModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString key READ key CONSTANT)
  Q_PROPERTY(QString label READ label NOTIFY changed)
  Q_PROPERTY(QString icon READ icon NOTIFY changed)
  Q_PROPERTY(QString tone READ tone NOTIFY changed)
  Q_PROPERTY(bool primary READ primary NOTIFY changed)
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(QObject* card READ cardObject CONSTANT)

public:
  CinemaButtonModel(QString key, QString label, QString icon = {}, QString tone = QStringLiteral("card"),
                    QObject* parent = nullptr);
  ~CinemaButtonModel() override;

  QString key() const { return _key; }
  QString label() const { return _label; }
  QString icon() const { return _icon; }
  QString tone() const { return _tone; }
  bool primary() const { return _primary; }
  // A disabled button keeps its focus but does nothing on OK.
  bool enabled() const { return _enabled; }
  void setLabel(const QString& label);
  void setIcon(const QString& icon);
  void setTone(const QString& tone);
  void setPrimary(bool primary);
  void setEnabled(bool enabled);

  kit::RepeatInertFocus& focus() { return *_focus; }
  kit::GlowFocusCardModel& card() { return *_card; }
  QObject* cardObject() const { return _card.get(); }

signals:
  void changed();
  void triggered();

private:
  QString _key;
  QString _label;
  QString _icon;
  QString _tone;
  bool _primary = false;
  bool _enabled = true;
  std::unique_ptr<kit::RepeatInertFocus> _focus;
  std::unique_ptr<kit::GlowFocusCardModel> _card;
};

}  // namespace ombrix::widgets
