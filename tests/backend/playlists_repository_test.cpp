/*
 * Checks how PlaylistsRepository takes in a fetched list and what it remembers on the device.
 * apply() compares the new snapshot with the held one, records the time and returns what changed;
 * it leaves a removed active playlist in place, for the caller to re-point. The first active
 * playlist also becomes the legacy scope owner, whose scope suffix is empty, while
 * scopeSuffixFor() gives other playlists one. Values are saved only after restore() has supplied a
 * store; before that the repository works in memory.
 */
#include "services/playlists/playlists_repository.h"

#include "platform/json.h"
#include "platform/preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include "support/playlist_builders.h"

#include <gtest/gtest.h>

using namespace ombrix;
using platform::MemoryPreferences;
using platform::SqlitePreferences;
namespace keys = playlists_keys;

namespace {

using test::m3uEntry;
using test::xtreamEntry;



PlaylistsSnapshot snap(QList<PlaylistEntry> entries, std::optional<QString> defaultId = std::nullopt) {
  PlaylistsSnapshot s;
  s.playlists = std::move(entries);
  s.defaultPlaylistId = defaultId;
  return s;
}

// StreamUrlsMapToTheirPlaylistScope relies on the capital in this host and on its port: addresses
// in other case or with another port must still match.
const PlaylistEntry kA = xtreamEntry("a", "Main", "http://Prov.example:8080", "alice", "pw-a");
const PlaylistEntry kB = m3uEntry("b", "Extra", "http://m3u.example/get.php?username=bob&password=x");

class RepositoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    savedClock = PlaylistsRepository::clockMs;
    // The clock is a static shared by the whole process and this lambda holds the fixture, so
    // TearDown must put the saved one back before the fixture is gone.
    PlaylistsRepository::clockMs = [this] { return now; };
    repo.restore(&prefs);
  }
  void TearDown() override { PlaylistsRepository::clockMs = savedClock; }

  // A device whose active playlist is a, with a's catalogue on disk.
  void startWithTwo() {
    repo.apply(snap({kA, kB}, QString("a")));
    ASSERT_EQ(repo.activeId(), QString("a"));
    ASSERT_EQ(repo.catalogOwner(), kA.identityKey());
  }

  qint64 now = 1'700'000'000'000;
  std::function<qint64()> savedClock;
  MemoryPreferences prefs;
  PlaylistsRepository repo;
};

TEST_F(RepositoryTest, FirstSnapshotOnAFreshDeviceFixesActiveOwnersAndNotifiesOnce) {
  QSignalSpy spy(&repo, &PlaylistsRepository::changed);
  // Several values are fixed at once, yet one signal covers them: the default entry b becomes
  // active and, with no earlier owner, also takes the legacy scope and the catalogue.
  const PlaylistsChange first = repo.apply(snap({kA, kB}, QString("b")));
  EXPECT_EQ(first.kind, PlaylistsChangeKind::listChanged);
  EXPECT_EQ(repo.activeId(), QString("b"));
  EXPECT_EQ(repo.active()->name, "Extra");
  EXPECT_EQ(repo.legacyScopeOwner(), QString("b"));
  EXPECT_EQ(repo.catalogOwner(), kB.identityKey());
  EXPECT_EQ(repo.checkedAtMs(), now);
  EXPECT_EQ(repo.snapshot()->fetchedAtMs, now);
  EXPECT_EQ(prefs.getString(keys::kActive), QString("b"));
  EXPECT_EQ(prefs.getString(keys::kLegacyScopeOwner), QString("b"));
  EXPECT_EQ(prefs.getString(keys::kCatalogOwner), kB.identityKey());
  EXPECT_EQ(prefs.getInt(keys::kCheckedAt), now);
  EXPECT_EQ(spy.count(), 1);

  now += 5000;
  const PlaylistsChange again = repo.apply(snap({kA, kB}, QString("b")));
  EXPECT_EQ(again.kind, PlaylistsChangeKind::none);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(repo.checkedAtMs(), now) << "the check time moves even when nothing changed";

  // Without a default the first entry becomes active.
  PlaylistsRepository other;
  other.apply(snap({kA, kB}));
  EXPECT_EQ(other.activeId(), QString("a"));
}

