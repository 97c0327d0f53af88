/*
 * Builds a fixed set of channels, films and series in memory and renders it as text: two M3U
 * playlists and an XMLTV guide. The constructor adds the hand-written entries, then generate()
 * appends the bulk ones, with no randomness, so ids and names are the same on every run. The const
 * methods only read those lists. Links join an item's id to the configured base address and login,
 * and tvgId ties a playlist channel to its guide entries.
 */
#include "demo_catalog.h"

#include "demo_util.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

namespace demo {

using nlohmann::ordered_json;

Catalog::Catalog(Config config) : _config(std::move(config)) {
  liveCategories = {{"1", "News"}, {"2", "Sports"}, {"3", "Kids"}, {"4", "AR | Arabic"}, {"5", "Radio"}};
  vodCategories = {{"11", "Action"}, {"12", "Comedy"}, {"13", "Documentary"}};
  seriesCategories = {{"21", "Drama"}, {"22", "Animation"}};

  const char* liveNames[] = {"Demo News HD", "World Report", "Business Today", "Sport One HD",
                             "Goal TV", "Racing Live", "Cartoon Corner", "Tiny Tales",
                             "الجزيرة التجريبية", "قناة الأخبار"};
  const char* liveCats[] = {"1", "1", "1", "2", "2", "2", "3", "3", "4", "4"};
  for (int i = 0; i < 10; ++i) {
    Item it;
    it.id = 101 + i;
    it.name = liveNames[i];
    it.categoryId = liveCats[i];
    it.tvgId = "demo" + std::to_string(i + 1) + ".tv";
    // Indexes 0, 3, 6 and 9 keep an archive, so ids 101, 104, 107 and 110 have three days and the
    // others none.
    it.archiveDays = (i % 3 == 0) ? 3 : 0;
    live.push_back(it);
  }
  // Radio entries get no tvgId, so xmltv() skips them though m3u() lists them.
  for (int i = 0; i < 2; ++i) {
    Item it;
    it.id = 201 + i;
    it.name = i == 0 ? "Demo FM" : "Jazz Radio";
    it.categoryId = "5";
    it.radio = true;
    live.push_back(it);
  }
  const char* movieNames[] = {"The Long Road (2019)", "Steel Harbor", "Laugh Track (2021)",
                              "Neighbours Next Door", "Deep Blue Planet", "Mountains of Time",
                              "Night Shift 2", "City Lights"};
  const char* movieCats[] = {"11", "11", "12", "12", "13", "13", "11", "12"};
  for (int i = 0; i < 8; ++i) {
    Item it;
    it.id = 301 + i;
    it.name = movieNames[i];
    it.categoryId = movieCats[i];
    it.year = 2015 + i;
    movies.push_back(it);
  }
  const char* seriesNames[] = {"Harbor Town", "The Analysts", "Sky Riders"};
  const char* seriesCats[] = {"21", "21", "22"};
  for (int i = 0; i < 3; ++i) {
    Item it;
    it.id = 401 + i;
    it.name = seriesNames[i];
    it.categoryId = seriesCats[i];
    it.year = 2018 + i;
    series.push_back(it);
  }
  // Must run once, after the lists above: it appends, so a second call would duplicate every
  // generated id.
  generate();
}

// A few hundred generated items per section beside the hand-made ones above, spread over more
// categories, so that browsing, sorting, searching and the per-category fallback have material.
void Catalog::generate() {
  const char* liveGroups[] = {"Entertainment", "Music", "Documentary", "FR | France", "DE | Germany",
                              "UK | Britain", "ES | Spain", "Kids Extra"};
  // Ids continue after the hand-made "1" to "5", giving "6" to "13". Category ids are unique only
  // within a section: "11" is "UK | Britain" here but "Action" among the films.
  for (int g = 0; g < 8; ++g) liveCategories.push_back({std::to_string(6 + g), liveGroups[g]});
  const char* liveWords[] = {"Star", "Nova", "Prime", "Metro", "Atlas", "Pulse", "Vista", "Orbit", "Delta", "Echo",
                             "Lumen", "Quest"};
  for (int i = 0; i < 288; ++i) {
    Item it;
    it.id = 1001 + i;
    it.categoryId = std::to_string(6 + i % 8);
    // Word and number together identify i, so no two names match. For i = 13 this gives "Nova UK |
    // Britain 2" in category "11".
    it.name = std::string(liveWords[i % 12]) + " " + liveGroups[i % 8] + " " + std::to_string(i / 12 + 1);
    if (i % 24 == 0) it.name = (i % 48 == 0 ? "HD : " : "FHD - ") + it.name;  // quality tags the client strips
    // Guide and archive follow different cycles, so all combinations occur: 1001 has both, 1005
    // only a guide id, 1006 only an archive.
    if (i % 4 == 0) it.tvgId = "gen" + std::to_string(it.id) + ".tv";
    it.archiveDays = i % 5 == 0 ? 7 : 0;
    live.push_back(it);
  }
  // Separator rows, as many panels send them between groups; the client drops them.
  for (int g = 0; g < 2; ++g) {
    Item sep;
    sep.id = 1901 + g;
    sep.categoryId = std::to_string(6 + g);
    sep.name = "##### " + std::string(liveGroups[g]) + " #####";
    live.push_back(sep);
  }

  const char* vodGroups[] = {"Thriller", "Drama", "Family", "Sci-Fi", "Horror", "Romance", "AR | Arabic Movies"};
  for (int g = 0; g < 7; ++g) vodCategories.push_back({std::to_string(14 + g), vodGroups[g]});
  const char* adjectives[] = {"Silent", "Broken", "Golden", "Last", "Hidden", "Crimson", "Eternal", "Wild", "Lost",
                              "Iron"};
  const char* nouns[] = {"River", "Empire", "Horizon", "Signal", "Garden", "Voyage", "Storm", "Legacy", "Echo",
                         "Frontier"};
  const char* arabicTitles[] = {"رحلة الصحراء", "ليالي القاهرة", "البحر الأزرق", "حكاية مدينة"};
  for (int i = 0; i < 392; ++i) {
    Item it;
    it.id = 5001 + i;
    it.categoryId = std::to_string(14 + i % 7);
    it.year = 1990 + i % 34;
    // Every seventh film falls in category "20", the Arabic group, and takes an Arabic title
    // without a year. The four titles each come up once in 28 films, so i / 28 + 1 keeps the names
    // distinct.
    if (i % 7 == 6) {
      it.name = std::string(arabicTitles[i % 4]) + " " + std::to_string(i / 28 + 1);
    } else {
      it.name = std::string(adjectives[i % 10]) + " " + nouns[(i / 10) % 10];
      // Ten adjectives and ten nouns give 100 pairs, so a number is needed from i = 100 on: that
      // film is "Silent River 2 (2022)".
      if (i >= 100) it.name += " " + std::to_string(i / 100 + 1);
      it.name += " (" + std::to_string(it.year) + ")";
    }
    // Added last so that the tag leads the finished name, as in "4K - Last River (1993)" for i =
    // 3.
    if (i % 50 == 3) it.name = "4K - " + it.name;
    movies.push_back(it);
  }

  const char* seriesGroups[] = {"Crime", "Comedy Series", "Reality", "Anime", "History", "Teen"};
  for (int g = 0; g < 6; ++g) seriesCategories.push_back({std::to_string(23 + g), seriesGroups[g]});
  const char* seriesWords[] = {"Chronicles", "Files", "Diaries", "Legends", "Secrets", "Tales"};
  for (int i = 0; i < 297; ++i) {
    Item it;
    it.id = 8001 + i;
    it.categoryId = std::to_string(23 + i % 6);
    it.year = 2000 + i % 24;
    it.name = std::string("The ") + nouns[i % 10] + " " + seriesWords[(i / 10) % 6];
    // Ten nouns and six words repeat after 60 titles; i = 60 becomes "The River Chronicles 2".
    if (i >= 60) it.name += " " + std::to_string(i / 60 + 1);
    series.push_back(it);
  }
}

// Both values must come from the same account; a user from one with the password of the other is
// refused.
bool Catalog::credentialsOk(const std::string& user, const std::string& pass) const {
  return (user == _config.user && pass == _config.pass) || (user == kHostileUser && pass == kHostilePass);
}

std::string Catalog::movieExtension(int id) {
  // Even ids count only among the hand-made films (302, 304, 306, 308); elsewhere an id ending in
  // 9 is HLS, such as 5009.
  const bool hls = (id >= 301 && id <= 308 && id % 2 == 0) || id % 10 == 9;
  return hls ? "m3u8" : "mp4";
}

// Any kind other than "live" gets the MP4 file. The path is only put together here, without
// checking that the file exists.
std::string Catalog::mediaFor(const std::string& kind) const {
  const std::string name = kind == "live" ? "test_media.ts" : "test_media.mp4";
  return _config.mediaDir + "/" + name;
}

// Lists live entries and films, but no series. Names go into quoted attributes unescaped, so a
// catalogue name must not hold a double quote or a line break.
std::string Catalog::m3u() const {
  std::ostringstream out;
  out << "#EXTM3U url-tvg=\"" << _config.base << "/epg.xml.gz\"\n";
  // The caller passes its own section's list because the same id can name different categories in
  // two sections.
  auto catName = [](const std::vector<Category>& cats, const std::string& id) {
    for (const auto& c : cats)
      if (c.id == id) return c.name;
    return std::string("Uncategorized");
  };
  // Numbers follow list order, radio and separator rows included: 101 is channel 1, 201 is 11 and
  // 1001 is 13.
  int chno = 1;
  for (const auto& it : live) {
    out << "#EXTINF:-1 tvg-id=\"" << it.tvgId << "\" tvg-name=\"" << it.name << "\" tvg-chno=\""
        << chno++ << "\" tvg-logo=\"" << _config.base << "/logo/" << it.id << ".png\" group-title=\""
        << catName(liveCategories, it.categoryId) << "\"," << it.name << "\n";
    out << _config.base << "/live/" << _config.user << "/" << _config.pass << "/" << it.id << ".ts\n";
  }
  for (const auto& it : movies) {
    // The prefix keeps film groups apart from live ones of the same name, such as "Documentary".
    out << "#EXTINF:-1 tvg-name=\"" << it.name << "\" group-title=\"VOD | "
        << catName(vodCategories, it.categoryId) << "\"," << it.name << "\n";
    out << _config.base << "/movie/" << _config.user << "/" << _config.pass << "/" << it.id << "."
        << movieExtension(it.id) << "\n";
  }
  return out.str();
}

// Film 302 is linked as 5302, but its extension is still worked out from 302, so it stays "m3u8";
// the rule applied to 5302 would give "mp4".
std::string Catalog::m3uSecondLine() const {
  std::ostringstream out;
  out << "#EXTM3U\n";
  for (const auto& it : movies) {
    // "Title (year)" becomes "Title Stories (year)".
    std::string name = it.name;
    // Searching from the end splits at the last bracket. A title without one, such as "Steel
    // Harbor", just gets the word appended.
    const auto paren = name.rfind(" (");
    name = paren == std::string::npos ? name + " Stories" : name.substr(0, paren) + " Stories" + name.substr(paren);
    out << "#EXTINF:-1 tvg-name=\"" << name << "\" group-title=\"VOD | Collections\"," << name << "\n";
    // Its own numbering: nothing ties its streams to the first line's.
    out << _config.base << "/movie/" << kSecondLineUser << "/" << kSecondLinePass << "/" << (it.id + 5000) << "."
        << movieExtension(it.id) << "\n";
  }
  return out.str();
}

std::string Catalog::xmltv(long long now) const {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"demo\">\n";
  for (const auto& it : live) {
    // The programme loop below makes the same test, so each programme refers to a channel declared
    // here.
    if (it.tvgId.empty()) continue;
    out << "  <channel id=\"" << it.tvgId << "\"><display-name>" << xmlEscape(it.name)
        << "</display-name></channel>\n";
  }
  // Rounds down to the hour, then goes back a day. For now = 1700003000 the hour is 1700002800 and
  // the guide starts at 1699916400; its 72 one-hour slots reach 48 hours past the current hour's
  // start.
  const long long start = (now / 3600 - 24) * 3600;
  for (const auto& it : live) {
    if (it.tvgId.empty()) continue;
    for (int h = 0; h < 72; ++h) {
      // The hour in the title counts slots, not clock time: the current hour is h = 24 and reads
      // "at 0:00".
      const long long s = start + h * 3600LL;
      out << "  <programme start=\"" << xmltvTime(s) << "\" stop=\"" << xmltvTime(s + 3600)
          << "\" channel=\"" << it.tvgId << "\"><title>" << xmlEscape(it.name) << " at "
          << (h % 24) << ":00</title><desc>Demo programme number " << h
          << " &amp; more.</desc></programme>\n";
    }
  }
  out << "</tv>\n";
  return out.str();
}

}  // namespace demo
