#pragma once
// The native VOD screen's audio and subtitle dialog: the title's audio and subtitle tracks as
// rows (the current ones marked), subtitles Off, and, when a readable text subtitle exists,
// the subtitle look (size, colour, background) with a live sample; look changes are stored at
// once. It closes with the user's pick, or with none on Back, Escape or a tap outside. Focus is
// data (an index into the focusable rows); Up and Down move, OK acts on its press only, so a
// held OK does not repeat. Media3TrackLabels are the label rules, also used by the screen's
// subtitle notice. Media3TrackDialog.qml draws it.
#include <QPointer>
#include <QRgb>
#include <QVariantList>
#include <optional>
#include <qcoro/qcorotask.h>

#include "l10n/app_localizations.h"
#include "utils/media3_vod_tracks.h"
#include "ui/engine/view_model.h"
#include "utils/subtitle_policy.h"

namespace ombrix::ui {
class Navigator;
class Route;
}  // namespace ombrix::ui

namespace ombrix::nativeplayer {

class Media3TrackLabels {
public:
  static QString audio(const Media3VodAudioTrack& track, int n, const AppLocalizations& t);
  static QString text(const Media3VodTextTrack& track, int n, const AppLocalizations& t, int dupIndex = 0);
  static QString textBase(const Media3VodTextTrack& track, int n, const AppLocalizations& t);
  static QString codecToken(const QString& mime);
  static std::optional<QString> channelLayout(int channels);
};

struct Media3TrackDialogResult {
  std::optional<Media3VodAudioTrack> audio;
  std::optional<Media3VodTextTrack> text;  // none with textChosen: subtitles off
  bool textChosen = false;
  std::optional<int> rev;
};

class Media3TrackDialog : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QVariantList rows READ rowsVariant NOTIFY rowsChanged)
  Q_PROPERTY(int focusIndex READ focusIndex NOTIFY focusChanged)  // index into rows
  Q_PROPERTY(QVariantMap sample READ sample NOTIFY rowsChanged)

public:
  static constexpr int kMaxTextRows = 24;

  enum class Kind { header, row, note, sample };
  enum class Action { none, audio, textOff, text, size, color, box, back };
  struct Row {
    Kind kind = Kind::row;
    QString key;
    QString label;
    QString note;
    QString icon;
    bool selected = false;
    bool enabled = true;
    Action action = Action::none;
    int track = -1;  // index into audio or text
  };

  Media3TrackDialog(std::shared_ptr<const Media3VodTracks> tracks, AppLocalizations texts);

  // Pushes the dialog on the navigator; completes with the pick, or none.
  static QCoro::Task<std::optional<Media3TrackDialogResult>> show(ui::Navigator* navigator,
                                                                  std::shared_ptr<const Media3VodTracks> tracks,
                                                                  AppLocalizations texts,
                                                                  QPointer<Media3TrackDialog>* opened = nullptr);
  static constexpr QRgb kBarrier = 0x9E000000;  // black at 62 %

  QString title() const { return _t._s(QStringLiteral("vodTracks")); }
  const QList<Row>& rows() const { return _rows; }
  QVariantList rowsVariant() const;
  int focusIndex() const { return _focus; }
  QString focusedKey() const { return _focus >= 0 && _focus < _rows.size() ? _rows[_focus].key : QString(); }
  int rowIndex(const QString& key) const;
  QVariantMap sample() const;
  bool closed() const { return _closed; }
  const std::optional<Media3TrackDialogResult>& result() const { return _result; }

  Q_INVOKABLE void activate(int index);  // a tap on a row
  Q_INVOKABLE void dismiss();            // a tap outside

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void rowsChanged();
  void focusChanged();
  void finished();

private:
  void build();
  void refreshStyleRows();
  void close(std::optional<Media3TrackDialogResult> result);
  void move(int step);

  std::shared_ptr<const Media3VodTracks> _tracks;
  AppLocalizations _t;
  QList<Row> _rows;
  int _focus = -1;
  bool _closed = false;
  std::optional<Media3TrackDialogResult> _result;
  QPointer<ui::Route> _route;
};

}  // namespace ombrix::nativeplayer