TEST_F(RepositoryTest, ChangeKindsForTheActivePlaylist) {
  PlaylistEntry renamedB = kB;
  renamedB.name = "Extra 2";
  PlaylistEntry passwordB = kB;
  // This entry carries its password inside the URL, so the new text is a credential change. For a
  // playlist that is not active, that counts as no change.
  passwordB.url = "http://m3u.example/get.php?username=bob&password=y";
  PlaylistEntry passwordA = kA;
  passwordA.password = "pw-new";
  PlaylistEntry serverA = kA;
  serverA.xtreamUrl = "http://other.example:8080";
  serverA.url = "http://other.example:8080";
  PlaylistEntry userA = kA;
  userA.username = "alice2";
  const PlaylistEntry c = m3uEntry("c", "Third", "http://c.example/list.m3u");
  PlaylistsSnapshot lockedSame = snap({kA, kB}, QString("a"));
  lockedSame.locked = true;
  PlaylistsSnapshot otherName = snap({kA, kB}, QString("a"));
  otherName.defaultPlaylistName = "Main";

  // The second field of expected is the id to switch to when the active playlist is gone: the
  // snapshot's default if there is one (c), else its first entry (b), and none for an empty list.
  const struct {
    const char* name;
    PlaylistsSnapshot next;
    PlaylistsChange expected;
  } cases[] = {
      {"same list", snap({kA, kB}, QString("a")), {PlaylistsChangeKind::none, {}}},
      {"only the default name differs", otherName, {PlaylistsChangeKind::none, {}}},
      {"other playlist renamed", snap({kA, renamedB}, QString("a")), {PlaylistsChangeKind::listChanged, {}}},
      {"other playlist's password", snap({kA, passwordB}, QString("a")), {PlaylistsChangeKind::none, {}}},
      {"playlist added", snap({kA, kB, c}, QString("a")), {PlaylistsChangeKind::listChanged, {}}},
      {"locked flag", lockedSame, {PlaylistsChangeKind::listChanged, {}}},
      {"active password", snap({passwordA, kB}, QString("a")), {PlaylistsChangeKind::activeEdited, {}}},
      {"active server", snap({serverA, kB}, QString("a")), {PlaylistsChangeKind::activeEdited, {}}},
      {"active user", snap({userA, kB}, QString("a")), {PlaylistsChangeKind::activeEdited, {}}},
      {"active removed, default", snap({kB, c}, QString("c")), {PlaylistsChangeKind::activeRemoved, QString("c")}},
      {"active removed, no default", snap({kB, c}), {PlaylistsChangeKind::activeRemoved, QString("b")}},
      {"emptied", snap({}), {PlaylistsChangeKind::activeRemoved, {}}},
  };
  for (const auto& tc : cases) {
    // Each case gets its own store and repository, since a snapshot applied in one case would be
    // the baseline of the next.
    MemoryPreferences store;
    PlaylistsRepository r;
    r.restore(&store);
    r.apply(snap({kA, kB}, QString("a")));
    const PlaylistsChange got = r.apply(tc.next);
    EXPECT_EQ(got, tc.expected) << tc.name << ": " << got.toString().toStdString();
    EXPECT_EQ(r.activeId(), QString("a")) << tc.name << ": the application state re-points it";
  }
}

TEST_F(RepositoryTest, EmptyAndMissingSnapshots) {
  QSignalSpy spy(&repo, &PlaylistsRepository::changed);
  EXPECT_EQ(repo.apply(std::nullopt).kind, PlaylistsChangeKind::none);
  // A missing snapshot is not a completed check, so the time stays at 0. An empty list is a real
  // answer and is compared like any other.
  EXPECT_EQ(repo.checkedAtMs(), 0);
  EXPECT_EQ(repo.apply(snap({})).kind, PlaylistsChangeKind::listChanged) << "no snapshot before";
  EXPECT_EQ(repo.apply(snap({})).kind, PlaylistsChangeKind::none);
  EXPECT_FALSE(repo.activeId());
  EXPECT_FALSE(repo.legacyScopeOwner());
  EXPECT_EQ(repo.count(), 0);
  EXPECT_FALSE(repo.chipVisible(false));

  startWithTwo();
  repo.apply(snap({}));
  // The active id is still a, which the list no longer holds. Its removal is reported when the
  // list becomes empty, not again on a later empty list.
  EXPECT_EQ(repo.apply(snap({})).kind, PlaylistsChangeKind::none) << "already empty";
}

