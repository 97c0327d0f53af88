// Favourite matching: which item of the current catalogue is the same title as a
// favourite of another line or device, by provider stream id, by title key, or (on
// request) by a longer or shorter form of the title.
#include <QHash>
#include <QSet>
#include <algorithm>

#include "services/fav/fav_match_result.h"
#include "utils/search_keys.h"

namespace ombrix {

namespace {

// Finds a favourite in the catalogue with one Matcher per call, which holds the parsed reference
// and a category cache. Matcher::run first reduces the candidates to one channel per stream URL,
// then tries the provider stream id, then the title key. Only on request, and only when no
// candidate had an equal title, does it try longer or shorter titles. Several survivors are
// scored, and the tied best are either reported as ambiguous, with the reasons they differ, or
// settled by a fixed sort order. The word lists are folded with the search-key normaliser, so that
// they compare equal to words taken from normalised titles.
QSet<QString> fold(std::initializer_list<const char*> words) {
  QSet<QString> s;
  for (const char* w : words) {
    const QString k = normalizeSearchKey(QString::fromUtf8(w));
    if (!k.isEmpty()) s.insert(k);
  }
  return s;
}

// Vocabulary for telling a harmless label from a word that changes which title is meant. The lists
// overlap on purpose of use: "extended" and "new" pass as a one-sided qualifier, yet count as
// sequel markers when they are extra title words.
struct Words {
  QSet<QString> annotation = fold(
      {"dubbed", "dub",     "sub",     "subbed",  "subtitled", "extended", "uncut",   "remastered", "restored",
       "directors", "director", "cut",  "edition", "theatrical", "unrated", "multi",  "dual",       "audio",
       "version", "vip",     "new",     "hd",      "sd",        "ar",       "en",      "fr",         "de",
       "es",      "it",      "tr",      "arabic",  "english",   "french",   "german",  "spanish",    "italian",
       "turkish"});
  // Single letters such as "i", "v" and "x" are here too, so an extra word of just that letter is
  // taken for a sequel number.
  QSet<QString> roman = fold({"i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix", "x", "xi", "xii", "xiii", "xiv",
                              "xv", "xvi", "xvii", "xviii", "xix", "xx"});
  QSet<QString> sequel = fold(
      {"part", "parts", "pt", "season", "seasons", "episode", "episodes", "ep", "chapter", "chapters", "volume",
       "vol", "book", "books", "cap", "capitulo", "capitulos", "temporada", "temporadas", "parte", "partie",
       "saison", "saisons", "chapitre", "livre", "tome", "acte", "episodio", "libro", "tomo", "volumen", "staffel",
       "staffeln", "teil", "folge", "folgen", "kapitel", "buch", "stagione", "stagioni", "capitolo", "sasong",
       "säsong", "avsnitt", "del", "delar", "bok", "sæson", "saeson", "afsnit", "bog", "sesong", "kapittel", "kausi",
       "osa", "jakso", "luku", "kirja", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
       "zwei", "drei", "vier", "funf", "fünf", "sechs", "sieben", "acht", "neun", "zehn", "deux", "trois", "quatre",
       "cinq", "sept", "huit", "neuf", "dix", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve",
       "diez", "due", "tre", "quattro", "cinque", "sei", "sette", "otto", "dieci", "två", "tva", "fyra", "fem",
       "sex", "sju", "åtta", "nio", "tio", "fire", "seks", "syv", "otte", "ni", "ti", "atte", "kaksi", "kolme",
       "neljä", "viisi", "kuusi", "seitsemän", "kahdeksan", "yhdeksän", "kymmenen", "first", "second", "third",
       "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth", "final", "last", "erste", "zweite",
       "dritte", "vierte", "fünfte", "letzte", "premiere", "premier", "première", "deuxième", "seconde",
       "troisième", "quatrième", "dernier", "dernière", "primero", "primera", "segundo", "segunda", "tercero",
       "tercera", "cuarto", "ultimo", "último", "ultima", "última", "primo", "prima", "secondo", "seconda", "terzo",
       "terza", "quarta", "första", "andra", "tredje", "fjärde", "sista", "første", "anden", "sidste", "siste",
       "andre", "fjerde", "ensimmäinen", "toinen", "kolmas", "neljäs", "viimeinen", "returns", "return",
       "reloaded", "revolutions", "resurrections", "rises", "begins", "beginning", "forever", "again", "origins",
       "origin", "legacy", "reboot", "revival", "remake", "sequel", "prequel", "special", "specials", "reunion",
       "movie", "film", "animated", "anime", "kids", "junior", "classic", "original", "extended", "new", "next",
       "ultimate", "aftermath", "afterlife", "redux", "reborn", "revenge", "plus", "neu", "neue", "neues",
       "nouveau", "nouvelle", "nuevo", "nueva", "nuovo", "nuova", "ny", "nya", "nye", "uusi"});
  // Holds many words both with and without the article; isArabicSequel also strips prefixes, so
  // not every joined form has to be listed.
  QSet<QString> sequelArabic = fold(
      {"الجزء", "جزء",    "الاجزاء", "الموسم",  "موسم",   "المواسم", "الحلقة",  "حلقة",   "الحلقات", "الفصل",
       "فصل",   "الكتاب", "الاول",   "الاولى",  "الثاني", "الثانية", "الثالث",  "الثالثة", "الرابع",  "الرابعة",
       "الخامس", "الخامسة", "السادس", "السادسة", "السابع", "الثامن",  "التاسع",  "العاشر", "الاخير",  "الاخيرة",
       "جديد",  "الجديد", "الجديدة", "عودة",    "العودة", "النهاية", "البداية", "خاص",    "اول",     "اولى",
       "ثاني",  "ثانية",  "ثانيا",   "ثالث",    "ثالثة",  "ثالثا",   "رابع",    "رابعة",  "رابعا",   "خامس",
       "خامسة", "خامسا",  "سادس",    "سادسة",   "سادسا",  "سابع",    "سابعة",   "سابعا",  "ثامن",    "ثامنة",
       "ثامنا", "تاسع",   "تاسعة",   "تاسعا",   "عاشر",   "عاشرة",   "عاشرا",   "اخير",   "اخيرة",   "اخيرا",
       "جزأ",   "الجزأ",  "جزئ",     "الجزئ"});
};

// Built on first use and shared afterwards, so the folding of several hundred words is paid once.
const Words& words() {
  static const Words w;
  return w;
}

// Counts a surrogate pair as one, unlike QString::size(), so the length limits below mean
// characters and not UTF-16 units.
qsizetype codePoints(const QString& s) { return s.toUcs4().size(); }

// Accepts any Unicode decimal digit, so Arabic-Indic numerals mark a sequel just as "2" does.
bool hasDigit(const QString& s) {
  for (char32_t cp : s.toUcs4())
    if (QChar::isDigit(cp)) return true;
  return false;
}

// Tries the word as it stands, then without a leading "and", "and the" or "the", which Arabic
// writes joined to the word. The length limits leave at least three letters after the first two
// prefixes and two after the last, so short words that merely begin with those letters are not cut
// down.
bool isArabicSequel(const QString& w) {
  const auto& set = words().sequelArabic;
  if (set.contains(w)) return true;
  const qsizetype n = codePoints(w);
  const QString waw = QStringLiteral("\u0648");
  const QString wal = QStringLiteral("\u0648\u0627\u0644");
  const QString al = QStringLiteral("\u0627\u0644");
  if (n > 3 && w.startsWith(waw) && set.contains(w.mid(waw.size()))) return true;
  if (n > 5 && w.startsWith(wal) && set.contains(w.mid(wal.size()))) return true;
  if (n > 3 && w.startsWith(al) && set.contains(w.mid(al.size()))) return true;
  return false;
}

bool isSequelMarker(const QString& w) {
  return hasDigit(w) || words().roman.contains(w) || words().sequel.contains(w) || isArabicSequel(w);
}

// One word outside the list is enough to fail: "extended cut" passes, while "extended" plus an
// unlisted word does not. An empty qualifier passes; conflict() calls this only with a non-empty
// one.
bool isAnnotation(const QString& qualifier) {
  for (const QString& w : qualifier.split(u' ', Qt::SkipEmptyParts))
    if (!words().annotation.contains(w)) return false;
  return true;
}

// Lower is preferred. HD forms give 0, no stated quality 1, SD 2 and any other text 3, so an
// unrecognised label ranks behind even SD.
int qualityPref(const QString& q) {
  if (q == QStringLiteral("hd") || q == QStringLiteral("fhd") || q == QStringLiteral("1080p") || q == QStringLiteral("720p"))
    return 0;
  if (q.isEmpty()) return 1;
  if (q == QStringLiteral("sd") || q == QStringLiteral("480p")) return 2;
  return 3;
}

// Sort number for a channel: its own id if numeric, else the stream id from its URL. Without
// either it gets 2^52, which places it behind every smaller id while keeping the comparison total.
qint64 numId(const Channel& ch) {
  bool ok = false;
  const qint64 id = ch.id().toLongLong(&ok);
  if (ok) return id;
  if (const auto parts = FavMatch::parse(ch.streamUrl())) {
    const qint64 sid = parts->streamId.toLongLong(&ok);
    if (ok) return sid;
  }
  return qint64(1) << 52;
}

QString normTvg(const Channel& ch) { return ch.tvgId().value_or(QString()).trimmed().toLower(); }

// Live and radio stand in for each other; other kinds must match exactly.
bool kindOk(const QString& refKind, const QString& type) {
  if (refKind == type) return true;
  const auto liveish = [](const QString& k) { return k == QStringLiteral("live") || k == QStringLiteral("radio"); };
  return liveish(refKind) && liveish(type);
}

// Whether a should represent a stream URL instead of b.
bool repBefore(const Channel& a, const Channel& b) {
  // Comparing five fields in a fixed order makes the choice independent of the order in which
  // duplicates arrive. If all are equal the result is false and the channel already held stays.
  const auto cmp = [](const QString& x, const QString& y) { return QString::compare(x, y, Qt::CaseSensitive); };
  if (int c = cmp(a.name(), b.name())) return c < 0;
  if (int c = cmp(a.groupTitle().value_or(QString()), b.groupTitle().value_or(QString()))) return c < 0;
  if (int c = cmp(a.logoUrl().value_or(QString()), b.logoUrl().value_or(QString()))) return c < 0;
  if (int c = cmp(a.tvgId().value_or(QString()), b.tvgId().value_or(QString()))) return c < 0;
  return cmp(a.id(), b.id()) < 0;
}

// Two title infos that name different titles.
bool conflict(const TitleInfo& a, const TitleInfo& b) {
  // A missing year, tag or qualifier is no evidence, so these three tests need a value on both
  // sides. A title with year 1999 conflicts with one from 2005, but not with one that has no year.
  if (a.year && b.year && *a.year != *b.year) return true;
  if (!a.tag.isEmpty() && !b.tag.isEmpty() && a.tag != b.tag) return true;
  if (!a.qualifier.isEmpty() && !b.qualifier.isEmpty() && a.qualifier != b.qualifier) return true;
  // A qualifier on one side only is tolerated when it consists purely of annotation words, so
  // "remastered" against nothing is still the same title.
  if (a.qualifier.isEmpty() != b.qualifier.isEmpty()) {
    const QString& q = a.qualifier.isEmpty() ? b.qualifier : a.qualifier;
    if (!isAnnotation(q)) return true;
  }
  return false;
}

using Lang = std::pair<QString, int>;

// The strictness depends on the int beside each language. Two 1s do not conflict whatever the
// languages, two 2s need the same language, and mixed values only need the same language class. An
// empty language on either side does not conflict.
bool langConflict(const Lang& ref, const Lang& item) {
  if (ref.first.isEmpty() || item.first.isEmpty()) return false;
  if (ref.second == 1 && item.second == 1) return false;
  if (ref.second == 2 && item.second == 2) return ref.first != item.first;
  return FavMatch::langClass(ref.first) != FavMatch::langClass(item.first);
}

// A candidate together with its parsed name, so later steps need not parse the name again.
struct Fit {
  Channel ch;
  TitleInfo info;
};

// Counts different values and leaves out empty ones; a missing poster or tag therefore does not
// count as a difference.
template <typename T>
int distinctNonEmpty(const QList<T>& values) {
  QSet<T> s;
  for (const T& v : values)
    if (!v.isEmpty()) s.insert(v);
  return int(s.size());
}

// The state of one match call.
class Matcher {
public:
  // The order matters: the language is derived from the parsed title and the category, and
  // evidenceless from the category and language. The reference is kept by C++ reference and must
  // outlive the Matcher.
  Matcher(const FavRef& ref, const std::optional<QString>& remembered) : _ref(ref), _remembered(remembered) {
    info = FavMatch::refInfo(ref);
    refCat = cat(ref.category);
    refLang = FavMatch::effLang(info, ref.category, ref.name, lookup());
    refPoster = FavMatch::logoKey(ref.logo);
    refTvg = ref.tvg.trimmed().toLower();
    evidenceless = refCat.first.isEmpty() && refLang.first.isEmpty();
    refNameLower = ref.name.trimmed().toLower();
  }

