/*
 * Picks the interface language and turns text keys into sentences in it. The static choosers
 * reduce a stored choice or a system locale to a normalised code, and an object built from that
 * code points at one translation table, which the const text methods read without changing the
 * object. Plain texts go through _s, which falls back from the table to English and then to the
 * key itself. Texts with placeholders go through _fill, which starts from _s and inserts values
 * that small helpers have already turned into strings, so number formatting is decided before the
 * text is assembled.
 */
#include "l10n/app_localizations.h"

#include "utils/bidi_isolates.h"
#include "l10n/translation_tables.h"
#include "platform/preferences.h"

#include <QRegularExpression>

namespace ombrix {

namespace tt = translation_tables;

namespace {

// Lets callers pass a number or a string for the same placeholder. An invalid variant becomes an
// empty string, so the placeholder disappears from the sentence.
QString text(const QVariant& v) { return v.toString(); }

}  // namespace

// Members are initialised in the order the class declares them, whatever the order written here.
// _languageCode must stay declared before _table, because the table is looked up from it.
AppLocalizations::AppLocalizations(const QLocale& locale)
    : _locale(locale), _languageCode(languageCodeOf(locale)),
      _table(tt::tableForLang(_languageCode)) {}

// The code is normalised before QLocale sees it, and the constructor then derives _languageCode
// back from that locale. The code an object ends up with is therefore the result of that round
// trip, not the raw argument.
AppLocalizations AppLocalizations::forLanguageCode(const QString& code) {
  return AppLocalizations(QLocale(normalizeLanguageCode(code)));
}

// The locales come out in the same order as supportedLanguageCodes, so an index into one list fits
// the other.
QList<QLocale> AppLocalizations::supportedLocales() {
  QList<QLocale> locales;
  for (const QString& code : tt::supportedCodes()) locales.append(QLocale(code));
  return locales;
}

QStringList AppLocalizations::supportedLanguageCodes() { return tt::supportedCodes(); }

// Each language is named in itself, not in the current interface language, so users can find their
// own in a list they otherwise can't read. English is the fall-through for "en" and for a code
// with no line here; a newly added language needs its own line or it will be labelled English.
QString AppLocalizations::nativeLanguageLabel(const QString& code) {
  const QString c = normalizeLanguageCode(code);
  if (c == u"de") return QStringLiteral("Deutsch");
  if (c == u"ar") return QStringLiteral("العربية");
  if (c == u"fr") return QStringLiteral("Français");
  if (c == u"it") return QStringLiteral("Italiano");
  if (c == u"es") return QStringLiteral("Español");
  if (c == u"sv") return QStringLiteral("Svenska");
  if (c == u"da") return QStringLiteral("Dansk");
  if (c == u"nb") return QStringLiteral("Norsk");
  if (c == u"fi") return QStringLiteral("Suomi");
  return QStringLiteral("English");
}

QString AppLocalizations::normalizeLanguageCode(const QString& code) { return tt::norm(code); }

// Only the language part of the locale counts: Austrian German and Swiss German both give "de".
QString AppLocalizations::languageCodeOf(const QLocale& locale) {
  return tt::norm(QLocale::languageToCode(locale.language()));
}

bool AppLocalizations::isSupported(const QLocale& locale) {
  return isSupportedCode(QLocale::languageToCode(locale.language()));
}

// The test runs on the normalised code, so a spelling that tt::norm turns into a listed code
// counts as supported.
bool AppLocalizations::isSupportedCode(const QString& code) {
  return tt::supportedCodes().contains(tt::norm(code));
}

// The stored choice wins, then the system language, then English. A stored value that names no
// supported language is ignored rather than treated as an error, so it leads to the system
// language and not straight to English.
QString AppLocalizations::chooseLanguageCode(const std::optional<QString>& stored,
                                             const QLocale& system) {
  if (stored) {
    // Stored as a bare code; tolerate a full locale name such as "de_DE" or "nb-NO".
    QString code = stored->trimmed().toLower();
    // For "de_de" the separator is at 2 and the code is cut to "de". With no separator the index
    // is -1, and with a leading one it is 0; both leave the string whole, as cutting at 0 would
    // leave nothing to look up.
    const qsizetype sep = code.indexOf(QRegularExpression(QStringLiteral("[_-]")));
    if (sep > 0) code.truncate(sep);
    // Normalising comes after the cut, so that tt::norm gets a bare language code.
    code = tt::norm(code);
    if (tt::supportedCodes().contains(code)) return code;
  }
  const QString systemCode = languageCodeOf(system);
  if (tt::supportedCodes().contains(systemCode)) return systemCode;
  return QStringLiteral("en");
}

// The preference and the system locale are read afresh on each call, so a choice stored meanwhile
// is seen by the next call, while objects already built keep their language.
QString AppLocalizations::chooseLanguageCode(const platform::Preferences& prefs) {
  return chooseLanguageCode(prefs.getString(QString::fromLatin1(kLocalePreferenceKey)),
                            QLocale::system());
}

QString AppLocalizations::chooseLanguageCode() {
  return chooseLanguageCode(platform::Preferences::instance());
}

// An unsupported code returns false and leaves the earlier preference untouched. Otherwise the
// normalised form is written under the key that chooseLanguageCode reads, and the result is that
// of the write.
bool AppLocalizations::storeLanguageChoice(platform::Preferences& prefs, const QString& code) {
  const QString c = tt::norm(code);
  if (!tt::supportedCodes().contains(c)) return false;
  return prefs.setString(QString::fromLatin1(kLocalePreferenceKey), c);
}

Qt::LayoutDirection AppLocalizations::layoutDirectionFor(const QString& code) {
  return tt::isRtlCode(code) ? Qt::RightToLeft : Qt::LeftToRight;
}

// The lookup goes by presence, not content: an entry whose text is empty is returned as it is and
// doesn't fall back to English.
QString AppLocalizations::_s(const QString& key) const {
  auto it = _table->texts.constFind(key);
  if (it != _table->texts.constEnd()) return *it;
  const tt::TextTable& base = tt::english();
  // When the object already uses the English table, a second search of it could not find anything
  // new.
  if (_table != &base) {
    it = base.texts.constFind(key);
    if (it != base.texts.constEnd()) return *it;
  }
  // A key missing from both tables shows up as its own name on screen, which makes the gap visible
  // instead of leaving a blank.
  return key;
}

QString AppLocalizations::_fill(const QString& key, const FillValues& values) const {
  QString out = _s(key);
  // In a right-to-left language every inserted value is isolated, so a signed number, a
  // Latin name or a URL keeps its own order inside the sentence (the table's own Latin runs
  // were isolated when it was built).
  const bool rtl = isRtl();
  // The placeholder is the name in braces: for name "n" and value "5", "{n}" becomes "5". Every
  // occurrence is replaced, and a name the translation doesn't use is skipped silently, so a
  // translation may leave a value out.
  for (const auto& [name, value] : values) {
    out.replace(u'{' + name + u'}', rtl ? bidi::isolate(value) : value);
  }
  return out;
}

const QStringList& AppLocalizations::keys() { return tt::english().keys; }

// Each entry of the included list becomes one getter without arguments. The method name is also
// the lookup key, so renaming an entry means renaming the key in the tables, and the class must
// declare a method of the same name.
#define OMBRIX_L10N_TEXT(key) \
  QString AppLocalizations::key() const { return _s(QStringLiteral(#key)); }
#include "l10n/app_localizations_keys.inc"
#undef OMBRIX_L10N_TEXT

// QString::number ignores the locale: 1234567 gives "1234567", with no group separators and with
// ASCII digits in every language.
QString AppLocalizations::wholeNumber(qint64 n) { return QString::number(n); }

// Pads to at least two digits and never cuts: 5 gives "05" and 123 stays "123".
QString AppLocalizations::twoDigits(qint64 n) {
  if (n < 0) {
    // Digits of the magnitude (unsigned, so the lowest qint64 stays exact).
    const quint64 magnitude = 0 - static_cast<quint64>(n);
    // The sign is added after padding. Padding "-5" directly would change nothing, as it is
    // already two characters wide; this way -5 gives "-05".
    return u'-' + QString::number(magnitude).rightJustified(2, u'0');
  }
  return QString::number(n).rightJustified(2, u'0');
}

// Positive shifts get an explicit plus: 2 gives "+2", 0 stays "0" and -3 gives "-3".
QString AppLocalizations::signedHours(qint64 h) {
  return h >= 1 ? u'+' + QString::number(h) : QString::number(h);
}

// Keys with placeholders.
#define FILL1(method, key, Type, a, conv)                                  \
  QString AppLocalizations::method(Type a) const {                        \
    return _fill(QStringLiteral(key), {{QStringLiteral(#a), conv(a)}});   \
  }

namespace {
// Passes strings through unchanged, so that FILL1 can apply a converter to text and number
// parameters alike.
QString same(const QString& v) { return v; }
}  // namespace

// The parameter name in each line is also the placeholder name, so changing n to count would make
// the method look for "{count}" in the translations. The key is given separately because it can
// differ from the method name, as in vodSeekForward, which reads "vodSeekForwardSeconds".
FILL1(episodeShort, "episodeShort", qint64, n, wholeNumber)
FILL1(homeMinLeft, "homeMinLeft", qint64, m, wholeNumber)
FILL1(librarySortLabel, "librarySortLabel", const QString&, name, same)
FILL1(resumedFromAt, "resumedFrom", const QString&, t, same)
FILL1(vodSeekForward, "vodSeekForwardSeconds", qint64, s, wholeNumber)
FILL1(vodSeekBack, "vodSeekBackSeconds", qint64, s, wholeNumber)
FILL1(vodSeekJumpTo, "vodSeekJumpTo", const QString&, t, same)
FILL1(subsPillOn, "subsPillOn", const QString&, lang, same)
FILL1(pinTryAgainInSeconds, "pinTryAgainIn", qint64, s, wholeNumber)
FILL1(loadChecking, "loadChecking", const QString&, name, same)
FILL1(loadCategories, "loadCategories", const QString&, name, same)
FILL1(loadDownloading, "loadDownloading", const QString&, name, same)
FILL1(loadPreparing, "loadPreparing", const QString&, name, same)
FILL1(loadSaving, "loadSaving", const QString&, name, same)
FILL1(loadGeneric, "loadGeneric", const QString&, name, same)
FILL1(guideDownloadingMb, "guideDownloadingMb", const QString&, mb, same)
FILL1(guideMatchingPct, "guideMatchingPct", qint64, pct, wholeNumber)
FILL1(guideUpdatingPct, "guideUpdatingPct", qint64, pct, wholeNumber)
FILL1(guideUpdatedToday, "guideUpdatedToday", const QString&, time, same)
FILL1(guideUpdatedYesterday, "guideUpdatedYesterday", const QString&, time, same)
FILL1(guideUpdatedOn, "guideUpdatedOn", const QString&, date, same)
FILL1(guideUpdateSizeHint, "guideUpdateSizeHint", const QString&, mb, same)
FILL1(guideSearchNoEpgSoon, "guideSearchNoEpgSoon", const QString&, name, same)
FILL1(catchupSearchResults, "catchupSearchResults", qint64, n, wholeNumber)
FILL1(catchupArchiveDays, "catchupArchiveDays", qint64, n, wholeNumber)
FILL1(catchupDaysBadge, "catchupDaysBadge", qint64, n, wholeNumber)
FILL1(catchupShiftValue, "catchupShiftValue", qint64, h, signedHours)
FILL1(playlistLimitReached, "playlistLimitReached", qint64, max, wholeNumber)
FILL1(playlistEmptyBody, "playlistEmptyBody", qint64, max, wholeNumber)
FILL1(playlistInUseName, "playlistInUseName", const QString&, name, same)
FILL1(playlistSwitched, "playlistSwitched", const QString&, name, same)
FILL1(playlistChangedNotice, "playlistChangedNotice", const QString&, name, same)
FILL1(playlistSwitchBody, "playlistSwitchBody", const QString&, name, same)
FILL1(playlistSwitchingTitle, "playlistSwitchingTitle", const QString&, name, same)
FILL1(playlistBackTo, "playlistBackTo", const QString&, name, same)
FILL1(playlistStillOn, "playlistStillOn", const QString&, name, same)
FILL1(playlistProbeUnreachable, "playlistProbeUnreachable", const QString&, name, same)
FILL1(playlistProbeRejected, "playlistProbeRejected", const QString&, name, same)
FILL1(playlistDeleteBody, "playlistDeleteBody", const QString&, name, same)
FILL1(playlistDeleteActiveBody, "playlistDeleteActiveBody", const QString&, next, same)
FILL1(playlistDefaultSet, "playlistDefaultSet", const QString&, name, same)
FILL1(playlistErrDuplicate, "playlistErrDuplicate", const QString&, name, same)
FILL1(subExpires, "subExpires", const QString&, date, same)
FILL1(subTimeLeftDays, "subTimeLeftDays", qint64, n, wholeNumber)
FILL1(subTimeLeftMinutes, "subTimeLeftMinutes", qint64, m, wholeNumber)
FILL1(cloudSyncStatusSynced, "cloudSyncStatusSynced", const QString&, time, same)
FILL1(cloudSyncLastSeen, "cloudSyncLastSeen", const QString&, time, same)
FILL1(cloudSyncDevicesCount, "cloudSyncDevicesCount", qint64, n, wholeNumber)
FILL1(cloudSyncUnlinkTitle, "cloudSyncUnlinkTitle", const QString&, name, same)
FILL1(cloudSyncDeviceDefaultTv, "cloudSyncDeviceDefaultTv", const QString&, id, same)
FILL1(cloudSyncDeviceDefaultPhone, "cloudSyncDeviceDefaultPhone", const QString&, id, same)
FILL1(csMinutesAgo, "csMinutesAgo", qint64, n, wholeNumber)
FILL1(csHoursAgo, "csHoursAgo", qint64, n, wholeNumber)
FILL1(csDaysAgo, "csDaysAgo", qint64, n, wholeNumber)
FILL1(quickPairExpiresIn, "quickPairExpiresIn", const QString&, time, same)
FILL1(connClockOff, "connClockOff", qint64, m, wholeNumber)
FILL1(connMs, "connMs", qint64, ms, wholeNumber)
FILL1(startRefusedFolder, "startRefusedFolder", const QString&, folder, same)
FILL1(startRefusedComputer, "startRefusedComputer", const QString&, name, same)
FILL1(startRefusedProgram, "startRefusedProgram", const QString&, name, same)
FILL1(storageFolderIsFile, "storageFolderIsFile", const QString&, folder, same)
FILL1(storageFolderNoAccess, "storageFolderNoAccess", const QString&, folder, same)
FILL1(storageFolderReadOnly, "storageFolderReadOnly", const QString&, folder, same)
#undef FILL1

QString AppLocalizations::homeHrMinLeft(qint64 h, qint64 m) const {
  // Only the minutes are padded: 1 and 5 fill in "1" and "05". Nothing is carried over, so the
  // caller must pass minutes already reduced below 60.
  return _fill(QStringLiteral("homeHrMinLeft"),
               {{QStringLiteral("h"), wholeNumber(h)}, {QStringLiteral("m"), twoDigits(m)}});
}

QString AppLocalizations::homeSeasonEpisode(const QVariant& s, const QVariant& e) const {
  return _fill(QStringLiteral("homeSeasonEpisode"),
               {{QStringLiteral("s"), text(s)}, {QStringLiteral("e"), text(e)}});
}

std::function<QString(const QVariant&, const QVariant&)> AppLocalizations::seasonEpisodeFormatter()
    const {
  // The lambda holds a copy of the object, so it stays usable after the original is gone and keeps
  // its language even if another is chosen later. The copy still points at the same translation
  // table.
  return [self = *this](const QVariant& s, const QVariant& e) { return self.homeSeasonEpisode(s, e); };
}

QString AppLocalizations::libraryShowing(qint64 n, qint64 m) const {
  return _fill(QStringLiteral("libraryShowing"),
               {{QStringLiteral("n"), wholeNumber(n)}, {QStringLiteral("m"), wholeNumber(m)}});
}

QString AppLocalizations::cloudSyncDeviceDefaultPc(const QString& os, const QString& id) const {
  return _fill(QStringLiteral("cloudSyncDeviceDefaultPc"), {{QStringLiteral("os"), os}, {QStringLiteral("id"), id}});
}

QString AppLocalizations::favSimilarConfirmBody(const QVariant& name) const {
  // Isolated in every language: a title in another script keeps its own direction inside
  // the sentence (the right-to-left fill sees an isolate and adds none).
  return _fill(QStringLiteral("favSimilarConfirmBody"),
               {{QStringLiteral("name"), QChar(bidi::kFirstStrongIsolate) + text(name) +
                                             QChar(bidi::kPopDirectionalIsolate)}});
}

QString AppLocalizations::loadDownloadingMb(const QString& name, const QString& mb) const {
  return _fill(QStringLiteral("loadDownloadingMb"),
               {{QStringLiteral("name"), name}, {QStringLiteral("mb"), mb}});
}

// The percentage goes in as a bare whole number without clamping, and the amounts as text the
// caller has already formatted. Percent signs and units have to come from the translation or from
// those strings.
QString AppLocalizations::loadDownloadingPct(const QString& name, qint64 pct, const QString& mb,
                                             const QString& total) const {
  return _fill(QStringLiteral("loadDownloadingPct"), {{QStringLiteral("name"), name},
                                                      {QStringLiteral("pct"), wholeNumber(pct)},
                                                      {QStringLiteral("mb"), mb},
                                                      {QStringLiteral("total"), total}});
}

QString AppLocalizations::loadPreparingPct(const QString& name, qint64 pct) const {
  return _fill(QStringLiteral("loadPreparingPct"),
               {{QStringLiteral("name"), name}, {QStringLiteral("pct"), wholeNumber(pct)}});
}

QString AppLocalizations::loadBusyOther(const QString& running, const QString& name) const {
  return _fill(QStringLiteral("loadBusyOther"),
               {{QStringLiteral("running"), running}, {QStringLiteral("name"), name}});
}

QString AppLocalizations::guideDownloadingPct(qint64 pct, const QString& mb,
                                              const QString& total) const {
  return _fill(QStringLiteral("guideDownloadingPct"), {{QStringLiteral("pct"), wholeNumber(pct)},
                                                       {QStringLiteral("mb"), mb},
                                                       {QStringLiteral("total"), total}});
}

QString AppLocalizations::guideSearchCapped(qint64 shown, qint64 total) const {
  return _fill(QStringLiteral("guideSearchCapped"), {{QStringLiteral("shown"), wholeNumber(shown)},
                                                     {QStringLiteral("total"), wholeNumber(total)}});
}

QString AppLocalizations::settingsPlaylistsCount(qint64 n, qint64 max) const {
  return _fill(QStringLiteral("settingsPlaylistsCount"),
               {{QStringLiteral("n"), wholeNumber(n)}, {QStringLiteral("max"), wholeNumber(max)}});
}

// Takes hours and leftover minutes, padded as in homeHrMinLeft: 3 and 7 fill in "3" and "07".
QString AppLocalizations::subTimeLeftHours(qint64 h, qint64 m) const {
  return _fill(QStringLiteral("subTimeLeftHours"),
               {{QStringLiteral("h"), wholeNumber(h)}, {QStringLiteral("m"), twoDigits(m)}});
}

// The second value is a variant, so it can be a number or a word, while the first is always
// written as a whole number.
QString AppLocalizations::subDevices(qint64 a, const QVariant& m) const {
  return _fill(QStringLiteral("subDevices"),
               {{QStringLiteral("a"), wholeNumber(a)}, {QStringLiteral("m"), text(m)}});
}

// Built from the translated header, a space and the number, so it needs no key of its own. It
// bypasses _fill, so no isolates are added in a right-to-left language. The number is shown as
// given; where counting starts is up to the caller.
QString AppLocalizations::subtitleTrackName(qint64 n) const {
  return vodSubtitlesHeader() + u' ' + wholeNumber(n);
}

QString AppLocalizations::audioTrackName(qint64 n) const {
  return vodAudioHeader() + u' ' + wholeNumber(n);
}

}  // namespace ombrix
