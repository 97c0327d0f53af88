#pragma once
// Every text the application shows comes from here: one accessor per key, the text of the
// instance's language with English as the fallback. Instances are cheap value objects; the
// language tables behind them are shared and built once per process.
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

namespace ombrix {

namespace platform {
class Preferences;
}
namespace translation_tables {
struct TextTable;
}

class AppLocalizations {
public:
  // Placeholder name -> value, replaced in this order.
  using FillValues = QList<std::pair<QString, QString>>;

  static constexpr const char* kLocalePreferenceKey = "app_locale";

  explicit AppLocalizations(const QLocale& locale);

  // An instance for a language code ("no" counts as "nb"); any other code gives English.
  static AppLocalizations forLanguageCode(const QString& code);
  // The ten languages in picker order, as locales.
  static QList<QLocale> supportedLocales();
  // The ten language codes in picker order.
  static QStringList supportedLanguageCodes();
  // The language's own name ("Deutsch", "العربية" ...); "English" for every other code.
  static QString nativeLanguageLabel(const QString& code);
  // "no" -> "nb".
  static QString normalizeLanguageCode(const QString& code);
  // The runtime's language code of a locale (the toolkit's code, then "no" -> "nb").
  static QString languageCodeOf(const QLocale& locale);
  // True for "no" and the ten codes.
  static bool isSupported(const QLocale& locale);
  static bool isSupportedCode(const QString& code);

  // The language to show: the stored choice when it names one of the ten languages, else
  // the system's language when it is one of them, else "en".
  static QString chooseLanguageCode(const std::optional<QString>& stored, const QLocale& system);
  // Same, reading the stored choice from the preferences and the system locale.
  static QString chooseLanguageCode(const platform::Preferences& prefs);
  static QString chooseLanguageCode();
  // Stores a language choice under "app_locale" (normalised). False for an unknown code.
  static bool storeLanguageChoice(platform::Preferences& prefs, const QString& code);

  // Right-to-left for Arabic; the root view sets it on the whole view tree.
  static Qt::LayoutDirection layoutDirectionFor(const QString& code);

  QLocale locale() const { return _locale; }
  QString languageCode() const { return _languageCode; }
  bool isRtl() const { return layoutDirection() == Qt::RightToLeft; }
  Qt::LayoutDirection layoutDirection() const { return layoutDirectionFor(_languageCode); }

  // The text of a key: this language, else English, else the key itself.
  QString _s(const QString& key) const;
  // The text of a key with "{name}" placeholders replaced by the values in order. A
  // placeholder without a value stays as it is.
  QString _fill(const QString& key, const FillValues& values) const;

  // All keys in English order.
  static const QStringList& keys();
  // The table behind this instance (shared by every instance of the language).
  const translation_tables::TextTable* table() const { return _table; }

  // One accessor per key without placeholders, named after the key.
#define OMBRIX_L10N_TEXT(key) QString key() const;
#include "l10n/app_localizations_keys.inc"
#undef OMBRIX_L10N_TEXT

