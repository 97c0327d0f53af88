// The player's choice dialogs (audio and subtitles, quality), the remembered audio and
// subtitle choices of movies and episodes, and the screen's localised texts.
#include <QHash>
#include <QVariantMap>

#include <algorithm>

#include "player/player_screen.h"
#include "services/playback/audio_prefs.h"
#include "services/storage/storage_service.h"
#include "services/playback/subtitle_prefs.h"
#include "ui/engine/navigator.h"
#include "utils/audio_memory_policy.h"
#include "utils/bidi_isolates.h"
#include "utils/compat_audio_policy.h"
#include "utils/compat_subtitle_policy.h"
#include "utils/device_performance.h"
#include "utils/subtitle_policy.h"

namespace ombrix::player {
namespace {

// One row of the quality dialog. The value becomes the row's id, which changeQuality receives, and
// is compared with _quality to mark the current choice.
struct QualityChoice {
  const char* value;
  const char* label;  // text keys
  const char* hint;
};
// The dialog lists these in table order.
constexpr QualityChoice kQualityChoices[] = {
    {"auto", "qualityAuto", "qualityAutoHint"},
    {"high", "qualityHigh", "qualityHighHint"},
    {"medium", "qualityMedium", "qualityMediumHint"},
    {"low", "qualityLow", "qualityLowHint"},
};

// The ids "auto" and "no" stand for a choice, not a stream, so the dialog and the memory rules
// skip them. Off is put into the dialog by hand instead.
bool isPseudoTrack(const EngineTrack& t) { return t.id == u"auto" || t.id == u"no"; }

// The row the track dialog opens on: the subtitle shown, else the audio track playing, else
// the first row.
int currentTrackRow(const QList<PickerRow>& rows) {
  // With a selected audio row at 1 and a selected subtitle at 4 this returns 4; without that
  // subtitle it returns 1. The Off row is built unselected, so it does not count here. With
  // nothing selected, -1 becomes 0.
  int audio = -1;
  for (int i = 0; i < rows.size(); ++i) {
    if (!rows[i].selected) continue;
    if (rows[i].type == u"sub") return i;
    if (audio < 0) audio = i;
  }
  return std::max(audio, 0);
}

// Type and id are taken by value because the coroutine can still be waiting after the caller's
// strings are gone. A missing or disposed engine ends it without a selection.
platform::Task<void> selectTrackQuietly(QPointer<PlayerEngine> engine, QString type, QString id) {
  if (!engine || engine->disposed()) co_return;
  try {
    auto select = engine->selectTrack(type, id);
    co_await select;
  } catch (const std::exception&) {
    // A refused selection leaves the engine's own choice.
  }
}

}  // namespace

// ---- texts ----------------------------------------------------------------------------------

AppLocalizations PlayerScreen::l10n() const {
  // The callback is optional; a screen built without one speaks English.
  if (_options.localizations) return _options.localizations();
  return AppLocalizations::forLanguageCode(QStringLiteral("en"));
}

// Built afresh from l10n() at each call, so the texts follow whatever language the callback
// returns then. The keys inside "fits" must stay equal to the names in kFits, which fit() returns,
// or a fit would have no label.
QVariantMap PlayerScreen::texts() const {
  const AppLocalizations t = l10n();
  return {{"reconnecting", t.playerReconnecting()}, {"stuckTitle", t.engineStuckTitle()},
          {"stuckBody", t.engineStuckBody()},        {"stuckClose", t.engineStuckClose()},
          {"stalledTitle", t.streamStalledTitle()},  {"stalledBody", t.streamStalledBody()},
          {"retry", t.retry()},                      {"back", t.settingsBack()},
          {"live", t.liveBadge()},                   {"quality", t.qualityTitle()},
          // Names for assistive tools of the buttons that show only an icon.
          {"back30", t.vodSeekBack(30)},             {"back10", t.vodSeekBack(10)},
          {"forward10", t.vodSeekForward(10)},       {"forward30", t.vodSeekForward(30)},
          {"play", t.playWord()},                    {"pause", t.vodPause()},
          {"mute", t.vodMute()},                     {"unmute", t.vodUnmute()},
          {"tracks", t.vodTracks()},
          // The fit button's label for each fit the button cycles through.
          {"fits", QVariantMap{{"contain", t.fitModeFit()}, {"cover", t.fitModeFill()}, {"fill", t.fitModeStretch()}}}};
}

// A second message replaces the first and starts the timer again with its own ms, so it is not cut
// short by the time the first had left.
void PlayerScreen::showMessage(const QString& text, int ms) {
  _message = text;
  _messageTimer.start(ms);
  notify();
}

namespace {

// The languages the tables name ("trackLangEn" …), in the order of the subtitle rules.
constexpr const char* kNamedLanguages[] = {"ar", "en", "fr", "de", "es", "it", "sv", "da", "nb", "fi", "tr",
                                           "ru", "pt", "nl", "pl", "cs", "el", "he", "hi", "fa", "ku", "ur",
                                           "id", "zh", "ja", "ko", "ro", "hu", "bg", "sr", "hr", "uk", "sq"};

// Turns "en" into "trackLangEn", the form of the text keys.
QString languageKey(const QString& code) {
  return QStringLiteral("trackLang") + code.left(1).toUpper() + code.mid(1);
}

// The language's name in the user's language; none for a language the tables do not name (a
// missing key reads as the key itself).
std::optional<QString> languageName(const QString& code, const AppLocalizations& t) {
  // An empty code would otherwise look up the bare "trackLang".
  if (code.isEmpty()) return std::nullopt;
  const QString key = languageKey(code);
  const QString name = t._s(key);
  if (name == key) return std::nullopt;
  return name;
}

// A title that only names the language: in its own tongue, in English or in the user's.
bool titleNamesLanguage(const QString& title, const QString& code, const AppLocalizations& t) {
  if (title.isEmpty() || code.isEmpty()) return false;
  // The English table is built on the first call and shared by later ones, since trackLabel may
  // come here once per named language for a single track.
  static const AppLocalizations english = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  QStringList names{english._s(languageKey(code)), t._s(languageKey(code))};
  if (const auto own = SubtitleLanguages::endonym(code)) names << *own;
  // The whole title has to match, whatever its case: "english" only names the language, while
  // "English commentary" says more and is kept in the label.
  return std::any_of(names.begin(), names.end(),
                     [&](const QString& n) { return n.compare(title, Qt::CaseInsensitive) == 0; });
}

// Rows of one section that read the same (a picture and a text subtitle of one language, two
// unnamed tracks) are told apart first by what the viewer gets (surround sound, a picture
// subtitle, forced, for the deaf), then by their order: the second reads "… (2)".
void distinguishSameLabels(QList<PickerRow>& rows, const QList<EngineTrack>& tracks, const AppLocalizations& t) {
  // Rows and tracks run in parallel: rows[i] must describe tracks[i]. Uses are counted before a
  // label changes, so both rows of a pair get their marks; counting along the way would miss the
  // second once the first had been renamed.
  QHash<QString, int> uses;
  for (const PickerRow& r : rows) ++uses[r.label];
  for (qsizetype i = 0; i < rows.size() && i < tracks.size(); ++i) {
    if (uses.value(rows[i].label) < 2) continue;
    QStringList marks;
    // The channel count includes the bass channel: 6 reads "5.1" and 8 reads "7.1".
    if (tracks[i].channels >= 6) marks << QStringLiteral("%1.1").arg(tracks[i].channels - 1);
    if (tracks[i].image) marks << t.subsKindPicture();
    if (tracks[i].forced) marks << t.subsForced();
    if (tracks[i].hearingImpaired) marks << t.subsKindSdh();
    if (!marks.isEmpty()) rows[i].label += QStringLiteral(" · ") + marks.join(QStringLiteral(" · "));
  }
  // Counted again on the marked labels, because marks may already have set the rows apart. Three
  // rows still reading "Arabic" become "Arabic", "Arabic (2)" and "Arabic (3)"; the count uses the
  // label before its number is added.
  QHash<QString, int> seen;
  for (PickerRow& r : rows) {
    const int n = ++seen[r.label];
    if (n >= 2) r.label += QStringLiteral(" (%1)").arg(n);
  }
}

}  // namespace

// Builds a label from what is known. For an English viewer, code "en" with the title "English"
// gives "English", and with "Commentary" gives "English · Commentary". Where no language can be
// named, title and raw code are joined, as in "Commentary (xx)", and a track with neither gets the
// fallback.
QString PlayerScreen::trackLabel(const QString& title, const QString& language, const QString& fallback,
                                 const AppLocalizations& t) {
  const QString name = title.trimmed();
  // The track's language by its code, else by a title that names one ("English" without a code).
  QString code = SubtitleLanguages::canonical(language);
  // A code the tables can name wins over the title; the title is searched just when the code gives
  // no name.
  if (!languageName(code, t)) {
    for (const char* c : kNamedLanguages) {
      if (titleNamesLanguage(name, QString::fromLatin1(c), t)) {
        code = QString::fromLatin1(c);
        break;
      }
    }
  }
  if (const std::optional<QString> local = languageName(code, t)) {
    // A title that merely repeats the language is dropped, so the label does not say it twice.
    if (name.isEmpty() || titleNamesLanguage(name, code, t)) return *local;
    // A Latin title keeps its own order in an Arabic line.
    return *local + QStringLiteral(" · ") + (t.isRtl() ? bidi::isolate(name) : name);
  }
  QStringList parts;
  const QString lang = language.trimmed();
  if (!name.isEmpty()) parts << name;
  // "und" is the standard code for an undetermined language and would tell the viewer nothing.
  if (!lang.isEmpty() && lang != u"und") parts << QLatin1Char('(') + lang + QLatin1Char(')');
  return parts.isEmpty() ? fallback : parts.join(QLatin1Char(' '));
}

// ---- pickers --------------------------------------------------------------------------------

QVariantList PlayerScreen::pickerRows() const {
  QVariantList rows;
  for (const PickerRow& r : _pickerRows)
    rows.push_back(QVariantMap{{"section", r.section}, {"label", r.label}, {"hint", r.hint}, {"type", r.type},
                               {"id", r.id}, {"selected", r.selected}});
  return rows;
}

// Audio and subtitle rows are gathered separately, each beside a list of its tracks, because
// distinguishSameLabels needs matching indexes.
void PlayerScreen::showTrackPicker() {
  if (!_player || !_shown || _exiting) return;
  const AppLocalizations t = l10n();
  QList<PickerRow> audio, subs;
  QList<EngineTrack> audioTracks, subTracks;
  for (const EngineTrack& track : _player->state().tracks) {
    if (isPseudoTrack(track)) continue;
    if (track.type == u"audio") {
      audio << PickerRow{QStringLiteral("audio"), {}, trackLabel(track.title, track.lang, t.vodAudioHeader(), t), {},
                         track.type, track.id, track.selected};
      audioTracks << track;
    } else if (track.type == u"sub") {
      subs << PickerRow{QStringLiteral("subtitles"), {}, trackLabel(track.title, track.lang, t.vodSubtitleTrack(), t),
                        {}, track.type, track.id, track.selected};
      subTracks << track;
    }
  }
  // One call per section: an audio "English" and a subtitle "English" are no clash, as their
  // headers tell them apart.
  distinguishSameLabels(audio, audioTracks, t);
  distinguishSameLabels(subs, subTracks, t);
  // A short message takes the place of an empty dialog.
  if (audio.isEmpty() && subs.isEmpty()) {
    showMessage(t.vodNoTracks(), 4000);
    return;
  }
  // A header sits on the first row of its section. For subtitles that is the Off row, so the
  // header goes there.
  if (!audio.isEmpty()) audio.front().header = t.vodAudioHeader();
  QList<PickerRow> rows = audio;
  if (!subs.isEmpty()) {
    // The id "no" is what chooseTrack reads as subtitles off. The row is offered only when there
    // is a subtitle track to turn off.
    rows << PickerRow{QStringLiteral("subtitles"), t.vodSubtitlesHeader(), t.vodOff(), {}, QStringLiteral("sub"),
                      QStringLiteral("no"), false};
    rows << subs;
  }
  openPicker(Picker::tracks, t.vodTracks(), std::move(rows), currentTrackRow(rows));
}

void PlayerScreen::showQualityPicker() {
  if (!_shown || _exiting) return;
  // Without adaptive quality there is nothing to choose, so the viewer is told so for two seconds.
  if (!_adaptive) {
    showMessage(l10n().qualitySingle(), 2000);
    return;
  }
  const AppLocalizations t = l10n();
  QList<PickerRow> rows;
  for (const QualityChoice& q : kQualityChoices) {
    const QString value = QString::fromLatin1(q.value);
    rows << PickerRow{QStringLiteral("quality"), {}, t._s(QString::fromLatin1(q.label)), t._s(QString::fromLatin1(q.hint)),
                      QStringLiteral("quality"), value, value == _quality};
  }
  openPicker(Picker::quality, t.qualityTitle(), std::move(rows), 0);
}

// Shared start of both pickers. The rows are kept in _pickerRows as well as given to the dialog,
// since applyPickerChoice looks the chosen index up there and the inline list is drawn from them.
void PlayerScreen::openPicker(Picker kind, const QString& title, QList<PickerRow> rows, int focus) {
  closePickerDialog();
  _picker = kind;
  _pickerRows = rows;
  _pickerFocus = focus;
  // resetHideTimer will not start the timer while a picker is open, but one already running has to
  // be stopped here or the controls would vanish behind the list.
  _hideTimer.stop();
  // Numbers this opening. A dialog opened as 3 whose answer arrives when the count is 4 has been
  // overtaken, and runPickerDialog drops its answer.
  const int gen = ++_pickerGen;
  notify();
  // Shown as a dialog over the player; a screen without a navigator keeps the list inline.
  ui::Navigator* navigator = _route && _route->isActive() ? _route->navigator() : nullptr;
  if (navigator) runPickerDialog(QPointer<ui::Navigator>(navigator), gen, title, std::move(rows), focus);
}

// Shows the dialog and waits for the chosen row. The screen may be destroyed or the picker closed
// meanwhile, hence the self and gen checks before members are touched.
platform::Task<void> PlayerScreen::runPickerDialog(QPointer<ui::Navigator> navigator, int gen, QString title,
                                                   QList<PickerRow> rows, int focus) {
  QPointer<PlayerScreen> self(this);
  QPointer<PlayerPickerDialog> opened;
  QCoro::Task<int> shown = PlayerPickerDialog::show(navigator, std::move(title), std::move(rows), focus, &opened);
  // Stored before the wait, so closePickerDialog can dismiss the dialog while it is still open.
  if (self && gen == _pickerGen) _pickerDialog = opened;
  const int chosen = co_await shown;
  if (!self || gen != _pickerGen) co_return;
  // The dialog has answered, so it is forgotten first; applyPickerChoice would otherwise dismiss
  // it again.
  _pickerDialog = nullptr;
  applyPickerChoice(chosen);
}

// The member is cleared before dismiss(), so a call that comes back here during the dismissal
// finds nothing left to close.
void PlayerScreen::closePickerDialog() {
  QPointer<PlayerPickerDialog> dialog = _pickerDialog;
  _pickerDialog = nullptr;
  if (dialog) dialog->dismiss();
}

void PlayerScreen::choosePickerRow(int row) { applyPickerChoice(row); }

// The common end of the dialog and the inline list. Row is an index into _pickerRows; -1, sent by
// Back, closes without choosing.
void PlayerScreen::applyPickerChoice(int row) {
  // A second answer for a picker already closed ends here.
  if (_picker == Picker::none) return;
  const Picker was = _picker;
  // Copied because the member is cleared below, before the chosen row is read.
  const QList<PickerRow> rows = _pickerRows;
  // Raised before the dialog is dismissed, so the coroutine waiting on it sees a newer number and
  // does not apply a second choice.
  ++_pickerGen;
  _picker = Picker::none;
  _pickerRows.clear();
  closePickerDialog();
  notify();
  if (row >= 0 && row < rows.size() && _shown && !_exiting) {
    const PickerRow& r = rows[row];
    if (was == Picker::quality) changeQuality(r.id);
    else chooseTrack(r.type, r.id);
  }
  // Has to follow the reset of _picker, as the timer is not started while a picker is open.
  resetHideTimer();
}

// The pick is remembered before the engine is asked, so it stands even if the selection is
// refused, and a track change during the wait already finds it.
platform::Task<void> PlayerScreen::chooseTrack(QString type, QString id) {
  QPointer<PlayerScreen> self(this);
  if (!_player) co_return;
  if (type == u"audio") {
    if (const auto track = engineTrack(type, id)) rememberAudioPick(*track);
  } else if (type == u"sub") {
    rememberSubtitlePick(id == u"no" ? std::nullopt : engineTrack(type, id));
  }
  platform::Task<void> select = selectTrackQuietly(_player, type, id);
  co_await select;
  // The screen may have gone while the engine was switching.
  if (self) notify();
}

// Type and id must both match, so an audio and a subtitle track sharing an id are not confused.
// Returns a copy, or nothing when the track is not in the current list.
std::optional<EngineTrack> PlayerScreen::engineTrack(const QString& type, const QString& id) const {
  if (!_player) return std::nullopt;
  for (const EngineTrack& t : _player->state().tracks)
    if (t.type == type && t.id == id) return t;
  return std::nullopt;
}

// Starts the selection without waiting for it, for callers that are not coroutines.
void PlayerScreen::selectQuietly(const QString& type, const QString& id) { selectTrackQuietly(_player, type, id); }

// ---- audio and subtitle memory --------------------------------------------------------------

std::optional<QString> PlayerScreen::audioKey() {
  // Worked out from title and type at first use, then reused by lookups and saves, so both go by
  // the same key.
  if (!_audKey) _audKey = AudioTitleKey::of(_item.title, _item.type);
  return *_audKey;
}

// Audio is applied before the subtitle choices are loaded, so it need not wait for them. A failed
// load does not stop the rest: the apply methods check loaded() themselves.
platform::Task<void> PlayerScreen::loadTrackMemories() {
  QPointer<PlayerScreen> self(this);
  if (!isResumable()) co_return;
  try {
    platform::Task<void> audioLoad = AudioPrefs::ensureLoaded();
    co_await audioLoad;
  } catch (...) {
  }
  // The screen can be closed or destroyed during the load.
  if (!self || !_shown) co_return;
  applyAudioMemory();
  try {
    platform::Task<void> subtitleLoad = SubtitlePrefs::ensureLoaded();
    co_await subtitleLoad;
  } catch (...) {
  }
  if (!self || !_shown) co_return;
  applySubtitleMemory();
}

// When a kind of track leaves the list, its done flag is cleared, so the remembered choice is
// applied again once such tracks return, for example after the stream is reopened. While they
// stay, the flag prevents a second decision.
void PlayerScreen::onTracksChanged() {
  if (!_shown || !_player || !isResumable()) return;
  bool audio = false, subs = false;
  for (const EngineTrack& t : _player->state().tracks) {
    if (isPseudoTrack(t)) continue;
    audio = audio || t.type == u"audio";
    subs = subs || t.type == u"sub";
  }
  if (audio) applyAudioMemory();
  else _audioMemoryDone = false;
  if (subs) applySubtitleMemory();
  else _subMemoryDone = false;
}

// Called both when the choices are loaded and when tracks change, as either may come first. The
// call that finds both ready decides; earlier ones return with the flag still unset.
void PlayerScreen::applyAudioMemory() {
  if (!isResumable() || _audioMemoryDone || !_player || _exiting || !AudioPrefs::loaded()) return;
  QList<CompatAudioTrack> list;
  for (const EngineTrack& t : _player->state().tracks) {
    if (t.type != u"audio" || isPseudoTrack(t)) continue;
    list << CompatAudioTrack{t.id, t.lang, t.title, t.isDefault, t.channels};
  }
  // One track leaves nothing to decide. The flag stays unset, so a second track that turns up
  // later still gets a decision.
  if (list.size() < 2) return;
  const CompatAudioDecision d = CompatAudioPolicy::decide(list, AudioPrefs::lookup(audioKey()), _pickedAudioId);
  // Set before selecting, so a track change caused by the selection does not start another
  // decision.
  _audioMemoryDone = true;
  if (d.kind == CompatAudioKind::select) selectQuietly(QStringLiteral("audio"), d.trackId);
}

void PlayerScreen::applySubtitleMemory() {
  if (!isResumable() || _subMemoryDone || !_player || _exiting || !SubtitlePrefs::loaded()) return;
  QList<CompatSubTrack> list;
  for (const EngineTrack& t : _player->state().tracks) {
    if (t.type != u"sub" || isPseudoTrack(t)) continue;
    list << CompatSubTrack{t.id, t.lang, t.title, t.isDefault, t.image, t.codec};
  }
  // Unlike audio, a single subtitle track is enough, because showing it or not is already a
  // choice.
  if (list.isEmpty()) return;
  const CompatSubDecision d = CompatSubtitlePolicy::decide(list, !_subsOn, _pickedSubId, SubtitlePrefs::language());
  _subMemoryDone = true;
  if (d.kind == CompatSubKind::select) selectQuietly(QStringLiteral("sub"), d.trackId);
  else if (d.kind == CompatSubKind::off) selectQuietly(QStringLiteral("sub"), QStringLiteral("no"));
}

// The id serves this screen, where applyAudioMemory hands it to the policy. What lasts is the
// language and label key, saved under the title's key, and just when the policy can form a memo.
void PlayerScreen::rememberAudioPick(const EngineTrack& track) {
  if (!isResumable()) return;
  _pickedAudioId = track.id;
  const auto memo =
      CompatAudioPolicy::memoOf(CompatAudioTrack{track.id, track.lang, track.title, track.isDefault, track.channels});
  if (memo) AudioPrefs::remember(audioKey(), memo->language, memo->labelKey);
}

// No track means the viewer chose Off: the picked id and the remembered language are both dropped.
// The language is stored without a title key, so unlike the audio memory it is not tied to one
// title.
void PlayerScreen::rememberSubtitlePick(const std::optional<EngineTrack>& track) {
  if (!isResumable()) return;
  if (!track) {
    _subsOn = false;
    _pickedSubId.clear();
    SubtitlePrefs::forgetLanguage();
    return;
  }
  _subsOn = true;
  _pickedSubId = track->id;
  const QString language = CompatSubtitlePolicy::languageOf(track->lang);
  // A track without a usable language leaves the remembered one untouched; the pick then counts
  // through its id on this screen.
  if (!language.isEmpty()) SubtitlePrefs::rememberLanguage(language);
}

}  // namespace ombrix::player