  MatchResult run(const QList<Channel>& candidates, bool extend);

  TitleInfo info;
  // First is the category key, second the language read from the category.
  std::pair<QString, QString> refCat;
  Lang refLang;
  std::optional<QString> refPoster;
  QString refTvg;
  QString refNameLower;
  // The reference tells neither category nor language, so a tagged candidate cannot be confirmed
  // through them.
  bool evidenceless = false;
  // Set when several candidates passed the provider-id rung; it turns off the weak() test and
  // makes a single winner report providerId.
  bool multiId = false;

private:
  // Caches the derived pair per category text, with null and empty sharing an entry. The returned
  // reference points into the hash, and a later insertion can move it, so copy it or use it at
  // once.
  const std::pair<QString, QString>& cat(const std::optional<QString>& category) {
    const QString key = category.value_or(QString());
    auto it = _memo.find(key);
    if (it == _memo.end()) it = _memo.insert(key, {FavMatch::categoryKey(key), FavMatch::categoryLang(key)});
    return *it;
  }
  // Lets effLang use the same cache. The function captures this, so it must not be kept beyond the
  // Matcher's life.
  FavMatch::CategoryLookup lookup() {
    return [this](const QString& c) { return cat(c); };
  }
  Lang itemLang(const Fit& f) { return FavMatch::effLang(f.info, f.ch.groupTitle(), f.ch.name(), lookup()); }

