/*
 * Maps subtitle language tags to canonical codes and decides which text track to show. Language
 * matching goes through SubtitleLanguages::canonical, which rests on two static tables built on
 * first use. afterTracks weighs the viewer's pick first, then an undrawable selection, then the
 * remembered language; the caption key logic in SubtitleToggle::next shares its track scoring.
 * Nothing is kept between calls, so each result follows from the arguments alone. Remembered and
 * picked languages are compared as they come, so callers must pass them in canonical form ("en",
 * not "eng").
 */
#include "utils/subtitle_policy.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ombrix {

namespace {

// One canonical code and the other codes that stand for it. The order of codes matters, since
// aliases() takes the first 3-letter ones.
struct SubAliasRow {
  const char* canonical;
  std::vector<const char*> codes;  // owned: a list's backing array would die with the row's initialiser
};

// Row order decides which aliases aliases() returns.
const std::vector<SubAliasRow>& subAliasRows() {
  static const std::vector<SubAliasRow> kRows = {
      {"ar", {"ara"}},        {"en", {"eng"}},        {"fr", {"fra", "fre"}}, {"de", {"deu", "ger"}},
      {"es", {"spa"}},        {"it", {"ita"}},        {"sv", {"swe"}},        {"da", {"dan"}},
      {"nb", {"nor", "nob", "nno", "nn", "no"}},      {"fi", {"fin"}},        {"tr", {"tur"}},
      {"ru", {"rus"}},        {"pt", {"por"}},        {"nl", {"nld", "dut"}}, {"pl", {"pol"}},
      {"cs", {"ces", "cze"}}, {"el", {"ell", "gre"}}, {"he", {"heb", "iw"}},  {"hi", {"hin"}},
      {"fa", {"fas", "per"}}, {"ku", {"kur"}},        {"ur", {"urd"}},        {"id", {"ind", "in"}},
      {"zh", {"zho", "chi"}}, {"ja", {"jpn"}},        {"ko", {"kor"}},        {"ro", {"ron", "rum"}},
      {"hu", {"hun"}},        {"bg", {"bul"}},        {"sr", {"srp"}},        {"hr", {"hrv"}},
      {"uk", {"ukr"}},        {"sq", {"sqi", "alb"}},
  };
  return kRows;
}

// The rows turned round, from alias to canonical code. Canonical codes are not keys themselves;
// canonical() covers them with its fallback value.
const QHash<QString, QString>& subAliasMap() {
  static const QHash<QString, QString> kMap = [] {
    QHash<QString, QString> m;
    for (const SubAliasRow& row : subAliasRows())
      for (const char* code : row.codes) m.insert(QString::fromLatin1(code), QString::fromLatin1(row.canonical));
    return m;
  }();
  return kMap;
}

// Keyed by canonical code, so a tag has to pass through canonical() before the lookup, as
// endonym() does.
const QHash<QString, QString>& subEndonyms() {
  static const QHash<QString, QString> kNames = {
      {QStringLiteral("ar"), QStringLiteral("العربية")},   {QStringLiteral("en"), QStringLiteral("English")},
      {QStringLiteral("fr"), QStringLiteral("Français")},  {QStringLiteral("de"), QStringLiteral("Deutsch")},
      {QStringLiteral("es"), QStringLiteral("Español")},   {QStringLiteral("it"), QStringLiteral("Italiano")},
      {QStringLiteral("sv"), QStringLiteral("Svenska")},   {QStringLiteral("da"), QStringLiteral("Dansk")},
      {QStringLiteral("nb"), QStringLiteral("Norsk")},     {QStringLiteral("fi"), QStringLiteral("Suomi")},
      {QStringLiteral("tr"), QStringLiteral("Türkçe")},    {QStringLiteral("ru"), QStringLiteral("Русский")},
      {QStringLiteral("pt"), QStringLiteral("Português")}, {QStringLiteral("nl"), QStringLiteral("Nederlands")},
      {QStringLiteral("pl"), QStringLiteral("Polski")},    {QStringLiteral("cs"), QStringLiteral("Čeština")},
      {QStringLiteral("el"), QStringLiteral("Ελληνικά")},  {QStringLiteral("he"), QStringLiteral("עברית")},
      {QStringLiteral("hi"), QStringLiteral("हिन्दी")},      {QStringLiteral("fa"), QStringLiteral("فارسی")},
      {QStringLiteral("ku"), QStringLiteral("Kurdî")},     {QStringLiteral("ur"), QStringLiteral("اردو")},
      {QStringLiteral("id"), QStringLiteral("Indonesia")}, {QStringLiteral("zh"), QStringLiteral("中文")},
      {QStringLiteral("ja"), QStringLiteral("日本語")},    {QStringLiteral("ko"), QStringLiteral("한국어")},
      {QStringLiteral("ro"), QStringLiteral("Română")},    {QStringLiteral("hu"), QStringLiteral("Magyar")},
      {QStringLiteral("bg"), QStringLiteral("Български")}, {QStringLiteral("sr"), QStringLiteral("Српски")},
      {QStringLiteral("hr"), QStringLiteral("Hrvatski")},  {QStringLiteral("uk"), QStringLiteral("Українська")},
      {QStringLiteral("sq"), QStringLiteral("Shqip")},
  };
  return kNames;
}

// Expects lower-cased text. An empty string passes, so the caller has to check the length itself.
bool isAsciiLetters(const QString& s) {
  return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'a' && c <= u'z'; });
}

