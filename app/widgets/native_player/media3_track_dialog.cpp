/*
 * Lists the audio and subtitle tracks of a native VOD player as rows, with rows for the subtitle
 * style, and returns the viewer's choice. The constructor builds the rows once from a shared track
 * snapshot; later only the labels of the style rows change. show pushes the dialog as a route and
 * waits, handleKey moves the focus or activates a row, and activate either changes a preference
 * with the dialog left open or calls close with a result. close stores the result, emits finished
 * and pops the route, which lets show return.
 */
#include "widgets/native_player/media3_track_dialog.h"

#include <QVariantMap>

#include "services/playback/subtitle_prefs.h"
#include "ui/engine/navigator.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/native_player/media3_subtitle_layer.h"

namespace ombrix::nativeplayer {

// ---- labels -------------------------------------------------------------------------------

std::optional<QString> Media3TrackLabels::channelLayout(int channels) {
  // The last channel is counted as the bass one: 6 gives "5.1" and 8 gives "7.1". Fewer than six
  // channels get no layout text.
  if (channels < 6) return std::nullopt;
  return QString::number(channels - 1) + QStringLiteral(".1");
}

QString Media3TrackLabels::codecToken(const QString& mime) {
  const QString m = mime.toLower();
  if (m.isEmpty()) return {};
  // The first match wins, so the order matters: "eac3" contains "ac3", and "mpeg-l2" contains
  // "mpeg". With either pair swapped, "audio/eac3" would come out as "ac3" and "audio/mpeg-l2" as
  // "mp3".
  static const std::pair<const char*, const char*> rules[] = {
      {"eac3", "eac3"}, {"ac3", "ac3"},     {"true-hd", "truehd"}, {"truehd", "truehd"},
      {"dts", "dts"},   {"mp4a", "aac"},    {"opus", "opus"},      {"vorbis", "vorbis"},
      {"flac", "flac"}, {"mpeg-l2", "mp2"}, {"mpeg", "mp3"},       {"raw", "pcm"}};
  for (const auto& [needle, token] : rules)
    if (m.contains(QLatin1String(needle))) return QString::fromLatin1(token);
  return {};
}

// n is the position counted from 1 and is used only when the track has no label. An unlabelled
// second track in "en" with six channels and "audio/ac3" reads as the audio header text followed
// by "2 (en) · 5.1 · ac3".
QString Media3TrackLabels::audio(const Media3VodAudioTrack& track, int n, const AppLocalizations& t) {
  QString name = track.label.trimmed();
  if (name.isEmpty()) name = t._s(QStringLiteral("vodAudioHeader")) + u' ' + QString::number(n);
  const QString lang = track.language.trimmed();
  // "und" is the standard code for an undetermined language, so it is not shown. A label that
  // already holds the code in brackets, such as "Main (EN)", does not get it twice.
  if (!lang.isEmpty() && lang.compare(QLatin1String("und"), Qt::CaseInsensitive) != 0 &&
      !name.toLower().contains(u'(' + lang.toLower() + u')'))
    name += QStringLiteral(" (") + lang.toLower() + u')';
  QStringList parts{name};
  if (const auto layout = channelLayout(track.channels)) parts.append(*layout);
  const QString codec = codecToken(track.mime);
  if (!codec.isEmpty()) parts.append(codec);
  return parts.join(QStringLiteral(" · "));
}

// The language's own name comes first, then the track's label, then a numbered header text, so the
// result does not depend on the file carrying a label.
QString Media3TrackLabels::textBase(const Media3VodTextTrack& track, int n, const AppLocalizations& t) {
  if (const auto native = SubtitleLanguages::endonym(SubtitleLanguages::canonical(track.language))) return *native;
  const QString label = track.label.trimmed();
  if (!label.isEmpty()) return label;
  return t._s(QStringLiteral("vodSubtitlesHeader")) + u' ' + QString::number(n);
}

QString Media3TrackLabels::text(const Media3VodTextTrack& track, int n, const AppLocalizations& t, int dupIndex) {
  const QString base = textBase(track, n, t);
  QString out = base;
  const QString label = track.label.trimmed();
  // A label that already contains the base stands alone: base "English" with label "English SDH"
  // stays "English SDH", while label "SDH" gives "English · SDH".
  if (!label.isEmpty()) out = label.toLower().contains(base.toLower()) ? label : base + QStringLiteral(" · ") + label;
  if (track.forced) out += QStringLiteral(" · ") + t._s(QStringLiteral("subsForced"));
  if (dupIndex >= 2) out += QStringLiteral(" (") + QString::number(dupIndex) + u')';
  return out;
}

// ---- dialog -------------------------------------------------------------------------------

Media3TrackDialog::Media3TrackDialog(std::shared_ptr<const Media3VodTracks> tracks, AppLocalizations texts)
    : ui::ViewModel(QStringLiteral("media3-track-dialog")), _tracks(std::move(tracks)), _t(std::move(texts)) {
  build();
  // Keeps the labels right when the style changes while the dialog is open, whether from a row
  // here or from elsewhere.
  connect(&SubtitlePrefs::instance(), &SubtitlePrefs::styleChanged, this, &Media3TrackDialog::refreshStyleRows);
}

void Media3TrackDialog::build() {
  static const Media3VodTracks kNone;
  const Media3VodTracks& tr = _tracks ? *_tracks : kNone;
  const QList<Media3VodAudioTrack>& audio = tr.audio;
  // The list is cut from the front, so a position in shown is also the position in tr.text, and
  // activate relies on that when it looks up the track.
  const QList<Media3VodTextTrack> shown = tr.text.mid(0, kMaxTextRows);
  const bool empty = !_tracks || (audio.isEmpty() && shown.isEmpty());
  bool offSelected = true;
  // Goes over the full list, not just the shown rows: a selected track past the cut must still
  // keep Off from looking selected.
  for (const auto& t : tr.text) offSelected = offSelected && !t.selected;
  bool styleRows = false;
  for (const auto& t : shown) styleRows = styleRows || t.usable();

  // Where focus starts: a readable selected subtitle (or Off) when there is at most one audio
  // track to choose from, else the selected audio track (or the first).
  std::optional<int> textFocus;  // -1: the Off row
  if (!shown.isEmpty() && audio.size() < 2) {
    textFocus = -1;
    for (int i = 0; i < shown.size(); ++i)
      if (shown[i].selected && shown[i].usable()) {
        textFocus = i;
        break;
      }
  }
  std::optional<int> audioFocus;
  // Also the path taken when there are no subtitle rows. If no audio track is both selected and
  // supported, the first one gets the focus, even if it cannot be chosen.
  if (!textFocus && !audio.isEmpty()) {
    audioFocus = 0;
    for (int i = 0; i < audio.size(); ++i)
      if (audio[i].selected && audio[i].supported) {
        audioFocus = i;
        break;
      }
  }

  _rows.clear();
  int focusRow = -1;
  auto add = [&](Row r, bool autofocus = false) {
    // Taken before the append, so the current size is the position the new row is about to get.
    if (autofocus) focusRow = int(_rows.size());
    _rows.append(std::move(r));
  };
  if (!empty) {
    if (!audio.isEmpty()) {
      add({Kind::header, QStringLiteral("media3-track-audio-header"), _t._s(QStringLiteral("vodAudioHeader"))});
      for (int i = 0; i < audio.size(); ++i) {
        const auto& a = audio[i];
        Row r{Kind::row, QStringLiteral("media3-track-audio-%1").arg(i), Media3TrackLabels::audio(a, i + 1, _t)};
        if (!a.supported) r.note = _t._s(QStringLiteral("vodTrackUnsupported"));
        r.selected = a.selected;
        r.enabled = a.supported;
        r.action = Action::audio;
        r.track = i;
        add(std::move(r), audioFocus == i);
      }
    }
    add({Kind::header, QStringLiteral("media3-track-subtitles-header"), _t._s(QStringLiteral("vodSubtitlesHeader"))});
    if (shown.isEmpty()) {
      add({Kind::note, QStringLiteral("media3-track-subs-none"), _t._s(QStringLiteral("subsNone"))});
    } else {
      Row off{Kind::row, QStringLiteral("media3-track-text-off"), _t._s(QStringLiteral("vodOff"))};
      off.selected = offSelected;
      off.action = Action::textOff;
      add(std::move(off), textFocus == -1);
      // Holds the labels without a number. The count includes the current one, so the first
      // "English" gets 1 and no suffix, and the second gets 2 and becomes "English (2)".
      QStringList plain;
      for (int i = 0; i < shown.size(); ++i) {
        const auto& s = shown[i];
        const QString base = Media3TrackLabels::text(s, i + 1, _t);
        plain.append(base);
        const int dup = int(plain.count(base));
        Row r{Kind::row, QStringLiteral("media3-track-text-%1").arg(i), Media3TrackLabels::text(s, i + 1, _t, dup)};
        if (s.bitmap)
          r.note = _t._s(QStringLiteral("subsImageNote"));
        else if (!s.supported)
          r.note = _t._s(QStringLiteral("vodTrackUnsupported"));
        // The note doubles as the reason a track cannot be picked, so a row is enabled exactly
        // when it has none.
        r.enabled = r.note.isEmpty();
        r.selected = s.selected;
        r.action = Action::text;
        r.track = i;
        add(std::move(r), textFocus == i);
      }
      if (styleRows) {
        // The three style rows start with an empty label, which refreshStyleRows fills in at the
        // end of build.
        add({Kind::row, QStringLiteral("media3-track-sub-size"), {}, {}, QStringLiteral("format_size"), false, true,
             Action::size});
        add({Kind::row, QStringLiteral("media3-track-sub-color"), {}, {}, QStringLiteral("palette"), false, true,
             Action::color});
        add({Kind::row, QStringLiteral("media3-track-sub-box"), {}, {}, QStringLiteral("subtitles"), false, true,
             Action::box});
        add({Kind::sample, QStringLiteral("media3-track-sub-sample"), _t._s(QStringLiteral("subsSample"))});
      }
    }
  } else {
    add({Kind::note, QStringLiteral("media3-track-empty"), _t._s(QStringLiteral("vodNoTracks"))});
    add({Kind::row, QStringLiteral("media3-track-back"), _t._s(QStringLiteral("settingsBack")), {},
         QStringLiteral("arrow_back"), false, true, Action::back},
        true);
  }
  // Each path above marks one row of Kind::row: Off or a subtitle, an audio track, or the back
  // button of an empty dialog. So the focus does not start on a header or a note.
  _focus = focusRow;
  refreshStyleRows();
}

// Finds the style rows by their action and rewrites only their labels, leaving the row order and
// the focus alone. Without such rows nothing is emitted.
void Media3TrackDialog::refreshStyleRows() {
  const SubtitleStyle style = SubtitlePrefs::style();
  bool any = false;
  for (Row& r : _rows) {
    QString label;
    if (r.action == Action::size) {
      const char* key = style.size == SubtitleSize::small   ? "subsSizeSmall"
                        : style.size == SubtitleSize::large ? "subsSizeLarge"
                                                            : "subsSizeMedium";
      label = _t._s(QStringLiteral("subsSizeTitle")) + QStringLiteral(" · ") + _t._s(QString::fromLatin1(key));
    } else if (r.action == Action::color) {
      label = _t._s(QStringLiteral("subsColorTitle")) + QStringLiteral(" · ") +
              _t._s(style.color == SubtitleColor::yellow ? QStringLiteral("subsColorYellow")
                                                         : QStringLiteral("subsColorWhite"));
    } else if (r.action == Action::box) {
      label = _t._s(QStringLiteral("subsBoxTitle")) + QStringLiteral(" · ") +
              _t._s(style.box ? QStringLiteral("subsBoxOn") : QStringLiteral("subsBoxOff"));
    } else {
      continue;
    }
    any = true;
    r.label = label;
  }
  if (any) emit rowsChanged();
}

QVariantList Media3TrackDialog::rowsVariant() const {
  // Indexed by the value of Kind, so the names must stay in the order of that enum.
  static const char* kinds[] = {"header", "row", "note", "sample"};
  QVariantList out;
  for (const Row& r : _rows)
    out.append(QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(kinds[int(r.kind)])},
                           {QStringLiteral("key"), r.key},
                           {QStringLiteral("label"), r.label},
                           {QStringLiteral("note"), r.note},
                           {QStringLiteral("icon"), r.icon},
                           {QStringLiteral("selected"), r.selected && r.enabled},
                           {QStringLiteral("enabled"), r.enabled},
                           {QStringLiteral("accessibleName"),
                            r.note.isEmpty() ? r.label : r.label + QStringLiteral(", ") + r.note}});
  return out;
}

