/*
 * Tests the store that remembers, per URL, links between foreign and local streams, noted
 * references, locally added favourites and their identities, all kept in preferences. Changes are
 * collected in memory: links, references and local marks are written on the next turn of the
 * clock, identities 900 ms after the first change, and closing or flushing writes at once. Each
 * collection has a size limit and drops its oldest entry, but they differ in what renews an entry
 * or protects it. The fixture counts reads and writes through its preferences and drives time with
 * a fake clock, so the tests can tell when the disk is touched.
 */
#include "services/fav/fav_link_store.h"
#include "support/test_helpers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/fake_clock.h"
#include "qstring_print.h"
#include "services/fav/identity_codec.h"

using namespace ombrix;
using platform::OJson;
using platform::SqlitePreferences;
using ombrix::testing::CountingPrefs;

namespace {


// Each test gets its own temporary directory and database file. The clock moves only when a test
// says so, which makes the delayed writes predictable.
class FavLinkStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    openStore();
  }
  void openStore() {
    // The store must go before the preferences are replaced: closing it writes pending changes
    // through the old object.
    store.reset();
    // This is a new counting object, so readsOf and writesOf cover only the time since the last
    // opening.
    prefs = std::make_unique<CountingPrefs>(_dir.filePath("prefs.db"));
    store = FavLinkStore::load(*prefs);
  }
  // Closes the store (flushing what is pending) and opens it again on the same file.
  void reopen() { openStore(); }

  static QString u(int i) { return QStringLiteral("http://p.example/movie/u/p/%1.mkv").arg(i); }
  // Without a token the reference carries just URL, kind and name, which tests the short stored
  // form.
  static FavRef ref(const QString& url, const char* name, std::optional<QString> token = std::nullopt) {
    FavRef r;
    r.url = url;
    r.kind = QStringLiteral("movie");
    r.name = QString::fromUtf8(name);
    r.token = token;
    return r;
  }
  static FavIdent ident(const char* name, int flags = 1) {
    FavIdent i;
    i.kind = QStringLiteral("movie");
    i.name = QString::fromUtf8(name);
    i.flags = flags;
    return i;
  }

  // Members are destroyed in reverse order, so the store closes first, while the preferences, the
  // directory and the clock still exist.
  platform::FakeClock clock;
  QTemporaryDir _dir;
  std::unique_ptr<CountingPrefs> prefs;
  std::unique_ptr<FavLinkStore> store;
};

TEST_F(FavLinkStoreTest, LinksAreBoundedAndRelinkMovesToNewest) {
  // A link to itself and a link from an empty URL are ignored and do not even cause a write.
  store->link(u(1), u(1));
  store->link(QString(), u(1));
  clock.runDue();
  EXPECT_EQ(prefs->writesOf(fav_keys::kLinks), 0);

  // Fills the store exactly to its limit, so that one more new key has to push something out.
  for (int i = 0; i < fav_keys::kMaxLinks; ++i) store->link(u(10000 + i), u(1));
  store->link(u(10000), u(2));  // the oldest becomes the newest
  store->link(u(99999), u(3));  // the 2001st drops the oldest: now 10001
  clock.runDue();
  EXPECT_EQ(prefs->writesOf(fav_keys::kLinks), 1);  // one write per turn
  EXPECT_EQ(store->linkOf(u(10000)), u(2));
  EXPECT_EQ(store->linkOf(u(10001)), std::nullopt);
  EXPECT_EQ(store->linkOf(u(99999)), u(3));

  reopen();
  EXPECT_EQ(store->linkOf(u(10000)), u(2));
  EXPECT_EQ(store->linkOf(u(10001)), std::nullopt);
  // Next in age after the dropped 10001, so it is now the oldest link left.
  EXPECT_EQ(store->linkOf(u(10002)), u(1));
  const auto doc = OJson::parse(prefs->text(fav_keys::kLinks)->toStdString());
  EXPECT_EQ(doc.size(), size_t(fav_keys::kMaxLinks));
  EXPECT_EQ(doc.items().begin().key(), u(10002).toStdString());  // insertion order kept on disk
}