std::optional<Media3VodTextTrack> firstTextWhere(const QList<Media3VodTextTrack>& tracks,
                                                 const std::function<bool(const Media3VodTextTrack&)>& test) {
  for (const auto& t : tracks)
    if (test(t)) return t;
  return std::nullopt;
}

}  // namespace

QString SubtitleLanguages::canonical(const QString& tag) {
  QString s = tag.trimmed().toLower();
  if (s.isEmpty()) return {};
  // Cuts at whichever of "-" and "_" comes first, or keeps the whole string when neither occurs:
  // "pt-BR" and "pt_BR" both leave "pt".
  const qsizetype cut = std::min<qsizetype>(s.indexOf(u'-') < 0 ? s.size() : s.indexOf(u'-'),
                                            s.indexOf(u'_') < 0 ? s.size() : s.indexOf(u'_'));
  s.truncate(cut);
  // toLower() leaves non-ASCII letters that only look ASCII ("ı" is not "i"): test the range.
  if (s.size() < 2 || s.size() > 3 || !isAsciiLetters(s)) return {};
  // ISO 639 codes for undetermined, no linguistic content, uncoded and multiple languages; none of
  // them names a language to match on.
  if (s == u"und" || s == u"zxx" || s == u"mis" || s == u"mul") return {};
  // A code outside the table is returned as it is, so "tha" stays "tha" and still matches a track
  // tagged the same way.
  return subAliasMap().value(s, s);
}

QStringList SubtitleLanguages::aliases(const QString& tag) {
  const QString c = canonical(tag);
  if (c.isEmpty()) return {};
  QStringList out{c};
  for (const SubAliasRow& row : subAliasRows()) {
    if (c != QLatin1String(row.canonical)) continue;
    for (const char* code : row.codes) {
      // The limit counts the canonical code too. For "no" the result is nb, nor, nob, and nno no
      // longer fits; for "he" the 2-letter "iw" is skipped, leaving he, heb.
      if (out.size() >= 3) break;
      if (std::strlen(code) == 3) out << QString::fromLatin1(code);
    }
  }
  return out;
}

std::optional<QString> SubtitleLanguages::endonym(const QString& tag) {
  // An unusable tag gives an empty code, which is not in the table and so ends as no name.
  const auto it = subEndonyms().constFind(canonical(tag));
  if (it == subEndonyms().constEnd()) return std::nullopt;
  return *it;
}

SubtitleDecision SubtitleAutoPolicy::afterTracks(const Media3VodTracks& tracks, bool autoApplyAllowed,
                                                 const std::optional<SubtitlePick>& pick,
                                                 const QString& rememberedLanguage) {
  const QList<Media3VodTextTrack>& text = tracks.text;
  if (text.isEmpty()) return SubtitleDecision::keep();
  const std::optional<Media3VodTextTrack> selected = tracks.selectedText();

  // An explicit "off" outranks the remembered language, so this has to come before the automatic
  // rules below.
  if (pick && pick->off) return selected ? SubtitleDecision::disable() : SubtitleDecision::keep();
  if (pick) {
    std::optional<Media3VodTextTrack> found;
    // The id is tried first as the exact match. If no usable track carries it, the language picks
    // a substitute, with full tracks ahead of forced ones.
    if (!pick->id.isEmpty())
      found = firstTextWhere(text, [&](const auto& t) { return t.id == pick->id && t.usable(); });
    if (!found && !pick->language.isEmpty()) {
      const auto sameLanguage = [&](const Media3VodTextTrack& t) {
        return t.usable() && SubtitleLanguages::canonical(t.language) == pick->language;
      };
      found = firstTextWhere(text, [&](const auto& t) { return sameLanguage(t) && !t.forced; });
      if (!found) found = firstTextWhere(text, [&](const auto& t) { return sameLanguage(t) && t.forced; });
    }
    // Returning keep for a track that is already selected avoids selecting it again. If the pick
    // matches nothing, the rules below still apply, except automatic selection, which requires
    // that there is no pick.
    if (found) return found->selected ? SubtitleDecision::keep() : SubtitleDecision::select(*found);
  }

  // The current selection is a bitmap or unsupported track, so it is replaced by the best usable
  // one, in another language if need be, or switched off when there is none.
  if (selected && (selected->bitmap || !selected->supported)) {
    const auto best = bestTextTrack(text, rememberedLanguage);
    return best ? SubtitleDecision::select(*best) : SubtitleDecision::disable();
  }
  if (autoApplyAllowed && !pick && !rememberedLanguage.isEmpty() && !selected) {
    if (const auto best = bestForLanguage(text, rememberedLanguage)) return SubtitleDecision::select(*best);
  }
  // A selected track with no recognisable language has an empty code and so counts as a mismatch
  // too.
  if (!rememberedLanguage.isEmpty() && selected &&
      SubtitleLanguages::canonical(selected->language) != rememberedLanguage)
    return SubtitleDecision::disable();
  return SubtitleDecision::keep();
}

