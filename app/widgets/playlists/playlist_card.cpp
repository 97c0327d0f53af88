/*
 * Keeps one row's data and passes on its two activations: the card's becomes pressed(), the more
 * button's becomes moreRequested(), the signal that requestMore() also emits.
 */
#include "widgets/playlists/playlist_card.h"

namespace ombrix::widgets {

PlaylistCardModel::PlaylistCardModel(PlaylistCardData data, QObject* parent)
    : QObject(parent),
      _data(std::move(data)),
      _cardFocus(std::make_unique<kit::RepeatInertFocus>()),
      _moreFocus(std::make_unique<kit::RepeatInertFocus>()),
      _card(std::make_unique<kit::GlowFocusCardModel>(_cardFocus.get())),
      _more(std::make_unique<kit::GlowFocusCardModel>(_moreFocus.get())) {
  _card->setEnsureVisible(true);
  _more->setEnsureVisible(true);
  _card->setSelected(_data.inUse);
  connect(_card.get(), &kit::GlowFocusCardModel::activated, this, &PlaylistCardModel::pressed);
  connect(_more.get(), &kit::GlowFocusCardModel::activated, this, &PlaylistCardModel::moreRequested);
}

PlaylistCardModel::~PlaylistCardModel() = default;

void PlaylistCardModel::setData(PlaylistCardData data) {
  if (data == _data) return;
  _data = std::move(data);
  // The card holds its own selected flag, so it is updated before changed() goes out; handlers
  // then find the card and inUse() in agreement.
  _card->setSelected(_data.inUse);
  emit changed();
}

}  // namespace ombrix::widgets