TEST_F(FavLinkStoreTest, NoteAllWritesOnlyOnChangeAndCopiesToLinkedUrl) {
  TitleIdentity t;
  t.y = 2001;
  const auto token = IdentityCodec::encode(t);
  const QList<FavRef> refs{ref(u(1), "One", token), ref(u(2), "Two")};
  store->noteAll(refs);
  clock.runDue();
  EXPECT_EQ(prefs->writesOf(fav_keys::kMeta), 1);

  // Noting equal references in the same order is no change and must not cost a write.
  store->noteAll(refs);  // same, same order
  clock.runDue();
  EXPECT_EQ(prefs->writesOf(fav_keys::kMeta), 1);

  store->noteAll({refs[1], refs[0]});  // other order
  clock.runDue();
  EXPECT_EQ(prefs->writesOf(fav_keys::kMeta), 2);

  // Linking copies the reference already noted for the source to the target, so the target has a
  // name without being noted itself.
  store->link(u(1), u(50));
  clock.runDue();
  ASSERT_TRUE(store->metaOf(u(50)));
  EXPECT_EQ(store->metaOf(u(50))->name, QStringLiteral("One"));
  EXPECT_EQ(store->metaOf(u(50))->token, token);

  store->noteAll({ref(u(1), "One renamed", token)});  // follows the link
  clock.runDue();
  EXPECT_EQ(store->metaOf(u(50))->name, QStringLiteral("One renamed"));

  QList<FavRef> many;
  // One entry too many: u(1000) and the older references fall out, and the 800 from u(1001) to
  // u(1800) stay.
  for (int i = 0; i < 801; ++i) many << ref(u(1000 + i), "N");
  store->noteAll(many);
  // The clock has not run since noteAll, so these references reach the disk because the store is
  // closed.
  reopen();
  EXPECT_EQ(store->metaOf(u(1000)), std::nullopt);
  EXPECT_TRUE(store->metaOf(u(1001)));
  EXPECT_TRUE(store->metaOf(u(1800)));
  const auto doc = OJson::parse(prefs->text(fav_keys::kMeta)->toStdString());
  EXPECT_EQ(doc.size(), size_t(fav_keys::kMaxMeta));
  // The order is kind, name, logo. A missing logo is written as null to hold its place, while a
  // missing token is simply left off the end.
  EXPECT_EQ(platform::dumpJson(doc[u(1800).toStdString()]), R"(["movie","N",null])");
}

TEST_F(FavLinkStoreTest, StoredReferencesAreReadOneByOne) {
  TitleIdentity t;
  t.y = 2001;
  const QString token = *IdentityCodec::encode(t);
  // One bad entry must not cost the others. "a" is too short and "e" is no array, so both are
  // skipped. "b" and "c" lose only their unusable token, and the number 1 in "d" is read as the
  // text "1".
  const std::string json = R"({"a":["movie"],"b":["movie","B","http://l",5],"c":["series","C",null,"abc+"],)"
                           R"("d":[1,"D",null,")" + token.toStdString() + R"("],"e":"x"})";
  // Nothing is pending in the open store, so closing it does not overwrite this text.
  prefs->put(fav_keys::kMeta, json.c_str());
  reopen();
  EXPECT_EQ(store->metaOf(QStringLiteral("a")), std::nullopt);
  EXPECT_EQ(store->metaOf(QStringLiteral("b"))->logo, QStringLiteral("http://l"));
  EXPECT_EQ(store->metaOf(QStringLiteral("b"))->token, std::nullopt);
  EXPECT_EQ(store->metaOf(QStringLiteral("c"))->token, std::nullopt);
  EXPECT_EQ(store->metaOf(QStringLiteral("c"))->logo, std::nullopt);
  EXPECT_EQ(store->metaOf(QStringLiteral("d"))->kind, QStringLiteral("1"));
  EXPECT_EQ(store->metaOf(QStringLiteral("d"))->token, token);
  EXPECT_EQ(store->metaOf(QStringLiteral("e")), std::nullopt);

  // Unreadable text counts as an empty collection, and the next link replaces it with a valid
  // document.
  prefs->put(fav_keys::kLinks, "{not json");
  reopen();
  EXPECT_EQ(store->linkOf(QStringLiteral("a")), std::nullopt);
  store->link(u(1), u(2));
  clock.runDue();
  EXPECT_EQ(*prefs->text(fav_keys::kLinks), QStringLiteral(R"({"%1":"%2"})").arg(u(1), u(2)));
}

