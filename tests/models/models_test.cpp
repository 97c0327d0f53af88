/*
 * Checks how the channel, playlist and account models turn JSON into objects and back. Most tests
 * parse a raw string literal with js, pass it to one of the models' reading functions, and compare
 * the resulting fields or the refusal. The snapshot and account tests go further: they write the
 * object with toCacheJson and feed that to the cache reader, so writer and reader are held to the
 * same form. Edited copies of the cache JSON then stand for older or damaged data.
 */
#include "support/playlist_builders.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>

#include "models/auth_status.h"
#include "models/channel.h"
#include "models/playlist_data.h"
#include "models/playlist_entry.h"
#include "platform/secrets.h"

using namespace ombrix;
using platform::OJson;

namespace {

using test::xtreamEntry;

OJson js(const char* text) { return OJson::parse(text); }

// The fallback is passed on as the sort order to use when the JSON has no readable one: with 4, a
// sort_order of "x" gives 4, but 2.9 still gives 2.
std::optional<PlaylistEntry> entry(const char* text, int fallback = 0) {
  return PlaylistEntry::tryParse(js(text), fallback);
}

// Keeps the snapshot's own order, so comparing the result with a list checks sorting as well as
// content.
QStringList ids(const PlaylistsSnapshot& s) {
  QStringList out;
  for (const auto& e : s.playlists) out << e.id;
  return out;
}


}  // namespace

TEST(Channel, IdentityAndHistoryRows) {
  ChannelFields f;
  f.id = "7";
  f.name = "| News |";
  f.streamUrl = "http://h/live/u/p/7.ts";
  // Built from the same fields, a and b still compare unequal, while a copy equals its source.
  // Equality therefore follows the constructed object and its copies, not the field values.
  const Channel a(f), b(f);
  const Channel aCopy = a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, aCopy);
  // Equal channels must hash alike, or a copy could not be found again in a QHash or QSet.
  EXPECT_EQ(qHash(a), qHash(aCopy));
  // The bars and spaces around the name are removed for display only; the history row below still
  // carries the raw "| News |".
  EXPECT_EQ(a.displayName(), "News");

  const OJson row = a.toHistoryRow();
  // The whole text is compared, so key order counts too. Absent logo and group are written as null
  // rather than left out, and there is no key for catch-up days, which is why they read back as 0.
  EXPECT_EQ(row.dump(),
            R"({"id":"7","name":"| News |","streamUrl":"http://h/live/u/p/7.ts","logoUrl":null,"groupTitle":null,"type":"live"})");
  const auto back = Channel::fromHistoryRow(row);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channel.logoUrl(), std::nullopt);
  EXPECT_EQ(back->channel.groupTitle(), std::nullopt);
  EXPECT_EQ(back->channel.catchupDays(), 0);
  // Reading a row constructs a new channel, so it differs from a even though its stored fields
  // match. Code that looks for the original has to compare ids or other fields instead.
  EXPECT_NE(back->channel, a);

  // The optional argument travels inside the row and comes back as idn, beside the channel rather
  // than in it.
  const OJson withIdn = a.toHistoryRow(js(R"({"v":1})"));
  EXPECT_EQ(Channel::fromHistoryRow(withIdn)->idn, js(R"({"v":1})"));
}

TEST(Channel, HistoryRowReading) {
  // Two of the five rows survive. A field of the wrong type (name 5, logoUrl 7) discards its row,
  // as does an item that is not an object, while a missing field just takes its default: the row
  // with only a type reads with an empty id and name.
  const OJson rows = js(R"([
    {"id":"1","name":"A","streamUrl":"u"},
    {"name":5,"id":"2"},
    {"type":"movie"},
    "not a row",
    {"id":"4","logoUrl":7}
  ])");
  const auto read = Channel::readHistoryRows(rows);
  ASSERT_EQ(read.size(), 2);
  EXPECT_EQ(read[0].channel.type(), "live");
  EXPECT_EQ(read[1].channel.id(), "");
  EXPECT_EQ(read[1].channel.name(), "");
  EXPECT_EQ(read[1].channel.type(), "movie");
  // Anything but an array at the top gives an empty list, not an error.
  EXPECT_TRUE(Channel::readHistoryRows(js("{}")).isEmpty());
}