TEST_F(RepositoryTest, EverythingSurvivesAReopenAndPasswordsAreNotStoredInClear) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("prefs.db");
  {
    // The inner block closes the repository and then the database, so what follows is read from
    // the file and not from memory.
    SqlitePreferences store(file);
    ASSERT_TRUE(store.isOpen());
    PlaylistsRepository r;
    r.restore(&store);
    r.apply(snap({kA, kB}, QString("a")));
    // b differs from the default a, so reading b back shows that the active id is stored apart
    // from the snapshot's default.
    r.setActive(QString("b"));
    r.stampCatalogOwner(kB.identityKey());
    r.setCatalogStale(true);
    r.setLegacyScopeOwner();

    const QString raw = store.getString(keys::kSnapshot).value_or(QString());
    EXPECT_TRUE(raw.startsWith(R"({"v":1,"playlists":[)")) << raw.toStdString();
    EXPECT_FALSE(raw.contains("pw-a"));
    EXPECT_TRUE(raw.contains("enc1:"));
  }
  SqlitePreferences store(file);
  PlaylistsRepository r;
  QSignalSpy spy(&r, &PlaylistsRepository::changed);
  // The spy is connected before restore() because restore() itself emits changed, once for the
  // whole set of values it reads.
  r.restore(&store);
  EXPECT_EQ(spy.count(), 1);
  ASSERT_TRUE(r.snapshot());
  ASSERT_EQ(r.count(), 2);
  EXPECT_EQ(r.snapshot()->playlists.at(0).password, QString("pw-a"));
  EXPECT_EQ(r.snapshot()->byId(QString("b"))->url, kB.url);
  EXPECT_EQ(r.snapshot()->defaultPlaylistId, QString("a"));
  EXPECT_EQ(r.snapshot()->fetchedAtMs, now);
  EXPECT_EQ(r.activeId(), QString("b"));
  EXPECT_EQ(r.catalogOwner(), kB.identityKey());
  // The released legacy scope must come back as a set value, not as none; none would let the next
  // active playlist claim it.
  EXPECT_EQ(r.legacyScopeOwner(), QString(""));
  EXPECT_EQ(r.checkedAtMs(), now);
  EXPECT_TRUE(r.catalogStale());

  // Clearing the flag and the owner removes their keys.
  r.setCatalogStale(false);
  r.stampCatalogOwner(std::nullopt);
  r.setActive(std::nullopt);
  EXPECT_FALSE(store.contains(keys::kCatalogStale));
  EXPECT_FALSE(store.contains(keys::kCatalogOwner));
  EXPECT_FALSE(store.contains(keys::kActive));
}

TEST_F(RepositoryTest, DamagedStoredValuesReadAsDefaults) {
  MemoryPreferences store;
  // Each key is read on its own: a wrong type or broken text falls back to that key's default,
  // while the sound catalogue owner beside them is still taken.
  store.setString(keys::kSnapshot, "{broken");
  store.setInt(keys::kActive, 5);
  store.setString(keys::kCatalogOwner, "owner");
  store.setString(keys::kCheckedAt, "soon");
  store.setString(keys::kCatalogStale, "yes");
  PlaylistsRepository r;
  r.restore(&store);
  EXPECT_FALSE(r.snapshot());
  EXPECT_FALSE(r.activeId());
  EXPECT_EQ(r.catalogOwner(), QString("owner"));
  EXPECT_FALSE(r.legacyScopeOwner());
  EXPECT_EQ(r.checkedAtMs(), 0);
  EXPECT_FALSE(r.catalogStale());

  store.setString(keys::kActive, "   ");
  store.setString(keys::kSnapshot, R"({"v":1,"playlists":"nope"})");
  r.restore(&store);
  EXPECT_FALSE(r.activeId()) << "blank counts as none";
}

TEST_F(RepositoryTest, SetActiveFixesTheLegacyOwnerOnceAndNotifiesOnChange) {
  PlaylistsRepository r;
  MemoryPreferences store;
  r.restore(&store);
  QSignalSpy spy(&r, &PlaylistsRepository::changed);
  r.setActive(QString("x"));
  EXPECT_EQ(r.legacyScopeOwner(), QString("x"));
  EXPECT_EQ(spy.count(), 1);
  r.setActive(QString("x"));
  EXPECT_EQ(spy.count(), 1);
  // The legacy owner is set by the first active playlist and stays. Moving it to y would give x a
  // suffix and so change the scope x already uses.
  r.setActive(QString("y"));
  EXPECT_EQ(r.legacyScopeOwner(), QString("x"));
  EXPECT_EQ(store.getString(keys::kActive), QString("y"));
  EXPECT_EQ(spy.count(), 2);
  r.setActive(QString("  "));
  EXPECT_FALSE(r.activeId());
  EXPECT_FALSE(store.contains(keys::kActive));

  // Before restore nothing is written.
  PlaylistsRepository unrestored;
  unrestored.setActive(QString("z"));
  EXPECT_EQ(unrestored.activeId(), QString("z"));
}