TEST_F(FavLinkStoreTest, LocalSetKeepsPositionAndBound) {
  store->markLocal(u(0));
  for (int i = 1; i < fav_keys::kMaxLocal; ++i) store->markLocal(u(i));
  // Unlike a link, a repeated mark keeps its old position. That leaves u(0) the oldest, so u(5000)
  // pushes it out.
  store->markLocal(u(0));  // already present: does not move
  store->markLocal(u(5000));
  store->markLocal(QString());
  clock.runDue();
  EXPECT_EQ(prefs->writesOf(fav_keys::kLocal), 1);
  EXPECT_FALSE(store->isLocal(u(0)));
  EXPECT_TRUE(store->isLocal(u(5000)));
  store->unmarkLocal(u(1));
  // Unmarking a URL that is no longer there has to be harmless.
  store->unmarkLocal(u(1));
  reopen();
  EXPECT_FALSE(store->isLocal(u(1)));
  EXPECT_TRUE(store->isLocal(u(2)));
  EXPECT_TRUE(store->isLocal(u(5000)));  // the unmark was written on close
}

TEST_F(FavLinkStoreTest, IdentitiesAreWrittenOnce900msAfterTheFirstChange) {
  store->noteIdent(u(1), ident("A"));
  clock.advance(500);
  store->noteIdent(u(2), ident("B"));  // does not restart the timer
  // 500 and 399 make 899 ms since the first change, one short of the 900 ms delay, so nothing may
  // be written yet.
  clock.advance(399);
  EXPECT_EQ(prefs->writesOf(fav_keys::kIdent), 0);
  clock.advance(1);
  EXPECT_EQ(prefs->writesOf(fav_keys::kIdent), 1);
  clock.advance(5000);
  EXPECT_EQ(prefs->writesOf(fav_keys::kIdent), 1);

  store->dropIdent(u(3));  // loaded now, nothing to drop: no write
  clock.advance(1000);
  EXPECT_EQ(prefs->writesOf(fav_keys::kIdent), 1);

  // The empty name must not erase "B", and flags 2 joins the stored 1 to give 3, as the checks
  // after reopening show.
  store->noteIdent(u(2), ident("", 2));
  store->flushPending();  // a close or pause does not wait for the timer
  EXPECT_EQ(prefs->writesOf(fav_keys::kIdent), 2);
  // The flush also settles the timer that was running, so no second write follows.
  clock.advance(1000);
  EXPECT_EQ(prefs->writesOf(fav_keys::kIdent), 2);

  reopen();
  EXPECT_EQ(store->identOf(u(2))->name, QStringLiteral("B"));
  EXPECT_EQ(store->identOf(u(2))->flags, 3);
  EXPECT_EQ(store->identOf(u(1))->name, QStringLiteral("A"));
}