  // A fit is weak when the candidate carries a tag that the reference has no means to confirm: no
  // category, no language, and no agreement on poster or tvg id. Such a fit is offered as a choice
  // instead of being returned as found. Provider-id hits are exempt when there were several.
  bool weak(const Fit& f) const {
    if (!evidenceless || multiId || f.info.tag.isEmpty()) return false;
    const bool posterConfirms = refPoster && refPoster == FavMatch::logoKey(f.ch.logoUrl());
    const bool tvgConfirms = !refTvg.isEmpty() && refTvg == normTvg(f.ch);
    return !posterConfirms && !tvgConfirms;
  }

  // Each bit outweighs all lower ones together, so the criteria rank strictly: tag, language
  // class, category, tvg id, poster, year, qualifier, quality, exact name. With a different tag
  // the maximum is 4092, still below the 4096 of an equal tag with nothing else. A new criterion
  // has to keep this property.
  int score(const Fit& f) {
    int s = info.tag == f.info.tag ? 4096 : 2048;
    const Lang fl = itemLang(f);
    if (!refLang.first.isEmpty() && !fl.first.isEmpty() &&
        FavMatch::langClass(refLang.first) == FavMatch::langClass(fl.first))
      s |= 1024;
    if (!refCat.first.isEmpty() && refCat.first == cat(f.ch.groupTitle()).first) s |= 512;
    if (!refTvg.isEmpty() && refTvg == normTvg(f.ch)) s |= 256;
    if (refPoster && refPoster == FavMatch::logoKey(f.ch.logoUrl())) s |= 128;
    // Equal years give 96, two missing years 64 and a year on one side only 32. Unequal years add
    // nothing, but conflict() has already removed such candidates before scoring.
    if (info.year && f.info.year) {
      if (*info.year == *f.info.year) s |= 96;
    } else if (!info.year && !f.info.year) {
      s |= 64;
    } else {
      s |= 32;
    }
    if (info.qualifier == f.info.qualifier) s |= 16;
    if (info.quality == f.info.quality) s |= 8;
    if (refNameLower == f.ch.name().trimmed().toLower()) s |= 4;
    return s;
  }

