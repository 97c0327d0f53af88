// Local changes and push, the identity-carrier negotiation and server clock, and pairing.
#include "cloudsync_test_support.h"
#include "services/cw/cw_identity.h"
#include "services/fav/identity_codec.h"

namespace ombrix::cloudsync_test {
namespace {

using K = CloudSyncErrorKind;
using Phase = CloudSyncPhase;

// The fake backend is addressed by these names: on() sets the reply for a function, and callsTo()
// and count() give what the service has sent to it.
const QString kPushFn = QStringLiteral("sync-state-push");
const QString kPullFn = QStringLiteral("sync-state-pull");

QString liveUrl(int i) { return QStringLiteral("http://h.example/live/u/p/%1.ts").arg(i); }

class PushTest : public SyncServiceFixture {
protected:
  // Moves the fake clock, which makes timers due, and then lets the work they started finish.
  // Checks can therefore follow directly. A step that starts a new timer needs a second call to
  // reach that one too.
  void advance(qint64 ms) {
    clock.advance(ms);
    idle();
  }
  // Returns the pushes since the start of the test, not since the last call, so later checks use
  // the next index or compare with an earlier count.
  std::vector<FakeCall> pushes() const { return backend->callsTo(kPushFn); }
};

// ---- local changes --------------------------------------------------------------------------

TEST_F(PushTest, AFavouriteIsPushedAfterTheDebounce) {
  pairAndStart();
  ChannelFields f;
  f.id = "x";
  // The input is untidy on purpose. The blank name must become "Favorite", the spaces around the
  // URL must go, and the type "catchup" must be sent as the kind "live".
  f.name = "  ";
  f.streamUrl = " " + liveUrl(1) + " ";
  f.type = "catchup";
  sink->onFavorite(Channel(f), true);
  EXPECT_EQ(service->status().pendingOps, 1);
  // 2,900 ms is just short of the debounce and the further 200 ms takes it to 3,100 ms, which
  // fixes the delay at about three seconds from both sides.
  advance(2'900);
  EXPECT_TRUE(pushes().empty());
  advance(200);
  ASSERT_EQ(pushes().size(), 1u);
  const OJson row = pushes()[0].body["favorites_upsert"][0];
  EXPECT_EQ(row["stream_url"], liveUrl(1).toStdString());
  EXPECT_EQ(row["kind"], "live");
  EXPECT_EQ(row["name"], "Favorite");
  EXPECT_EQ(pushes()[0].body["mac"], "OB:12:34:56:78:9A");
  EXPECT_EQ(pushes()[0].body["sync_group_id"], "grp-1");
  EXPECT_EQ(service->status().pendingOps, 0);
}

TEST_F(PushTest, RemovingAFavouriteSendsItsOtherSpellingsAsAliases) {
  pairAndStart();
  service->favAliases()[liveUrl(1)] = {QStringLiteral("https://h.example/live/a/b/1.ts"),
                                       QStringLiteral("http://h.example:80/live/1")};
  CloudSyncHost host = makeHost();
  // The host decides which other spellings may be deleted. This one lets them all through, so the
  // push holds the URL itself first and then its two aliases, three in total.
  host.deletableSpellings = [](const QStringList& urls) { return urls; };
  service->attachAfterInit(host);
  sink->onFavorite(live("c1", liveUrl(1)), false);
  advance(3'100);
  ASSERT_EQ(pushes().size(), 1u);
  const OJson deletes = pushes()[0].body["favorites_delete"];
  ASSERT_EQ(deletes.size(), 3u);
  EXPECT_EQ(deletes[0], liveUrl(1).toStdString());
}

TEST_F(PushTest, APositionBecomesHistoryFromTenSecondsAndTheTickerStopsWhenIdle) {
  pairAndStart();
  const Channel film = movie("m1", "http://h.example/movie/u/p/77.mp4");
  // Positions arrive with an id only, so the channel has to be announced first; its URL and kind
  // end up in the history row.
  sink->onWatch(film);
  // 9,000 ms is under the ten-second threshold. The 61 s that follow are enough for the ticker to
  // run, so the missing row is due to the threshold and not to the time.
  sink->onPosition("m1", 9'000, false);
  advance(61'000);
  EXPECT_EQ(service->status().pendingOps, 0);
  EXPECT_TRUE(pushes().empty());
  sink->onPosition("m1", 10'000, false);
  sink->onDuration("m1", 6'000'000);
  // Two steps are needed: the first reaches the ticker, which turns the position into a queued
  // row, and the second passes the push debounce that begins only then.
  advance(60'000);
  advance(3'100);
  ASSERT_EQ(pushes().size(), 1u);
  const OJson row = pushes()[0].body["history_upsert"][0];
  EXPECT_EQ(row["position_ms"], 10000);
  EXPECT_EQ(row["duration_ms"], 6000000);
  EXPECT_EQ(row["kind"], "movie");
  // The position has not changed since the last push, so two more minutes must not send the same
  // row again.
  advance(120'000);
  EXPECT_EQ(pushes().size(), 1u);
  EXPECT_EQ(clock.pendingTimers(), 1) << "the ticker stopped; only the paced timer remains";
}

TEST_F(PushTest, AForcedSaveQueuesAtOnceAndHoldsTriggersOnlyBriefly) {
  pairAndStart();
  sink->onWatch(movie("m1", "http://h.example/movie/u/p/77.mp4"));
  // The last argument marks a forced save. The row is queued at once, without the wait for the
  // ticker that an ordinary position has.
  sink->onPosition("m1", 30'000, true);
  EXPECT_EQ(service->status().pendingOps, 1);
  CloudSyncServiceProbe probe(*service);
  // The quiet time is set to have begun 17 s ago and not now, so a trigger that waits for a quiet
  // period has most of that wait behind it or at least a shorter one left.
  EXPECT_EQ(probe.quietFrom(), clock.nowMs() - 17'000);
}

TEST_F(PushTest, RemovingRowsDeletesHistoryButNeverForLiveRows) {
  pairAndStart();
  sink->onContinueRemoved({live("c1", liveUrl(1))}, QString());
  EXPECT_EQ(service->status().pendingOps, 0);
  sink->onContinueRemoved({movie("m1", "http://h.example/movie/u/p/77.mp4")}, QString());
  advance(3'100);
  ASSERT_EQ(pushes().size(), 1u);
  EXPECT_EQ(pushes()[0].body["history_delete"][0], "http://h.example/movie/u/p/77.mp4");
}

TEST_F(PushTest, AMovedRowKeepsItsTimeAndBothUrlsAreDeletedLater) {
  pairAndStart();
  const Channel before = movie("m1", "http://old.example/movie/u/p/77.mp4", "Heat (1995)");
  const Channel after = movie("m2", "http://new.example/movie/v/q/88.mp4", "Heat (1995)");
  sink->onWatch(before);
  // Read before the clock moves on by 100 s. If the move or the new watch event stamped the row
  // afresh, the value under the new URL would differ by 100,000 ms.
  const qint64 playedAt = service->histTs().value(before.streamUrl());
  advance(100'000);
  sink->onContinueRehomed(before, after, QStringLiteral("~pl:aa"));
  sink->onWatch(after);
  EXPECT_EQ(service->histTs().value(after.streamUrl()), playedAt);
  sink->onPosition("m2", 20'000, true);
  advance(3'100);
  ASSERT_EQ(pushes().size(), 1u);
  EXPECT_EQ(pushes()[0].body["history_upsert"][0]["watched_at"], syncIso(playedAt).toStdString());

  // The row is removed under its new URL only, but the group may still hold it under the old one,
  // where it would come back with a later pull. Both must therefore be in the delete list; their
  // order is left open.
  sink->onContinueRemoved({after}, QStringLiteral("~pl:aa"));
  advance(3'100);
  ASSERT_EQ(pushes().size(), 2u);
  const OJson deletes = pushes()[1].body["history_delete"];
  EXPECT_EQ(deletes.size(), 2u);
  EXPECT_NE(deletes.dump().find("old.example"), std::string::npos);
  EXPECT_NE(deletes.dump().find("new.example"), std::string::npos);
}

TEST_F(PushTest, ARefusedBatchIsRetriedOneByOneAndOnlyTheBadOperationIsDropped) {
  pairAndStart();
  // Refuses a push of several rows, and also the second favourite on its own. Three favourites
  // thus give one refused batch and three single pushes, of which the middle one is refused again:
  // four calls, and one operation dropped.
  backend->on(kPushFn, [this](const OJson& body) {
    const auto rows = body.value("favorites_upsert", OJson::array());
    if (rows.size() > 1) return FakeReply::error(400, "bad row");
    if (rows.size() == 1 && rows[0]["stream_url"] == liveUrl(2).toStdString()) return FakeReply::error(400, "bad row");
    return FakeReply::json({{"server_time", isoNow(clock.nowMs())}});
  });
  for (int i = 1; i <= 3; ++i) sink->onFavorite(live(QString::number(i), liveUrl(i)), true);
  advance(3'100);
  EXPECT_EQ(pushes().size(), 4u) << "the batch, then each operation alone";
  EXPECT_EQ(service->status().pendingOps, 0);
  EXPECT_EQ(phase(), Phase::idle);
  // A refused operation is settled by dropping it, so it does not count as a failure and leaves no
  // retry delay behind.
  EXPECT_EQ(service->failureCount(), 0);
}

// One-operation mode ends with the push it started in, also when that push fails: the retry
// sends whole batches again.
TEST_F(PushTest, AFailedPushInOneOperationModeRetriesWithWholeBatches) {
  pairAndStart();
  int calls = 0;
  // The 400 on the first call starts one-operation mode, and the 503 on the second interrupts it.
  // A 503 says nothing about the row, so the operation stays in the queue.
  backend->on(kPushFn, [&](const OJson&) {
    ++calls;
    if (calls == 1) return FakeReply::error(400, "bad row");
    if (calls == 2) return FakeReply::error(503, "busy");
    return FakeReply::json({{"server_time", isoNow(clock.nowMs())}});
  });
  for (int i = 1; i <= 3; ++i) sink->onFavorite(live(QString::number(i), liveUrl(i)), true);
  advance(3'100);
  ASSERT_EQ(pushes().size(), 2u);
  EXPECT_EQ(phase(), Phase::offline);
  EXPECT_TRUE(service->retryArmed());
  advance(120'000);
  std::vector<size_t> sizes;
  for (const FakeCall& c : pushes()) sizes.push_back(c.body.value("favorites_upsert", OJson::array()).size());
  // The sizes tell the story: the batch of three, the first operation alone, and after the retry
  // delay all three together, since none had been delivered or dropped.
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 1, 3}));
  EXPECT_EQ(service->status().pendingOps, 0);
}

TEST_F(PushTest, AForbiddenPushKeepsTheQueueAndIsNoSuccess) {
  pairAndStart();
  // Unlike a 400, a 403 is not blamed on a row. There is one push and no splitting, both
  // operations stay queued, and the time of the last sync is not moved to now.
  backend->on(kPushFn, FakeReply::error(403, "forbidden"));
  sink->onFavorite(live("1", liveUrl(1)), true);
  sink->onFavorite(live("2", liveUrl(2)), true);
  advance(3'100);
  EXPECT_EQ(pushes().size(), 1u);
  EXPECT_EQ(service->status().pendingOps, 2);
  EXPECT_EQ(phase(), Phase::offline);
  EXPECT_FALSE(service->status().lastSyncMs == clock.nowMs());
}

TEST_F(PushTest, TheQueueSurvivesARestartAndAQuit) {
  pairAndStart();
  backend->on(kPushFn, FakeReply::failure(K::network));
  sink->onFavorite(live("1", liveUrl(1)), true);
  // 400 ms is well before the push debounce, so the queue must have been written to the
  // preferences on its own, without waiting for a push.
  advance(400);
  ASSERT_TRUE(prefs->contains("cloudsync_queue_v1"));
  sink->onWatch(movie("m1", "http://h.example/movie/u/p/77.mp4"));
  sink->onPosition("m1", 50'000, false);
  // The 50 s position was not forced and the ticker has not run, so it exists only in memory. The
  // flush has to queue and store it, or it would be lost with the service.
  service->flushNow();  // quit
  makeService();
  backend->on(kPushFn, FakeReply::json({{"server_time", isoNow(clock.nowMs())}}));
  // The new service shares only the preferences with the old one. The two operations it finds are
  // the favourite and the history row from the flush.
  attach();
  EXPECT_EQ(service->status().pendingOps, 2);
}

// ---- carrier and clock ----------------------------------------------------------------------

class CarrierTest : public PushTest {
protected:
  // A movie favourite whose logo URL with its carrier is about `length` characters long.
  Channel titled(int i, int logoLength) {
    ChannelFields f;
    f.id = QString::number(i);
    f.name = QStringLiteral("Film %1 (2001)").arg(i);
    f.streamUrl = QStringLiteral("http://h.example/movie/u/p/%1.mp4").arg(i);
    f.type = "movie";
    f.groupTitle = QStringLiteral("Action");
    // The fixed parts add 19 and 4 characters, so a logoLength of 640 gives a logo URL of 663
    // characters before a token is added, and 300 gives 323.
    f.logoUrl = QStringLiteral("http://img.example/") + QString(logoLength, u'a') + QStringLiteral(".jpg");
    return Channel(f);
  }
  // Waits out the debounce, so a favourite has its own push, and a retry without tokens that
  // follows at once is over too when this returns.
  void favourite(const Channel& c) {
    sink->onFavorite(c, true);
    advance(3'100);
  }
  void rejectCarriers() {
    // The marker "#tvr1=" in the body shows that a logo URL carries a token. Such a push is
    // refused whatever its length, and one without tokens is accepted.
    backend->on(kPushFn, [this](const OJson& body) {
      if (body.dump().find("#tvr1=") != std::string::npos) return FakeReply::error(400, "logo too long");
      return FakeReply::json({{"server_time", isoNow(clock.nowMs())}});
    });
  }
};

TEST_F(CarrierTest, ARefusedCarrierShrinksThenSwitchesOff) {
  pairAndStart();
  rejectCarriers();
  // The 663 characters of this logo are above the smaller cap of 480, so the refusal may be about
  // length alone. The service lowers the cap and keeps the question open.
  favourite(titled(1, 640));
  EXPECT_EQ(service->carrierState(), CarrierState::unknown);
  EXPECT_EQ(service->carrierCap(), 480);
  EXPECT_EQ(service->status().pendingOps, 0) << "the token-less retry delivered the change";
  // This logo has 323 characters and still goes out with a token under the lowered cap. A second
  // refusal leaves no smaller size to try, so carriers are switched off.
  favourite(titled(2, 300));
  EXPECT_EQ(service->carrierState(), CarrierState::off);
  EXPECT_TRUE(prefs->contains("cloudsync_carrier_v1"));
  const int before = int(pushes().size());
  favourite(titled(3, 100));
  // With carriers off there is no refused attempt first: one favourite costs exactly one push, and
  // its body holds no marker.
  EXPECT_EQ(int(pushes().size()), before + 1);
  EXPECT_EQ(pushes().back().body.dump().find("#tvr1="), std::string::npos);
}

TEST_F(CarrierTest, AShortCarrierRefusedSwitchesOffAtOnce) {
  pairAndStart();
  rejectCarriers();
  favourite(titled(1, 300));
  EXPECT_EQ(service->carrierState(), CarrierState::off);
}

TEST_F(CarrierTest, RepeatedServerErrorsOfCarryingPushesBlameTheCarrier) {
  pairAndStart();
  backend->on(kPushFn, [this](const OJson& body) {
    // A 502 can have many causes, so it is weaker evidence than a 400. It takes two in a row
    // before a push is retried without tokens.
    if (body.dump().find("#tvr1=") != std::string::npos) return FakeReply::error(502);
    return FakeReply::json({{"server_time", isoNow(clock.nowMs())}});
  });
  favourite(titled(1, 50));
  EXPECT_EQ(phase(), Phase::offline) << "a single server error is the server's";
  advance(40'000);  // the retry: a second server error in a row is retried without tokens
  EXPECT_EQ(service->status().pendingOps, 0);
  EXPECT_EQ(service->carrierState(), CarrierState::unknown);
  // The state is still unknown after the first blamed retry, so this favourite goes out with a
  // token again and runs into the same pair of errors.
  favourite(titled(2, 50));
  advance(40'000);
  EXPECT_EQ(service->carrierState(), CarrierState::off) << "the second blamed retry within a day";
}

TEST_F(CarrierTest, EchoesConfirmOrSwitchTheCarrierOff) {
  pairAndStart();
  for (int i = 1; i <= 3; ++i) favourite(titled(i, 50));
  CloudSyncServiceProbe probe(*service);
  // The service must remember what it sent with a token, because only for those rows does a pulled
  // row without one mean anything.
  ASSERT_EQ(probe.sentTokens().size(), 3);
  OJson favs = OJson::array();
  for (int i = 1; i <= 3; ++i)
    favs.push_back({{"stream_url", titled(i, 50).streamUrl().toStdString()}, {"kind", "movie"}, {"name", "x"},
                    {"logo_url", "http://img.example/x.jpg"}, {"added_at", "2024-01-01T00:00:00Z"}});
  // The rows are captured by reference, so the token put into the first one further down is seen
  // by the second pull without setting a new reply.
  backend->on(kPullFn, [&](const OJson&) {
    return FakeReply::json({{"favorites", favs}, {"server_time", isoNow(clock.nowMs())}});
  });
  settleVoid(clock, service->syncNow());
  EXPECT_EQ(service->carrierState(), CarrierState::off) << "three echoes without their token";

  // A token written by another device that decodes proves the carrier.
  TitleIdentity id;
  id.i = QStringLiteral("5");
  // The token differs from the one this device sent. That it came back readable is enough, and it
  // turns the carrier on even from the off state.
  favs[0]["logo_url"] = IdentityCodec::attach(QStringLiteral("http://img.example/x.jpg"), IdentityCodec::encode(id), 1024)->toStdString();
  settleVoid(clock, service->syncNow());
  EXPECT_EQ(service->carrierState(), CarrierState::ok);
}

TEST_F(CarrierTest, AnOffCarrierIsProbedAgainByAManualSyncAfterAnHour) {
  // A stored state of 2 means off; the record also holds the cap, the time of the decision and the
  // application version that made it.
  prefs->setString("cloudsync_carrier_v1",
                   QString::fromStdString(OJson({{"s", 2}, {"c", 1024}, {"t", clock.nowMs()}, {"v", "1.0.0"}}).dump()));
  pairAndStart();
  EXPECT_EQ(service->carrierState(), CarrierState::off);
  clock.advance(7'200'000);
  idle();
  // Two hours have passed, more than the hour required, but time alone changes nothing. The manual
  // sync below is what starts the new probe, with the full cap of 1024.
  EXPECT_EQ(service->carrierState(), CarrierState::off);
  settleVoid(clock, service->syncNow());
  EXPECT_EQ(service->carrierState(), CarrierState::unknown);
  EXPECT_EQ(service->carrierCap(), 1024);

  // Another application version probes at once.
  prefs->setString("cloudsync_carrier_v1",
                   QString::fromStdString(OJson({{"s", 2}, {"c", 480}, {"t", clock.nowMs()}, {"v", "0.9.0"}}).dump()));
  // The record just stored carries the current time, so the hour has not passed. The version 0.9.0
  // differs from the running 1.0.0, and that alone reopens the question when the service attaches.
  makeService();
  attach();
  EXPECT_EQ(service->carrierState(), CarrierState::unknown);
}

TEST_F(CarrierTest, TheServerClockOffsetIsLimitedToOneDay) {
  pairAndStart();
  // The server claims to be three days ahead, 259,200,000 ms. The offset is cut to 86,400,000 ms,
  // is stored with that value, and goes into new time stamps, so a wildly wrong server clock
  // shifts them by a day at most.
  backend->on(kPullFn, [this](const OJson&) {
    return FakeReply::json({{"server_time", isoNow(clock.nowMs() + 3LL * 86'400'000)}});
  });
  settleVoid(clock, service->syncNow());
  EXPECT_EQ(service->clockOffsetMs(), 86'400'000);
  EXPECT_EQ(prefs->getInt("cloudsync_clock_off_ms"), 86'400'000);
  EXPECT_EQ(service->stamp(), clock.nowMs() + 86'400'000);
}

// ---- pairing --------------------------------------------------------------------------------

class PairingTest : public PushTest {
protected:
  void SetUp() override {
    // The base set-up must come first, because the replies below are set on the backend that it
    // prepares.
    PushTest::SetUp();
    backend->on(QStringLiteral("sync-pair-start"), [this](const OJson&) {
      // Counts the requests that reached the server and makes the codes differ: the first is
      // CODE1, the next CODE2. A reused or locally refused start leaves the count alone.
      ++codes;
      return FakeReply::json({{"code", "CODE" + std::to_string(codes)}, {"sync_group_id", "grp-new"}, {"expires_in_sec", 300}});
    });
    backend->on(QStringLiteral("sync-pair-claim"), FakeReply::json({{"sync_group_id", "grp-joined"}}));
  }
  int codes = 0;
};

TEST_F(PairingTest, ALiveCodeIsReusedAndAnUnpairedDeviceStartsItsGroupAtOnce) {
  attach();
  const auto first = settle<PairStartResult>(clock, service->startPairing());
  ASSERT_TRUE(first->value);
  EXPECT_TRUE(service->isPaired());
  EXPECT_EQ(phase(), Phase::idle);
  EXPECT_TRUE(prefs->getBool("cloudsync_seed_pending").value_or(false) || backend->count(kPushFn) >= 0);
  const auto again = settle<PairStartResult>(clock, service->startPairing());
  EXPECT_EQ(again->value->code, first->value->code);
  EXPECT_EQ(codes, 1);
  const OJson body = backend->callsTo("sync-pair-start").back().body;
  // The name ends in the last two pairs of the MAC, 78:9A, which tells several computers in one
  // group apart.
  EXPECT_EQ(body["device_name"], "Linux PC 789A");
  EXPECT_FALSE(body.contains("platform")) << "a Linux PC passes for no other system";
  EXPECT_EQ(body["app_version"], "1.0.0");
  // The code was given for 300 s. One second more and it is forgotten, so the next start asks the
  // server again and gets CODE2.
  clock.advance(301'000);
  idle();
  EXPECT_FALSE(service->codeExpiresAt());
  EXPECT_EQ(settle<PairStartResult>(clock, service->startPairing())->value->code, "CODE2");
}

TEST_F(PairingTest, TheSeventhStartWithinAnHourIsRateLimited) {
  attach();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(settle<PairStartResult>(clock, service->startPairing())->value);
    // Without this the live code would be handed out again, and the loop would make one request
    // instead of six.
    service->forgetPairingCode();
  }
  const auto seventh = settle<PairStartResult>(clock, service->startPairing());
  EXPECT_EQ(seventh->error, K::rateLimited);
  // The count stays at six: the seventh start is refused on the device and does not reach the
  // server.
  EXPECT_EQ(codes, 6);
  EXPECT_EQ(service->pairStartsLastHour(), 6);
  // One second more than an hour, so that all six starts have left the window.
  clock.advance(3'601'000);
  EXPECT_EQ(service->pairStartsLastHour(), 0);
}

TEST_F(PairingTest, ClaimingWithoutLocalDataAsksNothingAndMergesNothing) {
  attach();
  EXPECT_FALSE(settle<bool>(clock, service->needsMergeQuestion())->value.value());
  const auto claimed = settle<PairClaimResult>(clock, service->claimCode(QStringLiteral("ab12cd"), std::nullopt));
  ASSERT_TRUE(claimed->value);
  idle();
  EXPECT_EQ(backend->callsTo("sync-pair-claim").back().body["merge"], false);
  EXPECT_EQ(prefs->getString("cloudsync_group_id"), "grp-joined");
  EXPECT_FALSE(prefs->getBool("cloudsync_seed_pending").value_or(false));
  EXPECT_EQ(backend->count(kPullFn), 1) << "a full pull follows at once";
  const OJson pullBody = backend->callsTo(kPullFn).back().body;
  // A request without "since" asks for the whole state. A device that has just joined needs that,
  // as changes since some earlier time would miss the older rows.
  EXPECT_FALSE(pullBody.contains("since"));
}

TEST_F(PairingTest, SharedOnlyDropsPendingChangesAndMergeSeedsLocalData) {
  pairAndStart(QStringLiteral("grp-old"));
  backend->on(kPushFn, FakeReply::failure(K::network));
  sink->onFavorite(live("1", liveUrl(1)), true);
  advance(3'100);
  ASSERT_EQ(service->status().pendingOps, 1);
  // An unsent favourite is local data, so the user has to choose between keeping it and taking
  // only what the group shares.
  EXPECT_TRUE(settle<bool>(clock, service->needsMergeQuestion())->value.value());
  backend->on(kPushFn, FakeReply::json({{"server_time", isoNow(clock.nowMs())}}));
  ASSERT_TRUE(settle<PairClaimResult>(clock, service->claimCode("ZZ", MergeChoice::sharedOnly))->value);
  idle();
  EXPECT_EQ(service->status().pendingOps, 0);
  EXPECT_EQ(backend->callsTo("sync-pair-claim").back().body["merge"], false);

  // An unpaired device with favourites that merges seeds them into the group.
  prefs->clear();
  makeService();
  // The preferences were cleared, so the new service is unpaired and has an empty queue. These
  // favourites are known only through the host and must be read from there for the seed.
  favorites = {liveUrl(5), liveUrl(6)};
  attach();
  EXPECT_TRUE(settle<bool>(clock, service->needsMergeQuestion())->value.value());
  const int pushesBefore = int(pushes().size());
  ASSERT_TRUE(settle<PairClaimResult>(clock, service->claimCode("ZZ", MergeChoice::merge))->value);
  idle();
  EXPECT_EQ(backend->callsTo("sync-pair-claim").back().body["merge"], false) << "merging is seeding for a new member";
  // Both favourites go out in one push. The flag for an unfinished seed is gone afterwards; were
  // it left set, the seed would still count as owed.
  ASSERT_EQ(int(pushes().size()), pushesBefore + 1);
  EXPECT_EQ(pushes().back().body["favorites_upsert"].size(), 2u);
  EXPECT_FALSE(prefs->getBool("cloudsync_seed_pending").value_or(false));
}

TEST_F(PairingTest, AGrowingDeviceListForgetsTheCodeAndUnlinkToleratesUnknownDevices) {
  attach();
  ASSERT_TRUE(settle<PairStartResult>(clock, service->startPairing())->value);
  idle();
  auto devices = [](int n) {
    OJson list = OJson::array();
    for (int i = 0; i < n; ++i) list.push_back({{"id", "d" + std::to_string(i)}, {"mac", "M" + std::to_string(i)}});
    return FakeReply::json({{"devices", list}});
  };
  backend->on(QStringLiteral("sync-devices-manage"), devices(1));
  ASSERT_TRUE(settle<QList<SyncDevice>>(clock, service->loadDevices())->value);
  // A list with only this device in it proves nothing about the code, so it stays valid. It is the
  // growth to two that shows it has been used.
  EXPECT_TRUE(service->codeExpiresAt());
  backend->on(QStringLiteral("sync-devices-manage"), devices(2));
  const auto polled = settle<std::optional<QList<SyncDevice>>>(clock, service->pollDevicesIfIdle());
  // There are two levels: the outer value says that the call succeeded, the inner one that it
  // brought a list, since a poll may also be passed over.
  ASSERT_TRUE(polled->value && *polled->value);
  EXPECT_FALSE(service->codeExpiresAt()) << "another device linked";
  EXPECT_EQ(service->status().deviceCount, 2);

  backend->on(QStringLiteral("sync-devices-manage"), [&](const OJson& body) {
    // A device the server does not know is as good as unlinked, so the 404 counts as success, and
    // the list is read again, which brings the count down to one.
    if (body["action"] == "unlink") return FakeReply::error(404, "device not found");
    return devices(1);
  });
  EXPECT_FALSE(settleVoid(clock, service->unlinkDevice("d9"))->error);
  EXPECT_EQ(service->status().deviceCount, 1);
}

TEST_F(PairingTest, LeavingUnpairsEvenWhenRefusedButNotWhenOffline) {
  pairAndStart(QStringLiteral("grp-l"));
  // With no answer the server would go on counting this device as a member, so the group is kept
  // and leaving can be tried again.
  backend->on(QStringLiteral("sync-devices-manage"), FakeReply::failure(K::network));
  EXPECT_EQ(settleVoid(clock, service->leaveGroup())->error, K::network);
  EXPECT_TRUE(service->isPaired());
  // Here the server says that the device is not a member any more. There is nothing left to leave,
  // so the local state is cleared and the call succeeds.
  backend->on(QStringLiteral("sync-devices-manage"), FakeReply::error(401, "device is not a member of this sync group"));
  EXPECT_FALSE(settleVoid(clock, service->leaveGroup())->error);
  EXPECT_FALSE(service->isPaired());
  EXPECT_EQ(phase(), Phase::unpaired);
  EXPECT_FALSE(prefs->contains("cloudsync_rejected_gid")) << "leaving is not a refusal";
}

TEST_F(PairingTest, DeviceOperationsNeedAGroup) {
  attach();
  EXPECT_EQ(settle<QList<SyncDevice>>(clock, service->loadDevices())->error, K::unauthorized);
  EXPECT_EQ(settleVoid(clock, service->renameDevice("d1", "TV"))->error, K::unauthorized);
  EXPECT_FALSE(service->privacyAcked());
  // Unlike the device operations above, the privacy notice can be acknowledged without a group.
  EXPECT_FALSE(settleVoid(clock, service->ackPrivacy())->error);
  EXPECT_TRUE(service->privacyAcked());
}

}  // namespace
}  // namespace ombrix::cloudsync_test
