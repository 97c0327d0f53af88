/*
 * Builds a new playlist out of the old one in a single pass over its items. An Xtream playlist
 * keeps its four lists as they are; any other has each item judged by recatKindOf, a chain of text
 * tests in which the first match wins, so the order of the tests decides mixed cases.
 * recatWithType then cleans the texts and sets the type to match the target list. One RecatScratch
 * serves the whole pass, so views into it hold only until the next item. Movies and series are
 * sorted last, in parallel when both are large.
 */
#include "services/catalog/catalog_recategorize.h"

#include "services/m3u/m3u_text.h"
#include "utils/channel_sort.h"
#include "utils/text_sanitizer.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace ombrix {

namespace {

// These are found anywhere in the lower-cased group title, so "film" alone also accepts "films"
// and "filme". Entries must be lower case, or they could not match.
constexpr std::string_view kRecatMovieWords[] = {
    "movie",       "movies",        "film",        "films",          "filme",           "filmes",
    "cinema",      "vod",           "peliculas",   "cine",           "kino",            "bluray",
    "blu-ray",     "4k movies",     "hd movies",   "fhd movies",     "bollywood",       "hollywood",
    "lollywood",   "kinder filme",  "kids movies", "family movies",  "animation movies", "anime film",
    "anime movie", "documentary film", "dokumentar film"};
// The leading space makes " fm" and " am" start a word: "team" does not match, and neither does a
// group called just "fm".
constexpr std::string_view kRecatRadioWords[] = {"radio", " fm", " am", "podcast", "music radio", "radio station"};
constexpr std::string_view kRecatSeriesWords[] = {"series",   "serie",  "show",       "season",      "episodes",
                                                  "sitcom",   "soap opera", "tv show", "anime series"};

template <size_t N>
bool recatContainsAny(std::string_view text, const std::string_view (&words)[N]) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

inline bool recatDigit(char c) { return c >= '0' && c <= '9'; }
// Letters are ASCII only. A byte of a multi-byte UTF-8 character counts as no word character, so
// it forms a word boundary.
inline bool recatWord(char c) {
  return recatDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool recatWordAt(std::string_view s, size_t i) { return i < s.size() && recatWord(s[i]); }

// Returns the length of the digit run at i, and 0 when i lies at or past the end, so callers may
// pass an index without checking it first.
size_t recatDigitsFrom(std::string_view s, size_t i) {
  size_t e = i;
  while (e < s.size() && recatDigit(s[e])) ++e;
  return e - i;
}

// (s\d{1,2}e\d{1,3})|(\b\d{1,2}x\d{1,3}\b)|(\bep(?:isode)?\s*\d{1,3}\b), case folded already.
bool recatEpisodePattern(std::string_view n) {
  for (size_t i = 0; i < n.size(); ++i) {
    const char c = n[i];
    if (c == 's') {
      const size_t d = recatDigitsFrom(n, i + 1);
      // "s01e02" gives d = 2, an 'e' at i + 3 and digits after it. More digits than three need no
      // test, since the pattern has no boundary at its end.
      if (d >= 1 && d <= 2 && i + 1 + d < n.size() && n[i + 1 + d] == 'e' && recatDigitsFrom(n, i + 2 + d) >= 1) return true;
    }
    if (c == 'x' && i > 0 && recatDigit(n[i - 1])) {
      // Works outwards from the x: "3x07" has one digit before and two after and passes, while
      // "1920x1080" has four before and fails.
      size_t b = i;
      while (b > 0 && recatDigit(n[b - 1])) --b;
      const size_t before = i - b;
      const size_t after = recatDigitsFrom(n, i + 1);
      if (before <= 2 && (b == 0 || !recatWord(n[b - 1])) && after >= 1 && after <= 3 && !recatWordAt(n, i + 1 + after))
        return true;
    }
    if (c == 'e' && i + 1 < n.size() && n[i + 1] == 'p' && (i == 0 || !recatWord(n[i - 1]))) {
      // Tries the position after "episode" first, then the one after "ep". "episode 12" skips the
      // space and finds two digits; "episode 1080" fails with four.
      for (size_t p : {i + 2 + (n.substr(i + 2).starts_with("isode") ? 5 : 0), i + 2}) {
        while (const size_t w = m3u::spaceAt(n, p)) p += w;
        const size_t d = recatDigitsFrom(n, p);
        if (d >= 1 && d <= 3 && !recatWordAt(n, p + d)) return true;
      }
    }
  }
  return false;
}

// \((19|20)\d{2}\)
bool recatYearInParens(std::string_view n) {
  // The sum on the left keeps names shorter than six bytes out of the loop; subtracting from the
  // unsigned size would wrap round.
  for (size_t i = 0; i + 6 <= n.size(); ++i) {
    if (n[i] == '(' && n[i + 5] == ')' && (n.substr(i + 1, 2) == "19" || n.substr(i + 1, 2) == "20") &&
        recatDigit(n[i + 3]) && recatDigit(n[i + 4]))
      return true;
  }
  return false;
}

// (19|20)\d{2} anywhere
bool recatYearAnywhere(std::string_view n) {
  for (size_t i = 0; i + 4 <= n.size(); ++i) {
    if ((n.substr(i, 2) == "19" || n.substr(i, 2) == "20") && recatDigit(n[i + 2]) && recatDigit(n[i + 3])) return true;
  }
  return false;
}

void recatLowerInto(std::string_view in, std::string& out) {
  out.resize(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = m3u::asciiLower(in[i]);
}

// Reused buffers of one pass.
struct RecatScratch {
  // name and group receive cleaned text, the lower fields the copies that the word tests read.
  std::string name, group, lowerName, lowerGroup, lowerUrl;
};

// The item with its name (and group title, when present or when absentGroupAsEmpty) cleaned
// and its type set; the same item when that changes nothing.
Channel recatWithType(const Channel& c, std::string_view type, bool absentGroupAsEmpty, RecatScratch& s) {
  ChannelUtf8 f = c.utf8();
  // The comparison is exact, so an item typed "Movie" is rebuilt with "movie" even if its texts
  // are already clean.
  bool changed = f.type != type;
  f.type = type;
  if (TextSanitizer::cleanUtf8(f.name, s.name)) {
    f.name = s.name;
    changed = true;
  }
  if (f.groupTitle) {
    if (TextSanitizer::cleanUtf8(*f.groupTitle, s.group)) {
      f.groupTitle = std::string_view(s.group);
      changed = true;
    }
  } else if (absentGroupAsEmpty) {
    // An empty view is a present but empty group title, which differs from having none.
    f.groupTitle = std::string_view();
    changed = true;
  }
  return changed ? Channel::fromUtf8(f) : c;
}

// The values index targets and types in recategorizeAndSortPlaylist, so their order must stay the
// same as in those arrays.
enum class RecatKind { live, movie, series, radio };

RecatKind recatKindOf(const Channel& c, RecatScratch& s) {
  const std::string_view t = c.typeUtf8();
  // Prefix and length together mean equality without regard to case. "Movies" has six letters, is
  // no known type and goes on to the text tests.
  if (m3u::startsWithNoCase(t, "series") && t.size() == 6) return RecatKind::series;
  if (m3u::startsWithNoCase(t, "movie") && t.size() == 5) return RecatKind::movie;
  if (m3u::startsWithNoCase(t, "radio") && t.size() == 5) return RecatKind::radio;
  if (m3u::startsWithNoCase(t, "live") && t.size() == 4) return RecatKind::live;

  const std::string_view rawName = c.nameUtf8();
  const std::string_view name = TextSanitizer::cleanUtf8(rawName, s.name) ? std::string_view(s.name) : rawName;
  const std::string_view rawGroup = c.groupTitleUtf8().value_or(std::string_view());
  const std::string_view group = TextSanitizer::cleanUtf8(rawGroup, s.group) ? std::string_view(s.group) : rawGroup;
  recatLowerInto(name, s.lowerName);
  recatLowerInto(group, s.lowerGroup);
  recatLowerInto(c.streamUrlUtf8(), s.lowerUrl);
  const std::string_view g = s.lowerGroup, n = s.lowerName, u = s.lowerUrl;

  // Series come before the link tests, so an episode named "s01e02" whose link ends in ".mkv" is
  // not filed as a movie.
  if (recatLooksLikeSeries(g, n)) return RecatKind::series;
  if (u.find("/movie/") != std::string_view::npos || u.find("/vod/") != std::string_view::npos) return RecatKind::movie;
  if (u.find("/series/") != std::string_view::npos) return RecatKind::series;
  if (u.find("/live/") != std::string_view::npos) return RecatKind::live;
  for (std::string_view ext : {".mp4", ".mkv", ".avi", ".mov", ".m4v"})
    if (u.ends_with(ext)) return RecatKind::movie;
  if (recatIsRadio(g, n)) return RecatKind::radio;
  if (recatLooksLikeMovie(g, n)) return RecatKind::movie;
  return RecatKind::live;
}

}  // namespace

bool recatLooksLikeSeries(std::string_view group, std::string_view name) {
  return recatContainsAny(group, kRecatSeriesWords) || recatEpisodePattern(name) ||
         name.find("season ") != std::string_view::npos || name.find("episode ") != std::string_view::npos;
}

bool recatIsRadio(std::string_view group, std::string_view name) {
  // A name that is only "radio" passes none of these, because each test needs a space beside the
  // word.
  return recatContainsAny(group, kRecatRadioWords) || name.starts_with("radio ") || name.ends_with(" radio") ||
         name.ends_with(" fm") || name.ends_with(" am");
}

bool recatLooksLikeMovie(std::string_view group, std::string_view name) {
  if (recatContainsAny(group, kRecatMovieWords) || recatYearInParens(name)) return true;
  // A quality mark needs a year beside it: "news 4k" stays out, "dune 2021 4k" is a movie.
  const bool quality = name.find("1080p") != std::string_view::npos || name.find("720p") != std::string_view::npos ||
                       name.find("4k") != std::string_view::npos || name.find("2160p") != std::string_view::npos;
  return quality && recatYearAnywhere(name);
}

PlaylistData recategorizeAndSortPlaylist(PlaylistData data) {
  PlaylistData out;
  out.name = data.name;
  out.categories = data.categories;
  // Metadata that is no object is replaced by an empty one, so that the key below can be set.
  out.metadata = data.metadata.is_object() ? data.metadata : platform::OJson::object();
  out.metadata["recategorized"] = true;
  const bool xtream = platform::jsonText(data.metadata, "source").toLower() == u"xtream";

  RecatScratch scratch;
  ChannelList* const lists[] = {&data.liveTv, &data.movies, &data.series, &data.radios};
  ChannelList* const targets[] = {&out.liveTv, &out.movies, &out.series, &out.radios};
  constexpr std::string_view types[] = {"live", "movie", "series", "radio"};
  // Most items stay in the list they came from.
  for (int k = 0; k < 4; ++k) targets[k]->reserve(lists[k]->size());
  if (xtream) {
    for (int k = 0; k < 4; ++k) {
      // Moving the list into the loop's scope drops its references to the old items after each
      // list instead of at the end of the whole pass.
      const ChannelList in = std::move(*lists[k]);
      for (const Channel& c : in) targets[k]->append(recatWithType(c, types[k], false, scratch));
    }
  } else {
    for (ChannelList* list : lists) {
      const ChannelList in = std::move(*list);
      for (const Channel& c : in) {
        const int k = int(recatKindOf(c, scratch));
        targets[k]->append(recatWithType(c, types[k], true, scratch));
      }
    }
  }
  // The two sorts share nothing: series sorts on a thread of its own while movies sort here.
  std::exception_ptr seriesFailure;
  std::thread series;
  if (out.series.size() > 10'000 && out.movies.size() > 10'000) {
    try {
      series = std::thread([&out, &seriesFailure] {
        try {
          sortChannelsDisplayNameAz(out.series);
        } catch (...) {
          // An exception leaving a thread's function would end the process, so it is kept and
          // thrown again after the join.
          seriesFailure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // no thread to be had: both sort here
    }
  }
  // If the movie sort throws, this joins before the thread object is destroyed, which would
  // otherwise terminate the process, and before out, which the thread still uses, goes away.
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{series};
  sortChannelsDisplayNameAz(out.movies);
  if (series.joinable()) {
    series.join();
    if (seriesFailure) std::rethrow_exception(seriesFailure);
  } else {
    sortChannelsDisplayNameAz(out.series);
  }
  return out;
}

}  // namespace ombrix