  // Keys with placeholders.
  QString episodeShort(qint64 n) const;
  QString homeMinLeft(qint64 m) const;
  QString homeHrMinLeft(qint64 h, qint64 m) const;
  QString homeSeasonEpisode(const QVariant& s, const QVariant& e) const;
  // homeSeasonEpisode as a function value for view-data builders.
  std::function<QString(const QVariant&, const QVariant&)> seasonEpisodeFormatter() const;
  QString libraryShowing(qint64 n, qint64 m) const;
  QString librarySortLabel(const QString& name) const;
  QString favSimilarConfirmBody(const QVariant& name) const;
  QString resumedFromAt(const QString& t) const;
  QString vodSeekForward(qint64 s) const;
  QString vodSeekBack(qint64 s) const;
  QString vodSeekJumpTo(const QString& t) const;
  QString subsPillOn(const QString& lang) const;
  QString pinTryAgainInSeconds(qint64 s) const;
  QString loadChecking(const QString& name) const;
  QString loadCategories(const QString& name) const;
  QString loadDownloading(const QString& name) const;
  QString loadDownloadingMb(const QString& name, const QString& mb) const;
  QString loadDownloadingPct(const QString& name, qint64 pct, const QString& mb,
                             const QString& total) const;
  QString loadPreparing(const QString& name) const;
  QString loadPreparingPct(const QString& name, qint64 pct) const;
  QString loadSaving(const QString& name) const;
  QString loadGeneric(const QString& name) const;
  QString loadBusyOther(const QString& running, const QString& name) const;
  QString guideDownloadingMb(const QString& mb) const;
  QString guideDownloadingPct(qint64 pct, const QString& mb, const QString& total) const;
  QString guideMatchingPct(qint64 pct) const;
  QString guideUpdatingPct(qint64 pct) const;
  QString guideUpdatedToday(const QString& time) const;
  QString guideUpdatedYesterday(const QString& time) const;
  QString guideUpdatedOn(const QString& date) const;
  QString guideUpdateSizeHint(const QString& mb) const;
  QString guideSearchCapped(qint64 shown, qint64 total) const;
  QString guideSearchNoEpgSoon(const QString& name) const;
  QString catchupSearchResults(qint64 n) const;
  QString catchupArchiveDays(qint64 n) const;
  QString catchupDaysBadge(qint64 n) const;
  QString catchupShiftValue(qint64 h) const;
  QString playlistLimitReached(qint64 max) const;
  QString playlistEmptyBody(qint64 max) const;
  QString playlistInUseName(const QString& name) const;
  QString settingsPlaylistsCount(qint64 n, qint64 max) const;
  QString playlistSwitched(const QString& name) const;
  QString playlistChangedNotice(const QString& name) const;
  QString playlistSwitchBody(const QString& name) const;
  QString playlistSwitchingTitle(const QString& name) const;
  QString playlistBackTo(const QString& name) const;
  QString playlistStillOn(const QString& name) const;
  QString playlistProbeUnreachable(const QString& name) const;
  QString playlistProbeRejected(const QString& name) const;
  QString playlistDeleteBody(const QString& name) const;
  QString playlistDeleteActiveBody(const QString& next) const;
  QString playlistDefaultSet(const QString& name) const;
  QString playlistErrDuplicate(const QString& name) const;
  QString subExpires(const QString& date) const;
  QString subTimeLeftDays(qint64 n) const;
  QString subTimeLeftHours(qint64 h, qint64 m) const;
  QString subTimeLeftMinutes(qint64 m) const;
  QString subDevices(qint64 a, const QVariant& m) const;
  QString cloudSyncStatusSynced(const QString& time) const;
  QString cloudSyncLastSeen(const QString& time) const;
  QString cloudSyncDevicesCount(qint64 n) const;
  QString cloudSyncUnlinkTitle(const QString& name) const;
  QString cloudSyncDeviceDefaultTv(const QString& id) const;
  QString cloudSyncDeviceDefaultPhone(const QString& id) const;
  // "Windows PC AB12": the default name of a desktop device in a sync group.
  QString cloudSyncDeviceDefaultPc(const QString& os, const QString& id) const;
  QString csMinutesAgo(qint64 n) const;
  QString csHoursAgo(qint64 n) const;
  QString csDaysAgo(qint64 n) const;
  QString quickPairExpiresIn(const QString& time) const;
  QString connClockOff(qint64 m) const;
  QString connMs(qint64 ms) const;
  QString startRefusedFolder(const QString& folder) const;
  QString startRefusedComputer(const QString& name) const;
  QString startRefusedProgram(const QString& name) const;
  QString storageFolderIsFile(const QString& folder) const;
  QString storageFolderNoAccess(const QString& folder) const;
  QString storageFolderReadOnly(const QString& folder) const;

  // Labels of tracks without a name: "Subtitles 3", "Audio 2" in the current language.
  QString subtitleTrackName(qint64 n) const;
  QString audioTrackName(qint64 n) const;

  // Number forms used by the methods above: plain digits, "-" when negative, no grouping.
  static QString wholeNumber(qint64 n);
  static QString twoDigits(qint64 n);    // at least two digits: 5 -> "05", -5 -> "-05"
  static QString signedHours(qint64 h);  // "+2", "0", "-3"

  bool operator==(const AppLocalizations& other) const {
    return _locale == other._locale && _table == other._table;
  }

private:
  QLocale _locale;
  QString _languageCode;
  const translation_tables::TextTable* _table;
};

}  // namespace ombrix