TEST(PlaylistData, LiveOnlyKeepsRadios) {
  PlaylistData d;
  d.name = "Xtream";
  d.liveTv = {Channel(ChannelFields{.id = "1"})};
  d.movies = {Channel(ChannelFields{.id = "2"}), Channel(ChannelFields{.id = "3"})};
  d.series = {Channel(ChannelFields{.id = "4"})};
  d.radios = {Channel(ChannelFields{.id = "5"})};
  d.categories.append("News", d.liveTv[0]);
  const PlaylistData live = d.liveOnly();
  // The playlist's own name is not carried over: "Xtream" becomes "Playlist".
  EXPECT_EQ(live.name, "Playlist");
  EXPECT_EQ(live.liveCount(), 1);
  EXPECT_EQ(live.movieCount(), 0);
  EXPECT_EQ(live.seriesCount(), 0);
  EXPECT_EQ(live.radioCount(), 1);
  // Since separately built channels are unequal, this passes only if liveOnly copies the channel
  // instead of rebuilding it from its fields.
  EXPECT_EQ(live.liveTv[0], d.liveTv[0]);
}

TEST(PlaylistEntry, Parsing) {
  // For rows with ok set to false, id and type are fillers; the loop skips them once the refusal
  // is confirmed.
  struct Case {
    const char* json;
    bool ok;
    const char* id;
    PlaylistType type;
  };
  // An integer id becomes text, but 4.2 or a blank id refuses the entry. An xtream block with a
  // blank password is refused on its own, yet with a usable url beside it the entry falls back to
  // m3u. With type m3u, both an ftp link and one without a scheme are refused. The type is matched
  // after trimming and without regard to case, so "XTREAM " counts.
  const Case cases[] = {
      {R"({"id":42,"url":"http://a.com/list.m3u"})", true, "42", PlaylistType::m3u},
      {R"({"id":4.2,"url":"http://a.com/list.m3u"})", false, "", PlaylistType::m3u},
      {R"({"id":" ","url":"http://a.com/list.m3u"})", false, "", PlaylistType::m3u},
      {R"({"id":"x","xtream":{"url":"http://s","username":"u","password":"p"}})", true, "x", PlaylistType::xtream},
      {R"({"id":"x","xtream":{"url":"http://s","username":"u","password":" "}})", false, "", PlaylistType::m3u},
      {R"({"id":"x","url":"http://a.com/x","xtream":{"url":"http://s","username":"u","password":""}})", true, "x",
       PlaylistType::m3u},
      {R"({"id":"x","type":"m3u","url":"ftp://a.com/x"})", false, "", PlaylistType::m3u},
      {R"({"id":"x","type":"m3u","url":"a.com/x"})", false, "", PlaylistType::m3u},
      {R"({"id":"x","type":"XTREAM ","url":"http://s","xtream_username":"u","xtream_password":"p"})", true, "x",
       PlaylistType::xtream},
      {R"([1,2])", false, "", PlaylistType::m3u},
  };
  for (const auto& c : cases) {
    const auto e = entry(c.json);
    // Must stay an ASSERT: it ends the test before an empty optional could be dereferenced below.
    ASSERT_EQ(e.has_value(), c.ok) << c.json;
    if (!e) continue;
    EXPECT_EQ(e->id, c.id);
    EXPECT_EQ(e->type, c.type) << c.json;
  }
  // Nested and flat login fields are merged one by one. The nested username is blank, so the flat
  // one is used with its spaces kept, while the nested url and password stay. The address lands in
  // both url and xtreamUrl, with its trailing slash.
  const auto flat = entry(R"({"id":"x","xtream":{"url":"http://s/","username":" ","password":"p w"},"xtream_username":" me "})");
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->username, QStringLiteral(" me "));
  EXPECT_EQ(flat->password, QStringLiteral("p w"));
  EXPECT_EQ(flat->url, "http://s/");
  EXPECT_EQ(flat->xtreamUrl, QStringLiteral("http://s/"));
  // The text form carries the id and type but neither username nor password, so printing an entry
  // does not reveal the login.
  EXPECT_EQ(flat->toString(), "PlaylistEntry(x,xtream)");

  // Loosely typed values are accepted: "TRUE " as a flag, "7" as a number, and the number 5 as
  // text.
  const auto flags = entry(R"({"id":"f","url":"http://a.com","is_default":"TRUE ","sort_order":"7","updated_at":5})");
  EXPECT_TRUE(flags->isDefault);
  EXPECT_EQ(flags->sortOrder, 7);
  EXPECT_EQ(flags->updatedAt, QStringLiteral("5"));
  // Fractions are cut, not rounded: 2.9 gives 2. Text that is no number gives the fallback, 4.
  EXPECT_EQ(entry(R"({"id":"f","url":"http://a.com","sort_order":2.9})", 4)->sortOrder, 2);
  EXPECT_EQ(entry(R"({"id":"f","url":"http://a.com","sort_order":"x"})", 4)->sortOrder, 4);
}

TEST(PlaylistEntry, NameClippedToFortyCodePoints) {
  // The emoji is one code point but two UTF-16 units in a QString. With 44 letters the name has 45
  // code points; the limit of 40 keeps the emoji and 39 letters, which is 41 units. Counting units
  // instead would keep only 38 letters.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  QString name = emoji;
  for (int i = 0; i < 44; ++i) name += u'a';
  OJson j = js(R"({"id":"n","url":"http://a.com"})");
  j["name"] = name.toStdString();
  const auto e = PlaylistEntry::tryParse(j);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, emoji + QString(39, u'a'));
}

TEST(PlaylistsSnapshot, BuildRules) {
  // Duplicate id: the first in input order wins even when the second sorts earlier.
  const auto dup = PlaylistsSnapshot::tryFromManageJson(js(R"({"playlists":[
      {"id":"a","url":"http://one.com","sort_order":5},
      {"id":"a","url":"http://two.com","sort_order":1}]})"), false);
  ASSERT_TRUE(dup);
  ASSERT_EQ(dup->playlists.size(), 1);
  EXPECT_EQ(dup->playlists[0].url, "http://one.com");

  // Sorting is stable: oneA and oneB share 1 and keep their input order, ahead of five. With no
  // default given, the first entry after sorting becomes the default. The second argument ends up
  // in locked.
  const auto sorted = PlaylistsSnapshot::tryFromManageJson(js(R"({"playlists":[
      {"id":"five","url":"http://a.com","sort_order":5},
      {"id":"oneA","url":"http://a.com","sort_order":1},
      {"id":"oneB","url":"http://a.com","sort_order":1}]})"), true);
  EXPECT_EQ(ids(*sorted), (QStringList{"oneA", "oneB", "five"}));
  EXPECT_EQ(sorted->defaultPlaylistId, QStringLiteral("oneA"));
  EXPECT_TRUE(sorted->locked);

  // max holds raw JSON text, so a case can supply the number 0 as well as the string "3".
  struct MaxCase {
    const char* max;
    int expected;
  };
  // Both 0 and 150 are outside the accepted range and give 10, while the string "3" is read as 3.
  for (const MaxCase c : {MaxCase{"0", 10}, MaxCase{"150", 10}, MaxCase{"\"3\"", 3}}) {
    OJson j = js(R"({"playlists":[]})");
    // Sort orders run from 20 down to 9, so the last entry added, "11", sorts first.
    for (int i = 0; i < 12; ++i)
      j["playlists"].push_back(OJson{{"id", std::to_string(i)}, {"url", "http://a.com"}, {"sort_order", 20 - i}});
    j["max"] = OJson::parse(c.max);
    const auto s = PlaylistsSnapshot::tryFromManageJson(j, false);
    EXPECT_EQ(s->max, c.expected);
    ASSERT_EQ(s->playlists.size(), c.expected);
    // Shows that sorting comes before the cut to max. Cutting first at 3 would keep "0", "1" and
    // "2" and put "2" in front.
    EXPECT_EQ(s->playlists[0].id, "11");
  }

  // The named default is itself dropped because of its ftp link, so the default moves to the first
  // remaining entry in sort order: c with 1, ahead of b with 2. The isDefault flags are rewritten
  // to agree.
  const auto dropped = PlaylistsSnapshot::tryFromManageJson(js(R"({"default_playlist_id":"gone","playlists":[
      {"id":"gone","url":"ftp://x"},{"id":"b","url":"http://b.com","sort_order":2},{"id":"c","url":"http://c.com","sort_order":1}]})"), false);
  EXPECT_EQ(dropped->defaultPlaylistId, QStringLiteral("c"));
  EXPECT_TRUE(dropped->playlists[0].isDefault);
  EXPECT_FALSE(dropped->playlists[1].isDefault);

  // Two entries claim to be the default. The first after sorting wins, b with 1, and a loses its
  // flag, so a single default is left.
  const auto twoDefaults = PlaylistsSnapshot::tryFromManageJson(js(R"({"playlists":[
      {"id":"a","url":"http://a.com","is_default":1,"sort_order":2},{"id":"b","url":"http://b.com","is_default":true,"sort_order":1}]})"), false);
  EXPECT_EQ(twoDefaults->defaultPlaylistId, QStringLiteral("b"));
  EXPECT_FALSE(twoDefaults->playlists[1].isDefault);

  // A named default is trimmed before it is matched, and it beats the first-in-list rule that
  // would have picked a.
  const auto named = PlaylistsSnapshot::tryFromManageJson(js(R"({"default_playlist_id":" b ","playlists":[
      {"id":"a","url":"http://a.com"},{"id":"b","url":"http://b.com"}]})"), false);
  EXPECT_EQ(named->defaultPlaylistId, QStringLiteral("b"));

  // A list whose items are all unusable is refused, while a truly empty list is a valid snapshot
  // without a default. This keeps a broken reply apart from an account that has no playlists.
  EXPECT_FALSE(PlaylistsSnapshot::tryFromManageJson(js(R"({"playlists":[{"id":""},3]})"), false));
  const auto empty = PlaylistsSnapshot::tryFromManageJson(js(R"({"playlists":[]})"), false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->playlists.isEmpty());
  EXPECT_EQ(empty->defaultPlaylistId, std::nullopt);
  EXPECT_FALSE(PlaylistsSnapshot::tryFromManageJson(js(R"({"playlists":{}})"), false));
  EXPECT_FALSE(PlaylistsSnapshot::tryFromAuthJson(js(R"([1])")));

  // Here the lock comes from the reply itself, loosely read from "1", not from an argument as in
  // tryFromManageJson.
  const auto auth = PlaylistsSnapshot::tryFromAuthJson(js(R"({"is_locked":"1","playlists":[{"id":"a","url":"http://a.com"}]})"));
  EXPECT_TRUE(auth->locked);
  EXPECT_EQ(auth->toString(), "PlaylistsSnapshot(1)");
}

TEST(PlaylistEntry, NormUrlIdentityAndHost) {
  // Scheme and host are lowercased but the path keeps its case. Port 80 goes as the http default
  // while 8443 stays, and login, fragment and a trailing slash are removed, even when the slash
  // ends the query. Text that is no URL is only trimmed and lowercased.
  const std::pair<QString, QString> urls[] = {
      {"HTTP://Example.COM:80/Path/", "http://example.com/Path"},
      {"https://h.com:8443/x", "https://h.com:8443/x"},
      {"http://h.com/p?q=1/", "http://h.com/p?q=1"},
      {"http://user:pw@h.com/p#frag", "http://h.com/p"},
      {"  Not A URL  ", "not a url"},
  };
  for (const auto& [in, out] : urls) EXPECT_EQ(playlist_json::normUrl(in), out) << in.toStdString();

  PlaylistEntry e = xtreamEntry("a", "", "http://s.com", "user", "pass");
  // The key is 12 lowercase hex digits and depends on server, username and password. Renaming,
  // reordering or a new id must leave it unchanged, so it can recognise the same account under
  // another entry.
  const QString key = e.identityKey();
  EXPECT_EQ(key.size(), 12);
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}$").match(key).hasMatch());
  PlaylistEntry renamed = e;
  renamed.name = "Other";
  renamed.sortOrder = 9;
  renamed.id = "b";
  EXPECT_EQ(renamed.identityKey(), key);
  // std::function gives the three lambdas one common type, which the initializer list needs. The
  // first sets both address fields at once: emplace returns a reference to the new xtreamUrl,
  // which is then assigned to url.
  for (auto change : {std::function<void(PlaylistEntry&)>([](PlaylistEntry& p) { p.url = p.xtreamUrl.emplace("http://t.com"); }),
                      std::function<void(PlaylistEntry&)>([](PlaylistEntry& p) { p.username = "user2"; }),
                      std::function<void(PlaylistEntry&)>([](PlaylistEntry& p) { p.password = "pass2"; })}) {
    // Starts again from e each time, so every change is tested alone.
    PlaylistEntry changed = e;
    change(changed);
    EXPECT_NE(changed.identityKey(), key);
  }
  // Non-Latin credentials whose UTF-16 units share their low bytes must still differ.
  EXPECT_NE(xtreamEntry("a", "", "http://s.com", QString::fromUtf8("\u04301"), "p").identityKey(),
            xtreamEntry("a", "", "http://s.com", "01", "p").identityKey());

  // The label is the lowercased host without its port. It is found even when the link has no
  // scheme, and an empty link gives an empty label.
  PlaylistEntry m3u;
  m3u.id = "m";
  m3u.url = "list.example.com/get.php?x=1";
  EXPECT_EQ(m3u.hostLabel(), "list.example.com");
  m3u.url = "http://Host.com:8080/x";
  EXPECT_EQ(m3u.hostLabel(), "host.com");
  m3u.url = "";
  EXPECT_EQ(m3u.hostLabel(), "");
}

// The backend's sort numbers are 64-bit: 5e9 comes after 3e9, and numbers past the 64-bit range
// saturate at its ends instead of wrapping round or falling back to the list position.
TEST(PlaylistsSnapshot, SortOrderIsComparedInSixtyFourBits) {
  // The values come as an unsigned integer above the signed range, as floating point (5e9, -1e30),
  // as plain integers and as text. Cut to 32 bits, 5e9 would turn into 705032704 and sort ahead of
  // values it should follow.
  const auto snap = PlaylistsSnapshot::tryFromAuthJson(js(R"({"playlists":[
      {"id":"huge","url":"http://a.com/1","sort_order":18446744073709551615},
      {"id":"five","url":"http://a.com/2","sort_order":5e9},
      {"id":"three","url":"http://a.com/3","sort_order":3000000000},
      {"id":"neg","url":"http://a.com/4","sort_order":-1e30},
      {"id":"one","url":"http://a.com/5","sort_order":"1"},
      {"id":"max","url":"http://a.com/6","sort_order":9223372036854775807}]})"));
  ASSERT_TRUE(snap);
  QStringList order;
  for (const PlaylistEntry& e : snap->playlists) order << e.id;
  // "huge" and "max" tie at the top of the range and keep their list order.
  EXPECT_EQ(order, QStringList({"neg", "one", "three", "five", "huge", "max"}));
  EXPECT_EQ(snap->playlists[2].sortOrder, 3000000000LL);
  EXPECT_EQ(snap->playlists[0].sortOrder, std::numeric_limits<qint64>::min());
  EXPECT_EQ(snap->playlists[4].sortOrder, std::numeric_limits<qint64>::max());
  // The cache form keeps the whole number.
  const auto back = PlaylistsSnapshot::tryFromCacheJson(snap->toCacheJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->playlists, snap->playlists);
  // Index 3 is "five", which arrived as the floating 5e9 and is written as the integer 5000000000.
  EXPECT_EQ(back->playlists[3].toJson()["sort_order"].get<qint64>(), 5000000000LL);
}

TEST(PlaylistsSnapshot, CacheFormProtectsPasswords) {
  const auto snap = PlaylistsSnapshot::tryFromAuthJson(js(R"({"max":5,"default_playlist_name":"Mine","playlists":[
      {"id":"x","name":"X","xtream":{"url":"http://s.com","username":"u","password":"secret"},"updated_at":"2024"},
      {"id":"m","url":"http://a.com/l.m3u","sort_order":3}]})"));
  ASSERT_TRUE(snap);
  // copyWith sets the fetch time, checked below after the round trip.
  const OJson cache = snap->copyWith(1234).toCacheJson();
  const std::string text = cache.dump();
  // Searching the whole dump catches the password wherever it might be written, not just in its
  // own field.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_TRUE(platform::Secrets::isProtectedText(QString::fromStdString(cache["playlists"][0]["xtream"]["password"])));
  std::vector<std::string> keys;
  for (auto it = cache.begin(); it != cache.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"playlists", "default_playlist_id", "default_playlist_name", "max", "locked",
                                            "fetched_at_ms"}));

  const auto back = PlaylistsSnapshot::tryFromCacheJson(cache);
  ASSERT_TRUE(back);
  // Entries compare equal after the round trip, so the sealed password was opened again on
  // reading.
  EXPECT_EQ(back->playlists, snap->playlists);
  EXPECT_EQ(back->fetchedAtMs, 1234);
  EXPECT_EQ(back->max, 5);
  EXPECT_EQ(back->defaultPlaylistName, QStringLiteral("Mine"));

  // Legacy clear-text copy, fetched time as text.
  OJson legacy = snap->toCacheJson();
  legacy["playlists"][0]["xtream"]["password"] = "secret";
  // A time given as text is parsed, "123" to 123. Unreadable text such as "soon" gives 0 and does
  // not refuse the copy, and the unknown extra key is ignored.
  legacy["fetched_at_ms"] = "123";
  legacy["extra"] = true;
  const auto fromLegacy = PlaylistsSnapshot::tryFromCacheJson(legacy);
  ASSERT_TRUE(fromLegacy);
  EXPECT_EQ(fromLegacy->playlists[0].password, QStringLiteral("secret"));
  EXPECT_EQ(fromLegacy->fetchedAtMs, 123);
  legacy["fetched_at_ms"] = "soon";
  EXPECT_EQ(PlaylistsSnapshot::tryFromCacheJson(legacy)->fetchedAtMs, 0);

  // A sealed password that cannot be opened makes the copy unusable.
  OJson tampered = snap->toCacheJson();
  tampered["playlists"][0]["xtream"]["password"] = "enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // The whole snapshot is refused, although the second entry has no password to open.
  EXPECT_FALSE(PlaylistsSnapshot::tryFromCacheJson(tampered));
}

TEST(AuthStatus, ReadingReplies) {
  // The login nested under playlist wins over the flat xtream_url, and the sync group id is
  // trimmed.
  const auto nested = AuthStatus::fromJson(js(R"({"status":"active",
      "playlist":{"type":"xtream","xtream":{"url":"http://n","username":"nu","password":"np"}},
      "xtream_url":"http://flat","reseller_id":"r1","sync_group_id":"  g1 ",
      "playlists":[{"id":"a","url":"http://a.com"}]})"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->xtreamUrl, QStringLiteral("http://n"));
  EXPECT_EQ(nested->xtreamPassword, QStringLiteral("np"));
  EXPECT_EQ(nested->resellerId, QStringLiteral("r1"));
  EXPECT_EQ(nested->syncGroupId, QStringLiteral("g1"));
  EXPECT_TRUE(nested->isXtream());
  EXPECT_TRUE(nested->hasPlaylist());
  ASSERT_TRUE(nested->playlists);
  EXPECT_EQ(nested->playlists->playlists.size(), 1);

  // When both spellings are present the snake_case key wins; the camelCase one is used when it
  // stands alone, as with resellerId.
  const auto both = AuthStatus::fromJson(js(R"({"playlist_url":"http://snake","playlistUrl":"http://camel","resellerId":"c"})"));
  EXPECT_EQ(both->playlistUrl, QStringLiteral("http://snake"));
  EXPECT_EQ(both->resellerId, QStringLiteral("c"));
  // A reply without a status is still not unknown, whereas a cache copy without one is, as the
  // next test shows.
  EXPECT_FALSE(both->isUnknown());

  struct LockCase {
    const char* json;
    bool locked;
  };
  // locked decides whenever it is present and not null, so 0 beats a true is_locked. With null the
  // second key is read, and an array such as [1] counts as false.
  for (const auto& c : {LockCase{R"({"locked":"TRUE "})", true}, LockCase{R"({"locked":0,"is_locked":true})", false},
                        LockCase{R"({"is_locked":1})", true}, LockCase{R"({"locked":null,"is_locked":"1"})", true},
                        LockCase{R"({"locked":[1]})", false}})
    EXPECT_EQ(AuthStatus::fromJson(js(c.json))->locked, c.locked) << c.json;

  // An unusable sync group id is treated as absent and does not refuse the reply, unlike a
  // password or status of the wrong type.
  for (const char* bad : {R"({"sync_group_id":"   "})", R"({"sync_group_id":5})"})
    EXPECT_EQ(AuthStatus::fromJson(js(bad))->syncGroupId, std::nullopt);

  QString error;
  EXPECT_FALSE(AuthStatus::fromJson(js(R"({"status":"active","xtream_password":1234})"), &error));
  // The message must not repeat the rejected value, since it is a password and error texts may be
  // logged or shown.
  EXPECT_FALSE(error.contains("1234"));
  EXPECT_FALSE(AuthStatus::fromJson(js(R"({"playlist":"x"})")));
  EXPECT_FALSE(AuthStatus::fromJson(js(R"({"status":7})")));

  // For m3u a blank link means no playlist, while the xtream type counts as one even with an empty
  // server address.
  AuthStatus blankM3u;
  blankM3u.status = "active";
  blankM3u.playlistType = "m3u";
  blankM3u.playlistUrl = "  ";
  EXPECT_FALSE(blankM3u.hasPlaylist());
  AuthStatus anyServer;
  anyServer.playlistType = "xtream";
  anyServer.xtreamUrl = "";
  EXPECT_TRUE(anyServer.hasPlaylist());
}

TEST(AuthStatus, CacheFormAndWithPlaylist) {
  auto live = *AuthStatus::fromJson(js(R"({"status":"active","playlist_type":"xtream","xtream_url":"http://s",
      "xtream_username":"u","xtream_password":"pw!","reseller_id":"r","locked":true,"sync_group_id":"g",
      "playlists":[{"id":"a","url":"http://a.com"}]})"));
  // The cache form keeps the login but leaves out the lock, the sync group and the snapshot, so
  // all three come back unset below.
  const OJson cache = live.toCacheJson();
  std::vector<std::string> keys;
  for (auto it = cache.begin(); it != cache.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "playlistType", "playlistUrl", "xtreamUrl", "xtreamUsername",
                                            "xtreamPassword", "resellerId", "message"}));
  // An absent value is written as null, so the key list stays the same for every playlist type.
  EXPECT_TRUE(cache["playlistUrl"].is_null());
  EXPECT_EQ(cache.dump().find("pw!"), std::string::npos);

  const auto restored = AuthStatus::fromCacheJson(cache);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->xtreamPassword, QStringLiteral("pw!"));
  EXPECT_EQ(restored->status, "active");
  EXPECT_FALSE(restored->playlists);
  EXPECT_FALSE(restored->locked);
  EXPECT_FALSE(restored->syncGroupId);

  // An older copy with a clear password is still readable, and without a status it reads as
  // unknown instead of failing.
  OJson legacy = cache;
  legacy["xtreamPassword"] = "clear";
  legacy.erase("status");
  const auto fromLegacy = AuthStatus::fromCacheJson(legacy);
  EXPECT_EQ(fromLegacy->xtreamPassword, QStringLiteral("clear"));
  EXPECT_TRUE(fromLegacy->isUnknown());
  legacy["resellerId"] = 5;
  EXPECT_FALSE(AuthStatus::fromCacheJson(legacy));
  // Resets the copy first; the reseller id of 5 would otherwise cause the refusal and hide what
  // the sealed password does.
  legacy = cache;
  legacy["xtreamPassword"] = "enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  EXPECT_FALSE(AuthStatus::fromCacheJson(legacy));

  PlaylistEntry m3u;
  m3u.id = "m";
  m3u.url = "http://list.com/x.m3u";
  // Switching replaces the type and address and clears the three xtream fields, so no old login
  // stays beside the new link. Reseller, snapshot, lock and sync group belong to the account and
  // are kept.
  const AuthStatus switched = live.withPlaylist(m3u);
  EXPECT_EQ(switched.playlistType, QStringLiteral("m3u"));
  EXPECT_EQ(switched.playlistUrl, QStringLiteral("http://list.com/x.m3u"));
  EXPECT_FALSE(switched.xtreamUrl || switched.xtreamUsername || switched.xtreamPassword);
  EXPECT_EQ(switched.resellerId, QStringLiteral("r"));
  EXPECT_TRUE(switched.playlists);
  EXPECT_TRUE(switched.locked);
  EXPECT_EQ(switched.syncGroupId, QStringLiteral("g"));

  // Goes the other way from the switched status: the m3u link is cleared and the new login filled
  // in.
  const AuthStatus back = switched.withPlaylist(xtreamEntry("x", "", "http://srv", "u2", "p2"));
  EXPECT_FALSE(back.playlistUrl);
  EXPECT_EQ(back.xtreamUrl, QStringLiteral("http://srv"));
  EXPECT_EQ(back.xtreamPassword, QStringLiteral("p2"));
}