  // Keeps every fit that shares the highest score, in input order; a higher score discards those
  // gathered so far.
  QList<Fit> best(const QList<Fit>& fits) {
    QList<Fit> out;
    int top = -1;
    for (const Fit& f : fits) {
      const int s = score(f);
      if (s > top) {
        top = s;
        out.clear();
      }
      if (s == top) out << f;
    }
    return out;
  }

  // Puts the remembered URL first, then goes by quality, numeric id and URL. Because stream URLs
  // are unique after pooling, the last key settles every remaining tie and the result does not
  // depend on catalogue order.
  QList<Fit> ordered(QList<Fit> fits, bool useRemembered = true) const {
    const std::optional<QString> rem = useRemembered ? _remembered : std::nullopt;
    std::stable_sort(fits.begin(), fits.end(), [&rem](const Fit& a, const Fit& b) {
      if (rem) {
        const bool ra = a.ch.streamUrl() == *rem, rb = b.ch.streamUrl() == *rem;
        if (ra != rb) return ra;
      }
      const int qa = qualityPref(a.info.quality), qb = qualityPref(b.info.quality);
      if (qa != qb) return qa < qb;
      const qint64 na = numId(a.ch), nb = numId(b.ch);
      if (na != nb) return na < nb;
      return a.ch.streamUrl() < b.ch.streamUrl();
    });
    return fits;
  }