// Reads the preferences at each call, so the sample shows the current style without a copy kept
// here.
QVariantMap Media3TrackDialog::sample() const {
  const SubtitleStyle style = SubtitlePrefs::style();
  return {{QStringLiteral("text"), _t._s(QStringLiteral("subsSample"))},
          {QStringLiteral("fontPx"), SubtitleLayoutPolicy::sampleFontPx(style.size)},
          {QStringLiteral("color"), QColor::fromRgba(subtitleColorValue(style.color)).name(QColor::HexArgb)},
          {QStringLiteral("box"), style.box}};
}

int Media3TrackDialog::rowIndex(const QString& key) const {
  for (int i = 0; i < _rows.size(); ++i)
    if (_rows[i].key == key) return i;
  return -1;
}

// Looks in the direction of step for the next real row, passing over headers, notes and the
// sample, and stays put at either end instead of wrapping. A disabled row can still take the
// focus; activate is what turns it down.
void Media3TrackDialog::move(int step) {
  for (int i = _focus + step; i >= 0 && i < _rows.size(); i += step) {
    if (_rows[i].kind != Kind::row) continue;
    _focus = i;
    emit focusChanged();
    return;
  }
}

void Media3TrackDialog::activate(int index) {
  if (_closed || index < 0 || index >= _rows.size()) return;
  // Works on a copy, because a preference change below can lead back into refreshStyleRows, which
  // writes to _rows.
  const Row row = _rows[index];
  if (row.kind != Kind::row || !row.enabled) return;
  // The revision of the snapshot goes back with the choice, so the result states which track list
  // it was made from.
  const std::optional<int> rev = _tracks ? std::optional<int>(_tracks->rev) : std::nullopt;
  switch (row.action) {
    case Action::audio:
      // _tracks is not null here or in the text case, because track rows are built only from an
      // existing snapshot.
      close(Media3TrackDialogResult{_tracks->audio[row.track], std::nullopt, false, rev});
      return;
    // The true flag marks a subtitle choice. With it, a missing text track means off; without it,
    // as for audio, the subtitles were not touched.
    case Action::textOff: close(Media3TrackDialogResult{std::nullopt, std::nullopt, true, rev}); return;
    case Action::text: close(Media3TrackDialogResult{std::nullopt, _tracks->text[row.track], true, rev}); return;
    case Action::size: {
      const SubtitleSize s = SubtitlePrefs::style().size;
      // Steps through small, medium, large and back to small, so one button reaches each size
      // while the dialog stays open.
      SubtitlePrefs::setSize(s == SubtitleSize::small    ? SubtitleSize::medium
                             : s == SubtitleSize::medium ? SubtitleSize::large
                                                         : SubtitleSize::small);
      emit rowsChanged();
      return;
    }
    case Action::color:
      SubtitlePrefs::setColor(SubtitlePrefs::style().color == SubtitleColor::white ? SubtitleColor::yellow
                                                                                   : SubtitleColor::white);
      emit rowsChanged();
      return;
    case Action::box:
      SubtitlePrefs::setBox(!SubtitlePrefs::style().box);
      emit rowsChanged();
      return;
    case Action::back: close(std::nullopt); return;
    case Action::none: return;
  }
}

