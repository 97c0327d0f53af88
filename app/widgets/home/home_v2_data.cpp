/*
 * Builds the texts and records the home shows from channels, resume maps, the status model and the
 * account facts. hero and rail take names apart with partsOf, look up time left and progress by
 * item id, and put the texts together with joined. status and offline fill the same record, one
 * from the model and account, the other from fixed texts. No result is kept between calls; the
 * words come from the l10n object passed in.
 */
#include "widgets/home/home_v2_data.h"

#include "l10n/app_localizations.h"
#include "l10n/subscription_text.h"
#include "utils/app_version_label.h"
#include "utils/episode_name.h"
#include "utils/text_sanitizer.h"
#include "utils/title_split.h"

namespace ombrix {

namespace {

// Either extra is filled or the two episode fields are, depending on whether the name parsed as an
// episode; hero relies on this when it lists all three.
struct TitleParts {
  QString title;
  std::optional<QString> extra;         // the category, for items that are no episode
  std::optional<QString> episodeLabel;  // "S1 E2"
  std::optional<QString> ownTitle;      // the episode's own title
};

std::optional<QString> nonEmpty(const QString& s) {
  if (s.isEmpty()) return std::nullopt;
  return s;
}

// The title falls back in steps: fully cleaned, then only sanitized, then the trimmed raw name. A
// name that cleaning would empty thus still shows something; only a blank name leaves the title
// empty.
TitleParts partsOf(const AppLocalizations& l10n, const Channel& item) {
  const QString name = item.name();
  const std::optional<ParsedEpisode> ep = parseEpisodeName(name);
  TitleParts p;
  p.title = title_split::stripQualifier(title_split::cleanTitle(ep ? ep->seriesName : name));
  if (p.title.isEmpty()) p.title = TextSanitizer::clean(name);
  if (p.title.isEmpty()) p.title = name.trimmed();
  if (!ep) {
    p.extra = nonEmpty(TextSanitizer::clean(item.groupTitle().value_or(QString())));
    return p;
  }
  // A name can parse as an episode without an episode number; it then gets no label but may still
  // have its own title.
  if (ep->episode) {
    p.episodeLabel = l10n._fill(QStringLiteral("homeSeasonEpisode"),
                                {{QStringLiteral("s"), QString::number(ep->season)},
                                 {QStringLiteral("e"), QString::number(*ep->episode)}});
  }
  p.ownTitle = nonEmpty(title_split::ownEpisodeTitle(ep->episodeTitle));
  return p;
}

// Zero, negative and NaN fractions count as no progress, and 1.3 is cut to 1.0.
std::optional<double> shownProgress(const HomeProgressMap& progress, const QString& id) {
  const auto it = progress.constFind(id);
  if (it == progress.constEnd() || !(it.value() > 0)) return std::nullopt;
  return std::clamp(it.value(), 0.0, 1.0);
}

// Passes zero and negative times on as they are; timeLeft is what drops them.
std::optional<qint64> remainingOf(const HomeRemainingMap& remaining, const QString& id) {
  const auto it = remaining.constFind(id);
  if (it == remaining.constEnd()) return std::nullopt;
  return it.value();
}

}  // namespace

QString homeV2ToneName(HomeV2Tone tone) {
  switch (tone) {
    case HomeV2Tone::warn: return QStringLiteral("warn");
    case HomeV2Tone::danger: return QStringLiteral("danger");
    case HomeV2Tone::calm: break;
  }
  return QStringLiteral("calm");
}

// The compare is case-sensitive, so a type of "Movie" is handled as live by rail.
bool HomeV2Data::isVod(const Channel& item) {
  const QString t = item.type();
  return t == QLatin1String("movie") || t == QLatin1String("series");
}

int HomeV2Data::heroIndex(const QList<Channel>& items) {
  for (int i = 0; i < items.size(); ++i)
    if (isVod(items.at(i))) return i;
  return -1;
}

QString HomeV2Data::typeLabel(const AppLocalizations& l10n, const QString& kind) {
  if (kind == QLatin1String("movie")) return l10n._s(QStringLiteral("movies"));
  if (kind == QLatin1String("series")) return l10n._s(QStringLiteral("series"));
  return l10n._s(QStringLiteral("live"));
}

// 3,540,000 ms is exactly 59 minutes and takes the short form; one millisecond more rounds up to
// 60 and reads as 1 h 00.
std::optional<QString> HomeV2Data::timeLeft(const AppLocalizations& l10n, std::optional<qint64> remainingMs) {
  if (!remainingMs || *remainingMs <= 0) return std::nullopt;
  // Rounded up from the exact milliseconds: half a second left still reads "1 min".
  const qint64 m = (*remainingMs + 59'999) / 60'000;
  if (m <= 59) return l10n._fill(QStringLiteral("homeMinLeft"), {{QStringLiteral("m"), QString::number(m)}});
  // Minutes are padded to two digits: 125 gives hours 2 and minutes 05.
  return l10n._fill(QStringLiteral("homeHrMinLeft"),
                    {{QStringLiteral("h"), QString::number(m / 60)},
                     {QStringLiteral("m"), QStringLiteral("%1").arg(m % 60, 2, 10, QLatin1Char('0'))}});
}

// Codes must match exactly; one that is in neither list, such as "en" or "de-DE", gets commas. The
// no-break space keeps a number from being split across lines.
QString HomeV2Data::groupedCount(qint64 count, const QString& languageCode) {
  static const QStringList dot = {"de", "es", "it", "da", "nb", "no"};
  static const QStringList nbsp = {"fr", "sv", "fi"};
  const QString sep = dot.contains(languageCode)    ? QStringLiteral(".")
                      : nbsp.contains(languageCode) ? QString(QChar(0x00A0))
                                                    : QStringLiteral(",");
  // The magnitude as unsigned, so the most negative count has digits too.
  const quint64 magnitude = count < 0 ? quint64(0) - quint64(count) : quint64(count);
  const QString digits = QString::number(magnitude);
  QString out = count < 0 ? QStringLiteral("-") : QString();
  // A separator goes in where the digits still to come are a multiple of three: "12345" gets it at
  // i = 2, with 3 left. The i > 0 test keeps "123" from starting with one.
  for (qsizetype i = 0; i < digits.size(); ++i) {
    const qsizetype fromEnd = digits.size() - i;
    if (i > 0 && fromEnd % 3 == 0) out += sep;
    out += digits.at(i);
  }
  return out;
}

// When nothing is left the result is an empty string, which hero turns into no detail and rail
// into the type label.
QString HomeV2Data::joined(const QList<std::optional<QString>>& parts) {
  QStringList kept;
  for (const auto& p : parts)
    if (p && !p->isEmpty()) kept << *p;
  return kept.join(QStringLiteral(" \u00B7 "));
}

std::optional<HomeV2HeroInfo> HomeV2Data::hero(const AppLocalizations& l10n, const QList<Channel>& items,
                                               const HomeRemainingMap& remaining, const HomeProgressMap& progress) {
  const int i = heroIndex(items);
  if (i < 0) return std::nullopt;
  const Channel& item = items.at(i);
  const TitleParts p = partsOf(l10n, item);
  HomeV2HeroInfo info;
  info.title = p.title;
  info.detail = nonEmpty(joined({p.episodeLabel, p.ownTitle, p.extra, timeLeft(l10n, remainingOf(remaining, item.id()))}));
  info.progress = shownProgress(progress, item.id());
  return info;
}

// Gives one record per item in the same order, so a position in the result is also the position in
// items.
QList<HomeV2RailItem> HomeV2Data::rail(const AppLocalizations& l10n, const QList<Channel>& items,
                                       const HomeProgressMap& progress, const HomeRemainingMap& remaining) {
  QList<HomeV2RailItem> out;
  out.reserve(items.size());
  for (const Channel& item : items) {
    HomeV2RailItem r{item, {}, {}, std::nullopt};
    if (isVod(item)) {
      const TitleParts p = partsOf(l10n, item);
      r.title = p.title;
      r.subtitle = joined({p.episodeLabel, timeLeft(l10n, remainingOf(remaining, item.id()))});
      // Without an episode label or time left, the line falls back to the type, so it isn't blank.
      if (r.subtitle.isEmpty()) r.subtitle = typeLabel(l10n, item.type());
      r.progress = shownProgress(progress, item.id());
    } else {
      // Live names skip the episode parsing and qualifier stripping of partsOf, and no progress is
      // set even if the map holds some.
      r.title = title_split::cleanTitle(item.name());
      if (r.title.isEmpty()) r.title = item.name().trimmed();
      r.subtitle = l10n._s(QStringLiteral("live"));
    }
    out << r;
  }
  return out;
}

std::optional<HomeV2StatusInfo> HomeV2Data::status(const AppLocalizations& l10n, const kit::AppStatusModel& model,
                                                   const std::optional<SubscriptionFacts>& account) {
  if (!model.showsPill()) return std::nullopt;
  HomeV2StatusInfo info;
  // Account facts count only in the active state; in other states the pill carries its label and
  // version without expiry or devices.
  if (model.kind == kit::AppStatusKind::active && account) {
    // The tone belongs to the expiry line, so it leaves calm only when there is a date to show.
    if (account->formattedExpDate) {
      info.expiry = l10n._s(QStringLiteral("playlistExpires")) + QLatin1Char(' ') + *account->formattedExpDate;
      const auto left = account->secondsLeft;
      // The limits are three hours and one day in seconds. Exactly 10,800 is still warn, and
      // exactly 86,400 is calm. An unknown remainder leaves the tone to the banned and expired
      // flags.
      if (account->isBanned || account->isExpired || (left && *left < 10'800))
        info.tone = HomeV2Tone::danger;
      else if (left && *left < 86'400)
        info.tone = HomeV2Tone::warn;
    }
    if (account->activeConnections && account->maxConnections)
      info.devices = nonEmpty(SubscriptionText::devices(*account, l10n));
  }
  info.color = model.kind == kit::AppStatusKind::active ? 0xFF37D27A : 0xFFFF3B3B;
  info.label = model.label(l10n);
  info.version = appVersionLabel();
  return info;
}

// The hint takes the second line here; expiry, devices and version stay unset.
HomeV2StatusInfo HomeV2Data::offline(const AppLocalizations& l10n) {
  HomeV2StatusInfo info;
  info.color = 0xFFFF3B3B;
  info.label = l10n._s(QStringLiteral("homeOfflineLabel"));
  info.hint = l10n._s(QStringLiteral("homeOfflineHint"));
  return info;
}

// Having no status yet is not offline, and a running activation holds the verdict back until it
// ends.
bool HomeV2Data::isOffline(const std::optional<AuthStatus>& auth, bool activationInFlight) {
  if (activationInFlight || !auth) return false;
  return auth->isUnknown();
}

}  // namespace ombrix