  // A negative max means no limit.
  static QList<Channel> channels(const QList<Fit>& fits, qsizetype max = -1) {
    QList<Channel> out;
    for (const Fit& f : fits) {
      if (max >= 0 && out.size() >= max) break;
      out << f.ch;
    }
    return out;
  }

  MatchResult weakAmbiguous(const QList<Fit>& fits) const {
    return MatchAmbiguous{false, channels(ordered(fits), 8), {AmbiguityReason::tag}};
  }

  // Collects what the user would have to decide between. An empty result means the fits differ in
  // nothing that counts here, which lets scored() break the tie by itself.
  QList<AmbiguityReason> differences(const QList<Fit>& fits, bool live, bool refHasCategory) {
    QList<AmbiguityReason> out;
    QSet<int> years;
    QStringList posters, tags, qualifiers, langs;
    for (const Fit& f : fits) {
      if (f.info.year) years.insert(*f.info.year);
      posters << FavMatch::logoKey(f.ch.logoUrl()).value_or(QString());
      tags << f.info.tag;
      qualifiers << f.info.qualifier;
      langs << itemLang(f).first;
    }
    if (years.size() > 1) out << AmbiguityReason::year;
    if (distinctNonEmpty(posters) > 1) out << AmbiguityReason::poster;
    if (distinctNonEmpty(tags) > 1) out << AmbiguityReason::tag;
    if (distinctNonEmpty(qualifiers) > 1) out << AmbiguityReason::qualifier;
    if (distinctNonEmpty(langs) > 1) out << AmbiguityReason::language;
    if (!live) return out;

    // Quality groups: the fits of the best quality preference, by exact quality text.
    int bestPref = 99;
    for (const Fit& f : fits) bestPref = std::min(bestPref, qualityPref(f.info.quality));
    QStringList groupOrder;
    QHash<QString, QList<Fit>> groups;
    for (const Fit& f : fits) {
      // Lower qualities are ignored, and exact quality texts are compared only among themselves.
      // With "hd", "fhd" and "sd" fits, the first two form separate groups and the last is
      // skipped, so a tvg id that differs only between "hd" and "fhd" is no reason.
      if (qualityPref(f.info.quality) != bestPref) continue;
      if (!groups.contains(f.info.quality)) groupOrder << f.info.quality;
      groups[f.info.quality] << f;
    }
    bool tvg = false, category = false;
    for (const QString& q : groupOrder) {
      QStringList tvgs, cats;
      for (const Fit& f : groups.value(q)) {
        tvgs << normTvg(f.ch);
        cats << cat(f.ch.groupTitle()).first;
      }
      if (distinctNonEmpty(tvgs) > 1) tvg = true;
      // When the whole group shares one non-empty tvg id it counts as one station, and different
      // categories are then no reason to ask. A known reference category suppresses that reason as
      // well.
      const bool oneTvg = !tvgs.first().isEmpty() && tvgs.count(tvgs.first()) == tvgs.size();
      if (!refHasCategory && !oneTvg && distinctNonEmpty(cats) > 1) category = true;
    }
    if (tvg) out << AmbiguityReason::tvg;
    if (category) out << AmbiguityReason::category;
    return out;
  }

  // Expects at least one fit. A single best fit wins unless it is weak; tied fits with differences
  // become ambiguous; tied fits without differences are settled by sort order, but only if none of
  // them is weak.
  MatchResult scored(const QList<Fit>& fits, const QString& refKind) {
    const QList<Fit> top = best(fits);
    if (top.size() == 1) {
      if (weak(top.first())) return weakAmbiguous(top);
      return MatchFound{top.first().ch, multiId ? MatchRung::providerId : MatchRung::name};
    }
    const bool live = refKind == QStringLiteral("live") || refKind == QStringLiteral("radio");
    const QList<AmbiguityReason> reasons = differences(top, live, !refCat.first.isEmpty());
    if (!reasons.isEmpty()) return MatchAmbiguous{false, channels(ordered(top), 8), reasons};
    if (std::none_of(top.begin(), top.end(), [this](const Fit& f) { return weak(f); }))
      return MatchFound{ordered(top).first().ch, MatchRung::tieBreak};
    return weakAmbiguous(top);
  }

