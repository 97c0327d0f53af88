/*
 * Builds a list of made-up titles from fixed word pools and one seeded random generator. For each
 * title it draws a script, an optional prefix, one to four words and an optional tail, in that
 * order. All draws come from the same generator, so adding, removing or moving one changes the
 * titles that follow. Nothing is kept between calls.
 */
#pragma once
// Generated catalogue titles in mixed scripts for the content benchmarks: mostly ASCII
// English, with accented Latin, Arabic (with harakat now and then), Cyrillic, years, season
// tags and provider prefixes, in roughly the proportions of a large provider catalogue.
#include <QString>
#include <QStringList>

#include <random>

namespace ombrix::bench {

// The same seed repeats the list within one standard library, but the standard leaves the
// distributions' algorithms open, so another library may give other titles. Titles are not checked
// for duplicates.
inline QStringList generateTitles(int count, unsigned seed = 7) {
  static const char16_t* const kEnglish[] = {
      u"Star", u"Wars", u"Return", u"Night", u"City", u"Love", u"Story", u"The", u"Last", u"Kingdom",
      u"Dark", u"Empire", u"Game", u"Thrones", u"House", u"Dragon", u"Lost", u"World", u"Matrix",
      u"Rising", u"Fast", u"Furious", u"Mission", u"Impossible", u"Blue", u"Planet", u"Ocean",
      u"Secret", u"Agent", u"Crown", u"Island", u"Winter", u"Summer", u"Road", u"Home", u"Power"};
  static const char16_t* const kLatin[] = {u"Amélie", u"Café", u"Élite", u"Señor", u"Mañana",
                                           u"Straße", u"Łódź", u"Château", u"Noël", u"Français"};
  static const char16_t* const kArabic[] = {
      u"\u0645\u0633\u0644\u0633\u0644", u"\u0627\u0644\u062D\u0628", u"\u0623\u062D\u0645\u062F",
      u"\u0627\u0644\u0628\u064A\u062A", u"\u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F",
      u"\u0627\u0644\u0642\u0627\u0647\u0631\u0629", u"\u0631\u0645\u0636\u0627\u0646"};
  static const char16_t* const kCyrillic[] = {u"Москва", u"Ночь", u"Война", u"Мир", u"Любовь"};
  static const char16_t* const kPrefixes[] = {u"EN| ", u"FR - ", u"AR: ", u"4K ", u"[MULTI] ", u""};

  std::mt19937 rng(seed);
  // Takes the pool by reference so that it stays an array and std::size works. The distribution
  // includes its upper bound, hence the - 1.
  auto pick = [&](const auto& pool) {
    return QString::fromUtf16(pool[std::uniform_int_distribution<std::size_t>(0, std::size(pool) - 1)(rng)]);
  };
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> words(1, 4);
  std::uniform_int_distribution<int> year(1950, 2025);
  QStringList out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    const int kind = percent(rng);
    QString t;
    // One of the six prefixes is empty, so about 21 % of titles (25 % of 5/6) really get one.
    if (percent(rng) < 25) t += pick(kPrefixes);
    const int n = words(rng);
    for (int w = 0; w < n; ++w) {
      if (w) t += u' ';
      // One kind holds for the whole title: 70 % English, 10 % accented Latin, 13 % Arabic, 7 %
      // Cyrillic. The Latin kind alternates, starting with a Latin word: three words come out as
      // Latin, English, Latin.
      if (kind < 70)
        t += pick(kEnglish);
      else if (kind < 80)
        t += (w % 2) ? pick(kEnglish) : pick(kLatin);
      else if (kind < 93)
        t += pick(kArabic);
      else
        t += pick(kCyrillic);
    }
    // 30 % get a year, 15 % a season tag, 5 % the fixed suffix and the other half nothing. In the
    // tag, draws of 25 and 50 give 25 % 12 + 1 = 2 and 50 % 24 + 1 = 3, so " S02E03".
    const int tail = percent(rng);
    if (tail < 30)
      t += QStringLiteral(" (%1)").arg(year(rng));
    else if (tail < 45)
      t += QStringLiteral(" S%1E%2").arg(percent(rng) % 12 + 1, 2, 10, QChar(u'0')).arg(percent(rng) % 24 + 1, 2, 10, QChar(u'0'));
    else if (tail < 50)
      t += QStringLiteral(": Don't Stop");
    out.append(t);
  }
  return out;
}

}  // namespace ombrix::bench
