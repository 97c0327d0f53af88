/*
 * Holds a button's display state and turns its card's activation into triggered(). The setters
 * share one changed() signal and stay silent when the value is the same, so bindings are read
 * again only after a real change.
 */
#include "widgets/playlists/cinema_button.h"

namespace ombrix::widgets {

// The card receives a raw pointer to the focus object, so _focus must stay declared before _card:
// it is then built first and destroyed last.
CinemaButtonModel::CinemaButtonModel(QString key, QString label, QString icon, QString tone, QObject* parent)
    : QObject(parent),
      _key(std::move(key)),
      _label(std::move(label)),
      _icon(std::move(icon)),
      _tone(std::move(tone)),
      _focus(std::make_unique<kit::RepeatInertFocus>()),
      _card(std::make_unique<kit::GlowFocusCardModel>(_focus.get())) {
  _card->setEnsureVisible(true);
  connect(_card.get(), &kit::GlowFocusCardModel::activated, this, [this] {
    // _enabled is read at each activation, so setEnabled needs no rewiring.
    if (_enabled) emit triggered();
  });
}

CinemaButtonModel::~CinemaButtonModel() = default;

void CinemaButtonModel::setLabel(const QString& label) {
  if (label == _label) return;
  _label = label;
  emit changed();
}

void CinemaButtonModel::setIcon(const QString& icon) {
  if (icon == _icon) return;
  _icon = icon;
  emit changed();
}

void CinemaButtonModel::setTone(const QString& tone) {
  if (tone == _tone) return;
  _tone = tone;
  emit changed();
}

void CinemaButtonModel::setPrimary(bool primary) {
  if (primary == _primary) return;
  _primary = primary;
  emit changed();
}

void CinemaButtonModel::setEnabled(bool enabled) {
  if (enabled == _enabled) return;
  _enabled = enabled;
  emit changed();
}

}  // namespace ombrix::widgets