  std::optional<MatchResult> extension(const QList<Fit>& pool);

  const FavRef& _ref;
  std::optional<QString> _remembered;
  QHash<QString, std::pair<QString, QString>> _memo;
};

// Guards against stems too short to identify a title. Latin stems need five letters in all, so
// "dune" fails and "alien" passes. Others need four letters, and three once the Arabic article is
// left out: a four-letter word with the article nets 2 and fails, a five-letter one nets 3 and
// passes.
bool stemOk(const QStringList& stem) {
  if (stem.isEmpty()) return false;
  qsizetype sum = 0, net = 0;
  const QString al = QStringLiteral("\u0627\u0644");
  for (const QString& w : stem) {
    const qsizetype n = codePoints(w);
    sum += n;
    net += (n > 3 && w.startsWith(al)) ? n - 2 : n;
  }
  if (FavMatch::hasNonLatin(stem.join(u' '))) return sum > 3 && net > 2;
  return sum > 4;
}

// Finds the first place where the shorter title stands as an unbroken run of whole words, and
// returns the words before and after it. For "lion king" in "the lion king returns" these are
// "the" and "returns". Titles of equal length give nothing.
std::optional<std::pair<QStringList, QStringList>> within(const QStringList& stem, const QStringList& full) {
  if (stem.isEmpty() || stem.size() >= full.size()) return std::nullopt;
  for (qsizetype p = 0; p + stem.size() <= full.size(); ++p) {
    if (full.mid(p, stem.size()) == stem) return std::make_pair(full.mid(0, p), full.mid(p + stem.size()));
  }
  return std::nullopt;
}

// One to three extra words are accepted as another form of the same title, provided none of them
// hints at a sequel.
bool extraOk(const QStringList& extra) {
  if (extra.isEmpty() || extra.size() > 3) return false;
  return std::none_of(extra.begin(), extra.end(), isSequelMarker);
}

// Recognises a neighbour in a series, where all the extra words are sequel markers. A lone
// trailing year is left out, since it may just be the release year. Extras that mix markers with
// other words satisfy neither this nor extraOk, and the candidate is dropped.
bool siblingExtras(const QStringList& extra, const TitleInfo& longer) {
  if (extra.isEmpty() || extra.size() > 3) return false;
  if (extra.size() == 1 && extra.first() == longer.trailingYear) return false;
  return std::all_of(extra.begin(), extra.end(), isSequelMarker);
}

// Looks for one longer or shorter title that can be offered in place of the favourite. Its
// positive answers are always MatchAmbiguous, and nullopt leaves run() to report none.
std::optional<MatchResult> Matcher::extension(const QList<Fit>& pool) {
  if (!FavMatch::extensionKind(_ref.kind)) return std::nullopt;
  const QStringList refWords = FavMatch::toks(info.key);
  if (refWords.isEmpty()) return std::nullopt;

  QList<Fit> exact, all;
  for (const Fit& f : pool) {
    const QStringList itemWords = FavMatch::toks(f.info.key);
    if (itemWords.isEmpty() || itemWords.size() == refWords.size()) continue;
    const bool itemLonger = itemWords.size() > refWords.size();
    // Either side may be the longer one, so the shorter always serves as stem; the references
    // avoid copying the lists.
    const QStringList& stem = itemLonger ? refWords : itemWords;
    const QStringList& full = itemLonger ? itemWords : refWords;
    if (!stemOk(stem)) continue;
    const auto split = within(stem, full);
    if (!split) continue;
    if (conflict(info, f.info) || langConflict(refLang, itemLang(f))) continue;
    const QStringList extra = split->first + split->second;
    if (extraOk(extra)) {
      // Real extensions go into both lists, sequels only into the second. The first decides
      // whether there is anything to offer, the second whether other titles of the series make the
      // offer doubtful.
      exact << f;
      all << f;
    } else if (siblingExtras(extra, itemLonger ? f.info : info)) {
      all << f;
    }
  }
  if (exact.isEmpty()) return std::nullopt;
  const auto keys = [](const QList<Fit>& fits) {
    QSet<QString> s;
    for (const Fit& f : fits) s.insert(f.info.key);
    return s.size();
  };
  // Two different extended titles leave no basis for choosing, so nothing is offered. Several
  // channels with one and the same key are fine.
  if (keys(exact) > 1) return std::nullopt;
  // With sequels also in the catalogue everything is listed and the siblings reason is added,
  // which keeps isExtensionOffer() false.
  if (keys(all) > 1)
    return MatchResult(
        MatchAmbiguous{false, channels(ordered(all), 8), {AmbiguityReason::extension, AmbiguityReason::siblings}});

  const QList<Fit> top = best(exact);
  const QList<AmbiguityReason> diffs = top.size() >= 2 ? differences(top, false, false) : QList<AmbiguityReason>{};
  const Fit first = ordered(top).first();
  QList<Channel> candidates{first.ch};
  // The best-scored channel leads, and the other extensions follow in sort order up to eight in
  // total, including those that scored lower.
  for (const Fit& f : ordered(exact)) {
    if (candidates.size() >= 8) break;
    if (f.ch != first.ch) candidates << f.ch;
  }
  // Proof is an equal poster, or an equal known year backed by an equal non-empty tag or by both
  // titles being non-Latin. A year alone is not enough.
  bool proven = refPoster && refPoster == FavMatch::logoKey(first.ch.logoUrl());
  if (!proven && info.year && first.info.year == info.year) {
    proven = (!info.tag.isEmpty() && info.tag == first.info.tag) ||
             (FavMatch::hasNonLatin(info.key) && FavMatch::hasNonLatin(first.info.key));
  }
  QList<AmbiguityReason> reasons{AmbiguityReason::extension};
  reasons << diffs;
  // Automatic adoption needs both proof and no differences among the best fits. In every other
  // case the offer waits for a decision.
  return MatchResult(MatchAmbiguous{diffs.isEmpty() && proven, candidates, reasons});
}

MatchResult Matcher::run(const QList<Channel>& candidates, bool extend) {
  // One candidate per stream URL, at the place where the URL first appeared.
  QList<Channel> pool;
  // Stores positions instead of pointers, because the pool may reallocate while it grows.
  QHash<QString, qsizetype> byUrl;
  for (const Channel& c : candidates) {
    if (c.isNull() || !kindOk(_ref.kind, c.type())) continue;
    const auto it = byUrl.constFind(c.streamUrl());
    if (it == byUrl.constEnd()) {
      byUrl.insert(c.streamUrl(), pool.size());
      pool << c;
    } else if (repBefore(c, pool[*it])) {
      pool[*it] = c;
    }
  }
  if (pool.isEmpty()) return MatchNone{};

  // Provider-id rung.
  QList<Fit> fits;
  // A reference URL that does not parse skips this rung and relies on the title alone.
  if (const auto parts = FavMatch::parse(_ref.url)) {
    const QString family = FavMatch::family(parts->host);
    for (const Channel& c : pool) {
      const auto p = FavMatch::parse(c.streamUrl());
      if (!p || p->streamId != parts->streamId) continue;
      // The kinds must agree only when both URLs state one.
      if (p->kind && parts->kind && *p->kind != *parts->kind) continue;
      if (FavMatch::family(p->host) != family) continue;
      const TitleInfo ci = FavMatch::info(c.name());
      // An equal stream id is not enough: the titles must also be compatible and free of conflict,
      // so an id that now leads to another title is refused.
      if (!FavMatch::titlesCompatible(info.key, ci.key) || conflict(info, ci)) continue;
      fits << Fit{c, ci};
    }
    if (fits.size() == 1) return MatchFound{fits.first().ch, MatchRung::providerId};
    // Several hits skip the title rung and go straight to scoring.
    if (fits.size() > 1) multiId = true;
  }

  if (fits.isEmpty()) {
    if (info.key.isEmpty()) return MatchNone{};
    QList<Fit> all, near;
    all.reserve(pool.size());
    for (const Channel& c : pool) {
      const Fit f{c, FavMatch::info(c.name())};
      // All parsed candidates are kept, so extension() can work on them without parsing again.
      all << f;
      if (!FavMatch::keysEqual(info, f.info)) continue;
      // Equal titles turned down for a conflict or language are remembered as near. They are
      // returned with the negative answer, and their presence also prevents an extension search.
      if (conflict(info, f.info) || langConflict(refLang, itemLang(f))) near << f;
      else fits << f;
    }
    if (fits.isEmpty()) {
      if (extend && near.isEmpty()) {
        if (auto r = extension(all)) return *r;
      }
      // The remembered URL gets no priority here, as these candidates were rejected.
      return MatchNone{channels(ordered(near, false))};
    }
    if (fits.size() == 1) {
      if (weak(fits.first())) return weakAmbiguous(fits);
      return MatchFound{fits.first().ch, MatchRung::name};
    }
  }
  return scored(fits, _ref.kind);
}

}  // namespace

// A year in the name takes precedence. The stored year only fills a gap, and only from 1900 to
// 2100, so a placeholder such as 0 does not cause year conflicts.
TitleInfo FavMatch::refInfo(const FavRef& ref) {
  const TitleInfo ti = info(ref.name);
  if (!ti.year && ref.year && *ref.year >= 1900 && *ref.year <= 2100) return ti.withYear(ref.year);
  return ti;
}

MatchResult FavMatch::match(const FavRef& ref, const QList<Channel>& candidates, bool extend,
                            const std::optional<QString>& rememberedUrl) {
  Matcher m(ref, rememberedUrl);
  return m.run(candidates, extend);
}

// The added spaces make the search match whole words only. The contained title needs at least four
// UTF-16 units: "dune" fits "dune part two", but "saw" does not fit "saw ii". An empty title is
// compatible with anything, because it cannot contradict the id.
bool FavMatch::titlesCompatible(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty() || a == b) return true;
  const QString pa = u' ' + a + u' ', pb = u' ' + b + u' ';
  return (a.size() >= 4 && pb.contains(pa)) || (b.size() >= 4 && pa.contains(pb));
}