TEST_F(FavLinkStoreTest, PendingIdentitiesBeforeTheFirstLoad) {
  store->noteIdent(u(1), ident("Stored", 1));
  // Puts an identity on disk, so that the reopened store has something it has not read yet.
  store->flushIdent();
  reopen();

  // Noting an identity must not force a load, so the change is held back until the stored ones are
  // read.
  store->noteIdent(u(1), ident("", 2));
  EXPECT_EQ(prefs->readsOf(fav_keys::kIdent), 0);
  EXPECT_EQ(store->identOfIfLoaded(u(1)), ident("", 2));  // as given, not merged
  EXPECT_EQ(store->identOf(u(1)), ident("", 2));
  EXPECT_EQ(store->identOfIfLoaded(u(9)), std::nullopt);
  // A drop before the load is held back in the same way and hides the entry without a read.
  store->dropIdent(u(9));
  EXPECT_EQ(store->identOf(u(9)), std::nullopt);
  EXPECT_EQ(prefs->readsOf(fav_keys::kIdent), 0);

  clock.advance(900);  // the write loads and replays the pending changes
  // The replay merges the change into the stored identity: the empty name keeps "Stored", and 1
  // joined with 2 gives 3.
  EXPECT_EQ(store->identOf(u(1))->name, QStringLiteral("Stored"));
  EXPECT_EQ(store->identOf(u(1))->flags, 3);
}

TEST_F(FavLinkStoreTest, EvictionSparesTheKeepSet) {
  QSet<QString> favourites{u(0), u(1)};
  // The set is captured by reference and asked for through the callback, so it must outlive the
  // source.
  store->setKeepSetSource([&favourites] { return favourites; });
  // The loop includes the limit itself, so it notes one identity more than may stay. u(0) and u(1)
  // are older than u(2) but protected.
  for (int i = 0; i <= fav_keys::kMaxIdent; ++i) store->noteIdent(u(i), ident("N"));
  store->flushIdent();
  EXPECT_TRUE(store->identOf(u(0)));
  EXPECT_TRUE(store->identOf(u(1)));
  EXPECT_FALSE(store->identOf(u(2)));  // the oldest non-favourite went
  EXPECT_TRUE(store->identOf(u(3)));

  // A failing source must not stop the eviction or let the exception out; the store then treats no
  // URL as protected.
  store->setKeepSetSource([]() -> QSet<QString> { throw std::runtime_error("no favourites"); });
  store->noteIdent(u(7777), ident("N"));
  EXPECT_FALSE(store->identOf(u(0)));  // without a keep set the oldest goes
  reopen();
  const auto doc = OJson::parse(prefs->text(fav_keys::kIdent)->toStdString());
  EXPECT_EQ(doc.size(), size_t(fav_keys::kMaxIdent));
  EXPECT_FALSE(doc.contains(u(0).toStdString()));
}

TEST_F(FavLinkStoreTest, ClearForgetsLinksAndReferencesOnly) {
  store->link(u(1), u(2));
  store->noteAll({ref(u(1), "One")});
  store->markLocal(u(2));
  store->noteIdent(u(2), ident("Two"));
  store->flushPending();
  // The fresh store has not read links or references yet, so the zero reads below show that clear
  // does not load what it deletes.
  reopen();
  store->clear();
  EXPECT_EQ(store->linkOf(u(1)), std::nullopt);
  EXPECT_EQ(prefs->readsOf(fav_keys::kLinks), 0);
  EXPECT_EQ(prefs->readsOf(fav_keys::kMeta), 0);
  // The entries are removed from the preferences, not stored as empty documents.
  EXPECT_FALSE(prefs->text(fav_keys::kLinks));
  EXPECT_FALSE(prefs->text(fav_keys::kMeta));
  EXPECT_TRUE(store->isLocal(u(2)));
  EXPECT_EQ(store->identOf(u(2))->name, QStringLiteral("Two"));
}