std::optional<Media3VodTextTrack> SubtitleAutoPolicy::bestForLanguage(const QList<Media3VodTextTrack>& tracks,
                                                                      const QString& language) {
  if (language.isEmpty()) return std::nullopt;
  const auto candidate = [&](const Media3VodTextTrack& t) {
    return t.usable() && !t.forced && SubtitleLanguages::canonical(t.language) == language;
  };
  // Two passes, so that a default track wins even when it comes later in the list than another
  // match. Forced tracks are left out of both.
  if (auto d = firstTextWhere(tracks, [&](const auto& t) { return candidate(t) && t.isDefault; })) return d;
  return firstTextWhere(tracks, candidate);
}

std::optional<Media3VodTextTrack> SubtitleAutoPolicy::bestTextTrack(const QList<Media3VodTextTrack>& tracks,
                                                                    const QString& language) {
  std::optional<Media3VodTextTrack> best;
  // Starts below 0 so that a usable track scoring 0 (forced, not default, other language) can
  // still be chosen.
  int bestScore = -1;
  for (const auto& t : tracks) {
    if (!t.usable()) continue;
    int score = 0;
    // The weights rank language above the other two together: a forced track in the wanted
    // language scores 4 and beats a full default track in another language with 2 + 1 = 3.
    if (!language.isEmpty() && SubtitleLanguages::canonical(t.language) == language) score += 4;
    if (t.isDefault) score += 2;
    if (!t.forced) score += 1;
    // The strict comparison keeps the earlier track on a tie.
    if (score > bestScore) {
      bestScore = score;
      best = t;
    }
  }
  return best;
}

// Works out the key's effect from the current tracks: a selected track means off, otherwise the
// best usable one is turned on. imageOnly is reported apart from none so that the caller can tell
// bitmap subtitles from no subtitles.
SubtitleToggleResult SubtitleToggle::next(const Media3VodTracks& tracks, const QString& rememberedLanguage) {
  if (tracks.text.isEmpty()) return {SubtitleToggleKind::none, std::nullopt};
  if (tracks.selectedText()) return {SubtitleToggleKind::off, std::nullopt};
  if (auto best = SubtitleAutoPolicy::bestTextTrack(tracks.text, rememberedLanguage))
    return {SubtitleToggleKind::on, best};
  if (tracks.hasBitmapText()) return {SubtitleToggleKind::imageOnly, std::nullopt};
  return {SubtitleToggleKind::none, std::nullopt};
}

double SubtitleLayoutPolicy::fontPx(SubtitleSize size, double areaHeight) {
  double factor = 0.038;
  if (size == SubtitleSize::small) factor = 0.03;
  if (size == SubtitleSize::large) factor = 0.05;
  // Medium text in an area 1080 high gets 1080 * 0.038 = 41.04. Small at 480 works out at 14.4 and
  // is raised to 16; large at 1440 works out at 72 and is cut to 60.
  return std::clamp(areaHeight * factor, 16.0, 60.0);
}

// Fixed sizes that do not depend on an area height. Medium leaves the switch and takes the final
// 22.
double SubtitleLayoutPolicy::sampleFontPx(SubtitleSize size) {
  switch (size) {
    case SubtitleSize::small: return 18;
    case SubtitleSize::large: return 30;
    case SubtitleSize::medium: break;
  }
  return 22;
}

}  // namespace ombrix
