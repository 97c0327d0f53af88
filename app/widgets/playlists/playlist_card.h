#pragma once
// One playlist row of the playlists screen: its texts and chips, the status line of the
// playlist in use, and two focus targets (the card and its more button), each acting once per
// OK press. PlaylistCard.qml draws it; the screen registers the two focus targets as zones.
#include <QColor>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "ui/kit/glow_focus_card.h"
#include "ui/kit/repeat_inert_focus.h"
#include "widgets/playlists/playlist_status.h"

namespace ombrix::widgets {

struct PlaylistCardData {
  QString playlistId;
  QString name;
  QString hostLabel;
  bool xtream = false;
  bool isDefault = false;
  bool inUse = false;
  QString inUseLabel;
  QString defaultLabel;
  QString moreLabel;
  QString semanticLabel;
  std::optional<PlaylistStatusInfo> status;  // shown only while in use

  bool operator==(const PlaylistCardData&) const = default;
};

class PlaylistCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString playlistId READ playlistId NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString hostLabel READ hostLabel NOTIFY changed)
  Q_PROPERTY(QString typeLabel READ typeLabel NOTIFY changed)
  Q_PROPERTY(bool isDefault READ isDefault NOTIFY changed)
  Q_PROPERTY(bool inUse READ inUse NOTIFY changed)
  Q_PROPERTY(QString inUseLabel READ inUseLabel NOTIFY changed)
  Q_PROPERTY(QString defaultLabel READ defaultLabel NOTIFY changed)
  Q_PROPERTY(QString moreLabel READ moreLabel NOTIFY changed)
  Q_PROPERTY(QString semanticLabel READ semanticLabel NOTIFY changed)
  Q_PROPERTY(QString initial READ initial NOTIFY changed)
  Q_PROPERTY(bool showStatus READ showStatus NOTIFY changed)
  Q_PROPERTY(QString statusWord READ statusWord NOTIFY changed)
  Q_PROPERTY(QString statusSummary READ statusSummary NOTIFY changed)
  Q_PROPERTY(QColor statusColour READ statusColour NOTIFY changed)
  Q_PROPERTY(QObject* card READ cardObject CONSTANT)
  Q_PROPERTY(QObject* more READ moreObject CONSTANT)

public:
  explicit PlaylistCardModel(PlaylistCardData data, QObject* parent = nullptr);
  ~PlaylistCardModel() override;

  const PlaylistCardData& data() const { return _data; }
  void setData(PlaylistCardData data);

  QString playlistId() const { return _data.playlistId; }
  QString name() const { return _data.name; }
  QString hostLabel() const { return _data.hostLabel; }
  QString typeLabel() const { return _data.xtream ? QStringLiteral("XTREAM") : QStringLiteral("M3U"); }
  bool isDefault() const { return _data.isDefault; }
  bool inUse() const { return _data.inUse; }
  QString inUseLabel() const { return _data.inUseLabel; }
  QString defaultLabel() const { return _data.defaultLabel; }
  QString moreLabel() const { return _data.moreLabel; }
  QString semanticLabel() const { return _data.semanticLabel; }
  // Empty when the name gives none (the badge shows a server icon then).
  QString initial() const { return monogramInitialOf(_data.name).value_or(QString()); }
  bool showStatus() const { return _data.inUse && _data.status.has_value(); }
  QString statusWord() const { return showStatus() ? _data.status->status.value_or(QString()) : QString(); }
  QString statusSummary() const { return showStatus() ? _data.status->summary.trimmed() : QString(); }
  QColor statusColour() const { return QColor::fromRgba(_data.status ? _data.status->colour : kStatusGreen); }

  kit::RepeatInertFocus& cardFocus() { return *_cardFocus; }
  kit::RepeatInertFocus& moreFocus() { return *_moreFocus; }
  kit::GlowFocusCardModel& card() { return *_card; }
  kit::GlowFocusCardModel& more() { return *_more; }
  QObject* cardObject() const { return _card.get(); }
  QObject* moreObject() const { return _more.get(); }

  // The secondary click or long press on the card (the view reports it).
  Q_INVOKABLE void requestMore() { emit moreRequested(); }

signals:
  void changed();
  void pressed();
  void moreRequested();

private:
  PlaylistCardData _data;
  std::unique_ptr<kit::RepeatInertFocus> _cardFocus;
  std::unique_ptr<kit::RepeatInertFocus> _moreFocus;
  std::unique_ptr<kit::GlowFocusCardModel> _card;
  std::unique_ptr<kit::GlowFocusCardModel> _more;
};

}  // namespace ombrix::widgets