TEST_F(RepositoryTest, ScopeSuffixes) {
  startWithTwo();  // a is the legacy owner
  // An id is trimmed and its dashes are dropped; if its first eight characters are then hex
  // digits, they make the suffix in lower case, so ab-cd-ef-01-99 gives abcdef01. An id with a
  // letter outside hex (abcdefg1) or one too short (42) gets another eight-digit value instead. No
  // id, a blank id and the legacy owner give no suffix.
  const struct {
    std::optional<QString> id;
    QString suffix;
  } cases[] = {
      {QString("a"), ""},
      {QString(" a "), ""},
      {std::nullopt, ""},
      {QString(""), ""},
      {QString("   "), ""},
      {QString("ABCDEF01-2345"), "~pl:abcdef01"},
      {QString("3F2A1B4C-0D9E-4F00-8000-000000000000"), "~pl:3f2a1b4c"},
      {QString("ab-cd-ef-01-99"), "~pl:abcdef01"},
      {QString("abcdefg1"), "~pl:7afdc189"},
      {QString("42"), "~pl:92cfceb3"},
  };
  for (const auto& c : cases) EXPECT_EQ(repo.scopeSuffixFor(c.id), c.suffix) << c.id.value_or("<none>").toStdString();

  repo.setLegacyScopeOwner();
  EXPECT_EQ(repo.scopeSuffixFor(QString("a")), "~pl:" + QString("86f7e437")) << "released: a is scoped too";
}

TEST_F(RepositoryTest, StreamUrlsMapToTheirPlaylistScope) {
  const PlaylistEntry c = xtreamEntry("c1234567-aaaa", "Third", "http://third.example", "carol", "pw");
  repo.apply(snap({kA, kB, c}, QString("b")));  // b is the legacy owner
  const QString aScope = repo.scopeSuffixFor(QString("a"));
  const QString cScope = repo.scopeSuffixFor(c.id);
  // An unmatched address also yields an empty suffix, so a's scope has to be non-empty for the
  // table to tell a match from a miss.
  ASSERT_FALSE(aScope.isEmpty());
  // A match needs the host, whatever its case or port, and the user name as a whole segment in its
  // exact case. The password plays no part: the timeshift row sends x where a's is pw-a. The user
  // may follow live or movie, come first in the path, or stand in the query.
  const struct {
    const char* url;
    QString suffix;
  } cases[] = {
      {"http://prov.example/live/alice/pw-a/101.ts", aScope},
      {"http://PROV.EXAMPLE:9999/movie/alice/pw-a/5.mp4", aScope},
      {"http://prov.example/live/Alice/pw-a/101.ts", ""},
      {"http://prov.example/live/alice2/pw-a/101.ts", ""},
      {"http://prov.example/timeshift.php?username=alice&password=x", aScope},
      {"http://third.example/carol/pw/7", cScope},
      {"http://m3u.example/live/bob/x/1.ts", ""},  // b is the legacy owner: unscoped
      {"http://elsewhere.example/live/alice/pw-a/1.ts", ""},
      {"not a url", ""},
      {"", ""},
  };
  for (const auto& t : cases) EXPECT_EQ(repo.scopeSuffixForStreamUrl(t.url), t.suffix) << t.url;
}

TEST_F(RepositoryTest, ChipAndNotices) {
  repo.apply(snap({kA}));
  EXPECT_FALSE(repo.chipVisible(false));
  repo.apply(snap({kA, kB}));
  EXPECT_TRUE(repo.chipVisible(false));
  EXPECT_FALSE(repo.chipVisible(true));

  QSignalSpy spy(&repo, &PlaylistsRepository::noticeChanged);
  repo.raiseNotice({PlaylistNoticeKind::changed, "Main"});
  repo.raiseNotice({PlaylistNoticeKind::switched, "Extra"});
  ASSERT_TRUE(repo.notice());
  EXPECT_EQ(repo.notice()->name, "Extra");
  EXPECT_EQ(repo.notice()->toString(), "PlaylistNotice(switched)");
  repo.clearNotice();
  EXPECT_FALSE(repo.notice());
  // Two raises and one clear. The second notice replaced the first rather than queueing behind it,
  // so one clear left none.
  EXPECT_EQ(spy.count(), 3);
}

}  // namespace