void Media3TrackDialog::dismiss() { close(std::nullopt); }

// Only the first call counts, so a second key press or a late dismiss cannot replace the result.
// The result has to be stored before finished is emitted, because the handler connected in show
// reads it right then.
void Media3TrackDialog::close(std::optional<Media3TrackDialogResult> result) {
  if (_closed) return;
  _closed = true;
  _result = std::move(result);
  emit finished();
  // Pops only while this dialog's route is the current one; otherwise the call would remove
  // whatever lies on top of it. It comes last, since the route owns this object and popping may
  // end its life.
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(true);
}

ui::KeyResult Media3TrackDialog::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (kit::isBackKey(event)) {
    // Closes on the press but takes the release as well, so the release of Back does not reach the
    // screen below.
    if (event.isDown()) dismiss();
    return KeyResult::Handled;
  }
  if (!event.isDown()) return KeyResult::Handled;
  if (event.logical == ui::keys::ArrowUp || event.logical == ui::keys::ArrowDown) {
    move(event.logical == ui::keys::ArrowDown ? 1 : -1);
    return KeyResult::Handled;
  }
  if (kit::tvIsActivateKey(event)) activate(_focus);
  // Modal: nothing reaches the player under it.
  return KeyResult::Handled;
}

// Gives no value when there is no navigator, when the viewer goes back, or when the route is
// popped without a choice.
QCoro::Task<std::optional<Media3TrackDialogResult>> Media3TrackDialog::show(
    ui::Navigator* navigator, std::shared_ptr<const Media3VodTracks> tracks, AppLocalizations texts,
    QPointer<Media3TrackDialog>* opened) {
  if (!navigator) co_return std::nullopt;
  auto model = std::make_unique<Media3TrackDialog>(std::move(tracks), std::move(texts));
  Media3TrackDialog* dialog = model.get();
  if (opened) *opened = dialog;
  // Shared with the handler below and kept outside the dialog, because the dialog belongs to the
  // route and may be gone when the wait ends.
  auto result = std::make_shared<std::optional<Media3TrackDialogResult>>();
  connect(dialog, &Media3TrackDialog::finished, dialog, [dialog, result] { *result = dialog->result(); });
  ui::FocusNode* node = &dialog->focusNode();
  auto route = std::make_unique<kit::GuardedDialogRoute>(
      QStringLiteral("media3-track-dialog"),
      QUrl(QStringLiteral("qrc:/widgets/native_player/qml/Media3TrackDialog.qml")), std::move(model), node, kBarrier);
  // Set before the push, which takes over the route; close needs this pointer to pop it.
  dialog->_route = route.get();
  QCoro::Task<QVariant> pushed = navigator->push(std::move(route));
  dialog->requestFocus();
  const QVariant popped = co_await pushed;
  // The popped value is not used: the choice travels through result, filled when finished was
  // emitted.
  Q_UNUSED(popped)
  std::optional<Media3TrackDialogResult> out = *result;
  co_return out;
}

}  // namespace ombrix::nativeplayer