// Beyond equal keys, this accepts a tag or year that was split off on one side only. Tag "en" with
// key "dune" equals the untagged key "en dune", and key "dune 2021" with trailing year 2021 equals
// "dune" with year 2021. Both directions are tried.
bool FavMatch::keysEqual(const TitleInfo& a, const TitleInfo& b) {
  if (a.key == b.key) return true;
  const auto tagged = [](const TitleInfo& x, const TitleInfo& y) {
    return !x.tag.isEmpty() && y.tag.isEmpty() && x.tag + u' ' + x.key == y.key;
  };
  const auto yeared = [](const TitleInfo& x, const TitleInfo& y) {
    return !x.trailingYear.isEmpty() && x.key == y.key + u' ' + x.trailingYear && y.year &&
           QString::number(*y.year) == x.trailingYear;
  };
  return tagged(a, b) || tagged(b, a) || yeared(a, b) || yeared(b, a);
}

QStringList FavMatch::toks(const QString& key) { return key.split(u' ', Qt::SkipEmptyParts); }

bool FavMatch::extensionKind(const QString& kind) {
  return kind == QStringLiteral("movie") || kind == QStringLiteral("series");
}

bool FavMatch::sameProvider(const QString& a, const QString& b) { return family(a) == family(b); }

// The user name must match exactly, and the host either literally or by family, so another host of
// the same provider still counts. The port is cut from the line's address before comparing. An
// unparsable URL belongs to no line.
bool FavMatch::isOwnLine(const QString& url, const QList<SyncLine>& lines) {
  const auto parts = parse(url);
  if (!parts) return false;
  for (const SyncLine& line : lines) {
    if (line.username() != parts->user) continue;
    QString host = SyncLocalize::authorityOf(line.baseUrl());
    if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0) host.truncate(colon);
    if (host == parts->host || family(host) == family(parts->host)) return true;
  }
  return false;
}

// The order of tests decides the answer: an unparsable URL is opaque even without lines, and a URL
// that fits both the active line and another is ownActive. Dead is answered only when lines are
// known and none of them fits.
FavLine FavMatch::lineState(const QString& url, const QList<SyncLine>& lines, const std::optional<SyncLine>& active) {
  if (!parse(url)) return FavLine::opaque;
  if (lines.isEmpty()) return FavLine::unknown;
  if (active && isOwnLine(url, {*active})) return FavLine::ownActive;
  QList<SyncLine> others;
  for (const SyncLine& l : lines)
    if (!active || !(l == *active)) others << l;
  if (!others.isEmpty() && isOwnLine(url, others)) return FavLine::ownOther;
  return FavLine::dead;
}

}  // namespace ombrix