TEST_F(FavLinkStoreTest, ForeignsOfAndRefOf) {
  const QString local = QStringLiteral("http://mine.example/movie/me/pw/1.mkv");
  store->link(QStringLiteral("http://a.example/movie/x/y/5.mkv"), local);
  store->link(QStringLiteral("http://b.example/movie/x/y/6.mkv"), local);
  store->link(QStringLiteral("http://c.example/movie/x/y/7.mkv"), QStringLiteral("http://other"));
  TitleIdentity t;
  t.c = QStringLiteral("Token Cat");
  t.t = 42;
  const auto token = IdentityCodec::encode(t);
  // The first reference spells the local stream differently in scheme, host case and port 443, so
  // it belongs to the same stream. The second has stream id 2 and must stay out.
  store->noteAll({ref(QStringLiteral("HTTPS://MINE.example:443/movie/me/pw/1.mkv"), "Spelled", token),
                  ref(QStringLiteral("http://mine.example/movie/me/pw/2.mkv"), "Other stream")});
  // The linked URLs come first in link order, followed by the noted spelling; the link that leads
  // elsewhere is left out.
  EXPECT_EQ(store->foreignsOf(local),
            (QStringList{QStringLiteral("http://a.example/movie/x/y/5.mkv"), QStringLiteral("http://b.example/movie/x/y/6.mkv"),
                         QStringLiteral("HTTPS://MINE.example:443/movie/me/pw/1.mkv")}));

  const QString spelled = QStringLiteral("HTTPS://MINE.example:443/movie/me/pw/1.mkv");
  const auto fromMeta = store->refOf(spelled);  // no identity: the reference completed from its token
  ASSERT_TRUE(fromMeta);
  EXPECT_EQ(fromMeta->category, QStringLiteral("Token Cat"));
  EXPECT_EQ(fromMeta->tmdb, QStringLiteral("42"));

  // The name is empty on purpose: the reference has to supply it, while the year comes from the
  // identity and the category from the token.
  FavIdent id = ident("");
  id.year = 2005;
  store->noteIdent(spelled, id);
  const auto both = store->refOf(spelled);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->name, QStringLiteral("Spelled"));
  EXPECT_EQ(both->year, 2005);
  EXPECT_EQ(both->category, QStringLiteral("Token Cat"));
  EXPECT_EQ(both->token, token);
  EXPECT_EQ(store->refOf(QStringLiteral("http://unknown")), std::nullopt);
}

}  // namespace

#include "services/fav/fav_lifecycle_flush.h"


namespace {

// Shows that pending changes are written when the app is suspended or its window closes, without
// the clock moving. Each step changes the tracker state and then compares the write counts.
TEST_F(FavLinkStoreTest, PauseAndWindowCloseWritePendingChanges) {
  platform::LifecycleTracker tracker;
  tracker.update(Qt::ApplicationActive, QWindow::Windowed, true);
  {
    // Reacts to the tracker only while it exists, hence the inner block. It holds on to the store,
    // which has to outlive it.
    FavLifecycleFlush flush(tracker, *store);
    store->noteIdent(u(1), ident("A"));
    store->link(u(2), u(3));
    tracker.update(Qt::ApplicationInactive, QWindow::Windowed, true);  // lost focus only
    EXPECT_EQ(prefs->writesOf(fav_keys::kIdent), 0);
    tracker.update(Qt::ApplicationSuspended, QWindow::Hidden, true);
    EXPECT_EQ(prefs->writesOf(fav_keys::kIdent), 1);
    // Links normally wait for the next turn of the clock; here the flush has written them already.
    EXPECT_EQ(prefs->writesOf(fav_keys::kLinks), 1);

    tracker.update(Qt::ApplicationActive, QWindow::Windowed, true);
    store->noteIdent(u(4), ident("B"));
    tracker.update(Qt::ApplicationActive, QWindow::Hidden, false);  // window closed
    EXPECT_EQ(prefs->writesOf(fav_keys::kIdent), 2);
  }
  // Noted after the block has ended, so this identity is still waiting for its own timer when the
  // state changes.
  store->noteIdent(u(5), ident("C"));
  tracker.update(Qt::ApplicationSuspended, QWindow::Hidden, true);  // detached: no flush now
  EXPECT_EQ(prefs->writesOf(fav_keys::kIdent), 2);
}

}  // namespace
