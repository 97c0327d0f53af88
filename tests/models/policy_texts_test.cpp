/*
 * Checks the rules that decide what the user reads and where focus goes: playlist names, link and
 * draft checks, focus moves, episode lists, error messages and subscription lines. Most tests are
 * tables of input and expected result run through one function, with the input added to the
 * failure message. Errors follow a two-step path, first classified from text or exception into a
 * UserMsg and then turned into a sentence by the localisation object. The English one from en() is
 * shared, so exact wording can be compared.
 */
#include "support/playlist_builders.h"

#include <gtest/gtest.h>

#include <QString>

#include "l10n/app_localizations.h"
#include "l10n/playlist_texts.h"
#include "l10n/subscription_text.h"
#include "platform/http_client.h"
#include "utils/playlist_policy.h"
#include "utils/user_error_map.h"
#include "utils/xtream_shape.h"

using namespace ombrix;
using namespace ombrix::playlist_policy;
using platform::OJson;

namespace {

using test::m3uEntry;
using test::xtreamEntry;

// Built on the first call and kept until the program ends, so the returned reference stays valid
// in every test. Naming the language keeps the wording independent of the system's locale.
const AppLocalizations& en() {
  static const AppLocalizations loc = AppLocalizations::forLanguageCode("en");
  return loc;
}



}  // namespace

TEST(PlaylistPolicy, DisplayNamesAndSuggestions) {
  // The fallbacks run in order: the trimmed name, then the link's host, then the default word with
  // the list index plus one, so index 0 gives "Playlist 1".
  EXPECT_EQ(playlistDisplayName(m3uEntry("a", "  Mine ", "http://h.com"), 0, "Playlist"), "Mine");
  EXPECT_EQ(playlistDisplayName(m3uEntry("a", "", "http://tv.example.com/l.m3u"), 0, "Playlist"), "tv.example.com");
  EXPECT_EQ(playlistDisplayName(m3uEntry("a", "", ""), 0, en().playlistDefault()), "Playlist 1");

  PlaylistsSnapshot snap;
  // At 41 characters the account's default name is over the limit of 40, so it is passed over for
  // a numbered one. The result is 5, as 3 and 4 are taken, the latter despite its lowercase
  // spelling.
  snap.defaultPlaylistName = QString(41, u'n');
  snap.playlists = {m3uEntry("a", "Playlist 3", "http://a.com"), m3uEntry("b", "playlist 4", "http://b.com")};
  EXPECT_EQ(suggestPlaylistName(snap, "Playlist"), "Playlist 5");
  snap.defaultPlaylistName = " Home ";
  EXPECT_EQ(suggestPlaylistName(snap, "Playlist"), "Home");
  // "HOME" now takes the suggested "Home", as names are compared without regard to case, so the
  // numbered form returns.
  snap.playlists.append(m3uEntry("c", "HOME", "http://c.com"));
  EXPECT_EQ(suggestPlaylistName(snap, "Playlist"), "Playlist 5");
  // With no snapshot at all, numbering starts at 1.
  EXPECT_EQ(suggestPlaylistName(std::nullopt, "Playlist"), "Playlist 1");
}

TEST(PlaylistPolicy, NormalizeLink) {
  struct Case {
    QString in;
    bool server;
    std::optional<QString> out;
  };
  const Case cases[] = {
      {"host.com/get.php", false, QStringLiteral("http://host.com/get.php")},
      {"ftp://host.com/x", false, std::nullopt},
      {"http://host.com/a b", false, std::nullopt},
      {"  http://Host.com:8080// ", true, QStringLiteral("http://Host.com:8080")},
      {"http://host.com/list//", false, QStringLiteral("http://host.com/list//")},
      {"", false, std::nullopt},
      {"http://" + QString(2050, u'a') + ".com", false, std::nullopt},
  };
  // Shortens the input in the message, as one case is over two thousand characters long.
  for (const auto& c : cases) EXPECT_EQ(normalizeLink(c.in, c.server), c.out) << c.in.left(40).toStdString();
}

TEST(PlaylistPolicy, DraftValidation) {
  const QList<PlaylistEntry> list = {xtreamEntry("x", "Home", "http://srv.com", "u", "p"), m3uEntry("m", "Films", "http://l.com/a.m3u")};
  // Blank user: required, and no duplicate even though the server matches.
  auto errors = validatePlaylistDraft(std::nullopt, list, "", "New", "p", "http://srv.com/", PlaylistType::xtream, " ");
  EXPECT_EQ(errors, (DraftErrors{{DraftField::user, DraftError::required}}));
  errors = validatePlaylistDraft(std::nullopt, list, "", "New", "p", "srv.com//", PlaylistType::xtream, "u");
  EXPECT_EQ(errors, (DraftErrors{{DraftField::server, DraftError::duplicate}}));
  EXPECT_EQ(playlistDuplicateOf(std::nullopt, list, "", "p", "srv.com", PlaylistType::xtream, "u")->id, "x");
  // Passing the edited entry's own id leaves it out of the search, so saving it unchanged is not a
  // duplicate of itself.
  EXPECT_FALSE(playlistDuplicateOf(QStringLiteral("x"), list, "", "p", "srv.com", PlaylistType::xtream, "u"));
  // Problems in separate fields are reported together: an empty name fails the length rule while
  // the link clashes with Films, despite its capital letters.
  errors = validatePlaylistDraft(std::nullopt, list, "HTTP://L.com/a.m3u", "", "", "", PlaylistType::m3u, "");
  EXPECT_EQ(errors, (DraftErrors{{DraftField::name, DraftError::nameLength}, {DraftField::link, DraftError::duplicate}}));
  errors = validatePlaylistDraft(std::nullopt, list, "nope://", "Other", "", "", PlaylistType::m3u, "");
  EXPECT_EQ(errors, (DraftErrors{{DraftField::link, DraftError::invalidUrl}}));

  // Entry x may keep its own name, but " films " clashes with the other entry after trimming and
  // ignoring case. The length limit includes 40.
  EXPECT_EQ(validatePlaylistName("Home", QStringLiteral("x"), list), std::nullopt);
  EXPECT_EQ(validatePlaylistName(" films ", QStringLiteral("x"), list), DraftError::nameTaken);
  EXPECT_EQ(validatePlaylistName(QString(41, u'a'), std::nullopt, list), DraftError::nameLength);
  EXPECT_EQ(validatePlaylistName(QString(40, u'a'), std::nullopt, list), std::nullopt);

  EXPECT_EQ(draftErrorText(en(), DraftError::required), "This field is required.");
  EXPECT_TRUE(draftErrorText(en(), DraftError::duplicate, "Home").contains("Home"));
  // A timeout is told as a lost connection, while a malformed reply shares the general server
  // message. The number argument is the playlist limit and appears in the limitReached text.
  EXPECT_EQ(playlistErrorText(en(), PlaylistsError::timeout, 10), "No connection. Try again.");
  EXPECT_TRUE(playlistErrorText(en(), PlaylistsError::limitReached, 7).contains("7"));
  EXPECT_EQ(playlistErrorText(en(), PlaylistsError::malformed, 10), en().playlistErrServer());
}

TEST(PlaylistPolicy, FocusMoves) {
  using K = PlZoneKind;
  // empty says that there are no playlists, retry that a retry button is shown, and count is the
  // number of cards.
  struct Case {
    PlZone from;
    PlMove move;
    bool empty, retry;
    int count;
    PlZone to;
  };
  // Up from web reaches the last card, index count - 1, so 2 of 3 cards. Moving between a card and
  // its more button keeps the index, and moving up among the more buttons stays in that column.
  // With an empty list, down from back goes to retry if it is shown and otherwise to web. A move
  // with nowhere to go, such as toEnd on retry, returns the same zone.
  const Case cases[] = {
      {PlZone::of(K::card, 2), PlMove::down, false, false, 3, PlZone::of(K::web)},
      {PlZone::of(K::web), PlMove::up, false, false, 3, PlZone::of(K::card, 2)},
      {PlZone::of(K::card, 0), PlMove::up, false, false, 3, PlZone::of(K::back)},
      {PlZone::of(K::card, 1), PlMove::toEnd, false, false, 3, PlZone::of(K::more, 1)},
      {PlZone::of(K::more, 1), PlMove::toStart, false, false, 3, PlZone::of(K::card, 1)},
      {PlZone::of(K::more, 1), PlMove::up, false, false, 3, PlZone::of(K::more, 0)},
      {PlZone::of(K::back), PlMove::down, true, true, 0, PlZone::of(K::retry)},
      {PlZone::of(K::back), PlMove::down, true, false, 0, PlZone::of(K::web)},
      {PlZone::of(K::web), PlMove::up, true, false, 0, PlZone::of(K::back)},
      {PlZone::of(K::add), PlMove::toStart, false, false, 2, PlZone::of(K::back)},
      {PlZone::of(K::add), PlMove::down, true, false, 0, PlZone::of(K::web)},
      {PlZone::of(K::retry), PlMove::toEnd, true, true, 0, PlZone::of(K::retry)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(playlistsMove(c.from, c.move, c.empty, c.retry, c.count), c.to) << c.from.toString().toStdString();
  EXPECT_EQ(PlZone::of(K::more, 3).toString(), "PlZone(more 3)");
  // An index given to a zone that has none does not count, so a stray 5 cannot make two web zones
  // differ.
  EXPECT_EQ(PlZone({K::web, 5}), PlZone::of(K::web));
}

TEST(XtreamShape, EpisodeShapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Output is always season to list of episodes. An inner map loses its keys but keeps its written
  // order, b before a, and items that are not objects are dropped. In a list of lists the season
  // is the position plus one, and the bad "x" still uses up number 2, so the next list is "3". A
  // flat list is grouped by its season field, with a missing or blank one going to "1", and
  // seasons appear in the order first met.
  const Case cases[] = {
      {R"({"1":{"2":{"id":"b"},"1":{"id":"a"}},"2":[{"id":"c"},5]})",
       R"({"1":[{"id":"b"},{"id":"a"}],"2":[{"id":"c"}]})"},
      {R"([[{"id":"a"}],"x",[{"id":"b"}]])", R"({"1":[{"id":"a"}],"3":[{"id":"b"}]})"},
      {R"([{"id":"a","season":2},{"id":"b"},{"id":"c","season":" "},7])",
       R"({"2":[{"id":"a","season":2}],"1":[{"id":"b"},{"id":"c","season":" "}]})"},
      {R"("nope")", R"({})"},
  };
  // Comparing dumps makes the order of seasons part of the check.
  for (const auto& c : cases) EXPECT_EQ(xtream_shape::normalizeSeriesEpisodes(OJson::parse(c.in)).dump(), c.out) << c.in;
  EXPECT_EQ(xtream_shape::asStringMap(OJson::parse("[1,2]")), OJson::object());
}

TEST(UserErrorMap, ErrorTexts) {
  struct Case {
    const char* text;
    UserMsg msg;
  };
  // The order of the rules matters where a text fits several. Too slow beats timed out, so "reply
  // too slow (timed out)" is providerSlow while a plain "timed out" is network. Status codes match
  // as whole numbers: 403 means a bad login, but 4031 is generic. A leading "M3U flow failed after
  // Xtream fallback" does not hide the cause that follows it. Blank or unknown text is generic.
  const Case cases[] = {
      {"Invalid Xtream credentials", UserMsg::invalidCredentials},
      {"HTTP 404 for get_live_streams", UserMsg::providerReply},
      {"Invalid Xtream credentials (HTTP 401 for player_api)", UserMsg::invalidCredentials},
      {"failed with status code of 403", UserMsg::invalidCredentials},
      {"status code of 4031", UserMsg::generic},
      {"Account expired or banned", UserMsg::accountExpired},
      {"Provider returned 0 channels", UserMsg::noChannels},
      {"The provider is blocking this app", UserMsg::providerBlocked},
      {"No provider account", UserMsg::noPlaylistLinked},
      {"Invalid URL", UserMsg::playlistAddress},
      {"Reply is not valid JSON", UserMsg::providerReply},
      {"Connection refused", UserMsg::network},
      {"Catalog could not be saved: the device's storage is full", UserMsg::storageFull},
      {"step: database or disk is full", UserMsg::storageFull},
      // The downloads' reserve: how much room the player needs, not a full disk.
      {"Not enough free space for the playlist download", UserMsg::needsRoom},
      {"Not enough free space for the provider reply", UserMsg::needsRoom},
      {"Provider sent an empty playlist", UserMsg::emptyPlaylist},
      {"M3U flow failed after Xtream fallback: Provider sent an empty playlist", UserMsg::emptyPlaylist},
      {"Playlist download failed: too many redirects", UserMsg::tooManyRedirects},
      {"Playlist download failed: reply cut short or unreadable", UserMsg::providerReply},
      {"Provider reply too large", UserMsg::replyTooLarge},
      {"bad response from server (corrupt compressed body)", UserMsg::providerReply},
      {"Playlist download failed: connection lost", UserMsg::network},
      {"timed out: transfer too slow", UserMsg::providerSlow},
      {"request timed out: transfer too slow", UserMsg::providerSlow},
      {"Playlist download failed: reply too slow (timed out)", UserMsg::providerSlow},
      {"M3U flow failed after Xtream fallback: Playlist download failed: reply too slow (timed out)", UserMsg::providerSlow},
      {"Playlist download timed out", UserMsg::network},
      {"", UserMsg::generic},
      {"   ", UserMsg::generic},
      {"Something odd", UserMsg::generic},
  };
  for (const auto& c : cases) EXPECT_EQ(user_error_map::classifyError(c.text), c.msg) << c.text;
}

TEST(UserErrorMap, ThrownErrorsAndSentences) {
  using platform::HttpError;
  // current_exception has to be called inside the handler, while the exception is still being
  // handled. The last return is reached only if thrower does not throw.
  const auto classify = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return user_error_map::classifyException(std::current_exception());
    }
    return UserMsg::generic;
  };
  const auto http = [](HttpError::Kind kind, int status = 0) {
    HttpError e;
    e.kind = kind;
    e.httpStatus = status;
    return e;
  };
  EXPECT_EQ(classify([&] { throw http(HttpError::Kind::HttpStatus, 403); }), UserMsg::invalidCredentials);
  EXPECT_EQ(classify([&] { throw http(HttpError::Kind::HttpStatus, 500); }), UserMsg::providerReply);
  // Stopping a request is not a network fault, so it does not blame the connection.
  EXPECT_EQ(classify([&] { throw http(HttpError::Kind::Cancelled); }), UserMsg::generic);
  EXPECT_EQ(classify([&] { throw http(HttpError::Kind::Timeout); }), UserMsg::network);
  EXPECT_EQ(classify([&] { throw http(HttpError::Kind::Dns); }), UserMsg::network);
  // throw_with_nested keeps the exception being handled inside the new one, which is why it is
  // called within the catch block. Kind Other says little by itself, so the inner text decides: a
  // format error is a bad reply, not the network result that a bare Other gives below.
  EXPECT_EQ(classify([&] {
              try {
                throw std::runtime_error("FormatException: bad body");
              } catch (...) {
                std::throw_with_nested(http(HttpError::Kind::Other));
              }
            }),
            UserMsg::providerReply);
  EXPECT_EQ(classify([&] {
              try {
                throw std::runtime_error("SocketException: refused");
              } catch (...) {
                std::throw_with_nested(http(HttpError::Kind::Other));
              }
            }),
            UserMsg::network);
  EXPECT_EQ(classify([&] { throw http(HttpError::Kind::Other); }), UserMsg::network);
  EXPECT_EQ(classify([] { throw std::runtime_error("Provider returned no live channels"); }), UserMsg::noChannels);
  // A thrown value that is not a std::exception must also end as a message rather than escape the
  // classifier.
  EXPECT_EQ(classify([] { throw 42; }), UserMsg::generic);

  // Walks the enum by number, which relies on generic staying the last value and on no gaps before
  // it. A message added after generic would not be checked here. Text equal to its key means that
  // the lookup found no sentence.
  for (int i = 0; i <= int(UserMsg::generic); ++i) {
    const QString text = user_error_map::userMessageText(en(), UserMsg(i));
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, user_error_map::userMessageKey(UserMsg(i))) << "missing text for " << i;
  }
  // Unrecognised internal text is replaced as a whole, so the address and login parts in it do not
  // reach the screen.
  EXPECT_EQ(user_error_map::userMessage(en(), "weird internal 0xdead at http://host/u/p"),
            "Something went wrong. Please try again.");
  // A sentence kept as state (home's banner reads the application's error) stays itself, in
  // any language.
  const AppLocalizations ar = AppLocalizations::forLanguageCode(QStringLiteral("ar"));
  for (const QString& sentence : {ar.errProviderReply(), ar.errReplyTooLarge(), ar.playlistSwitchLoadFailed()})
    EXPECT_EQ(user_error_map::userMessage(ar, sentence), sentence);
  // So does one that names a folder of the player's and what is wrong with it.
  for (const AppLocalizations& l : {en(), ar}) {
    // The path is filled into the sentence, so comparing with the bare template would not
    // recognise it. One path contains a space, and it must come back unchanged.
    for (const QString& sentence : {l.storageFolderIsFile(QStringLiteral("/home/me/.config/Ombrix/Ombrix Player")),
                                    l.storageFolderNoAccess(QStringLiteral("/home/me"))}) {
      EXPECT_EQ(user_error_map::userMessage(l, sentence), sentence);
    }
  }
  EXPECT_EQ(user_error_map::userMessageText(en(), UserMsg::invalidCredentials),
            "Your provider rejected the login. Check your username and password.");
}

// The loaders throw the client's error as HttpRequestError; its message ("HTTP 401", "could
// not resolve host") says nothing to the text rules, so only its kind and status can classify it.
TEST(UserErrorMap, HttpRequestErrorGoesByKindAndStatusLikeTheBareError) {
  using platform::HttpError;
  using platform::HttpRequestError;
  struct Case {
    HttpError::Kind kind;
    int status;
    const char* message;
    UserMsg msg;
  };
  // Kind and status decide most rows, but the message still separates some: a Timeout with
  // "transfer too slow" is the provider's slowness and not the network, a Connect error with
  // "reply cut short" is a bad reply, and a Redirect is tooManyRedirects only when there were too
  // many. Status is 0 where no HTTP status applies.
  const Case cases[] = {
      {HttpError::Kind::HttpStatus, 401, "HTTP 401", UserMsg::invalidCredentials},
      {HttpError::Kind::HttpStatus, 403, "HTTP 403", UserMsg::invalidCredentials},
      {HttpError::Kind::HttpStatus, 500, "HTTP 500", UserMsg::providerReply},
      {HttpError::Kind::HttpStatus, 404, "HTTP 404", UserMsg::providerReply},
      {HttpError::Kind::Dns, 0, "could not resolve host", UserMsg::network},
      {HttpError::Kind::Connect, 0, "could not connect", UserMsg::network},
      {HttpError::Kind::Timeout, 0, "no answer in time", UserMsg::network},
      {HttpError::Kind::Timeout, 0, "timed out: transfer too slow", UserMsg::providerSlow},
      {HttpError::Kind::Timeout, 0, "request timed out: transfer too slow", UserMsg::providerSlow},
      {HttpError::Kind::Tls, 0, "secure channel failed", UserMsg::network},
      {HttpError::Kind::Cancelled, 0, "cancelled", UserMsg::generic},
      {HttpError::Kind::Other, 0, "transfer failed", UserMsg::network},
      // The provider answered, badly: never told as the connection.
      {HttpError::Kind::Connect, 0, "reply cut short (Transferred a partial file)", UserMsg::providerReply},
      {HttpError::Kind::Protocol, 0, "bad response from server (corrupt compressed body)", UserMsg::providerReply},
      {HttpError::Kind::TooLarge, 0, "reply too large", UserMsg::replyTooLarge},
      {HttpError::Kind::Redirect, 0, "too many redirects (Number of redirects hit maximum amount)",
       UserMsg::tooManyRedirects},
      {HttpError::Kind::Redirect, 0, "refused redirect to another host", UserMsg::providerReply},
  };
  for (const Case& c : cases) {
    HttpError e;
    e.kind = c.kind;
    e.httpStatus = c.status;
    e.message = QString::fromLatin1(c.message);
    // Adds the message to any failure below, as the assertions themselves do not show which row is
    // running.
    SCOPED_TRACE(c.message);
    // The wrapped and the bare error must give the same answer, so callers may throw either.
    // make_exception_ptr supplies the pointer without a try block.
    EXPECT_EQ(user_error_map::classifyException(std::make_exception_ptr(HttpRequestError(e))), c.msg);
    EXPECT_EQ(user_error_map::classifyException(std::make_exception_ptr(e)), c.msg);
    ASSERT_TRUE(platform::thrownHttpError(std::make_exception_ptr(HttpRequestError(e))));
  }
  // The type counts and not the text: a runtime_error reading "HTTP 401" is no HTTP error. A null
  // pointer simply gives no result.
  EXPECT_FALSE(platform::thrownHttpError(std::make_exception_ptr(std::runtime_error("HTTP 401"))));
  EXPECT_FALSE(platform::thrownHttpError(nullptr));

  // Wrapped errors: a non-HTTP inner error speaks for an unspecific transfer failure; an inner
  // HttpRequestError is the network, like an inner bare HttpError.
  HttpError other;
  other.kind = HttpError::Kind::Other;
  // The inner try throws the given error and wraps it while it is being handled; the outer handler
  // then classifies the pair. Taking inner by auto keeps its exact type, so HttpRequestError is
  // not reduced to a base class.
  const auto wrapped = [&](auto inner) {
    try {
      try {
        throw inner;
      } catch (...) {
        std::throw_with_nested(HttpRequestError(other));
      }
    } catch (...) {
      return user_error_map::classifyException(std::current_exception());
    }
    return UserMsg::generic;
  };
  EXPECT_EQ(wrapped(std::runtime_error("FormatException: bad body")), UserMsg::providerReply);
  EXPECT_EQ(wrapped(std::runtime_error("Invalid Xtream credentials")), UserMsg::invalidCredentials);
  // Alone, a 401 is invalidCredentials, as in the table above. Nested in an unspecific transfer
  // failure, its status is not used.
  HttpError denied;
  denied.kind = HttpError::Kind::HttpStatus;
  denied.httpStatus = 401;
  EXPECT_EQ(wrapped(HttpRequestError(denied)), UserMsg::network);
}

TEST(SubscriptionText, TimeLeftStatusAndSummary) {
  SubscriptionFacts s;
  s.status = "Active";
  struct Case {
    qint64 seconds;
    QString text;
  };
  // Only the largest fitting form is shown: 90061 seconds is 1 day, 1 hour, 1 minute and 1 second
  // but reads "1 day left". Under a day, hours come with two-digit minutes, so 3660 gives "1h 01m
  // left", and below 60 seconds no number is given.
  const Case cases[] = {{90061, "1 day left"}, {10 * 86400, "10 days left"}, {3660, "1h 01m left"},
                        {59, "Less than a minute"}, {120, "2m left"}};
  for (const auto& c : cases) {
    s.secondsLeft = c.seconds;
    EXPECT_EQ(SubscriptionText::timeLeft(s, en()), c.text) << c.seconds;
  }
  EXPECT_EQ(SubscriptionText::status(s, en()), QStringLiteral("Active"));
  // No time left overrides the provider's word, so "Active" becomes "Expired".
  s.secondsLeft = 0;
  EXPECT_EQ(SubscriptionText::status(s, en()), QStringLiteral("Expired"));

  // A disabled account gets neither a status nor a time, although five days remain. Callers have
  // to ask isDisabled to learn why both are blank.
  SubscriptionFacts disabled;
  disabled.status = "Disabled";
  disabled.secondsLeft = 5 * 86400;
  disabled.formattedExpDate = "01/02/2030";
  EXPECT_EQ(SubscriptionText::status(disabled, en()), std::nullopt);
  EXPECT_EQ(SubscriptionText::timeLeft(disabled, en()), "");
  EXPECT_TRUE(SubscriptionText::isDisabled(disabled));

  // For a banned account the word replaces the time left as well, and the account does not count
  // as disabled.
  SubscriptionFacts banned;
  banned.status = "Banned";
  banned.isBanned = true;
  EXPECT_EQ(SubscriptionText::status(banned, en()), QStringLiteral("Banned"));
  EXPECT_EQ(SubscriptionText::timeLeft(banned, en()), "Banned");
  EXPECT_FALSE(SubscriptionText::isDisabled(banned));

  // The status is matched after trimming and without regard to case. In the device line a missing
  // active count shows as 0, while a missing limit shows as "?", because no limit is known.
  SubscriptionFacts trial;
  trial.status = " TRIAL ";
  EXPECT_EQ(SubscriptionText::status(trial, en()), QStringLiteral("Trial"));
  trial.maxConnections = 3;
  EXPECT_EQ(SubscriptionText::devices(trial, en()), "0 / 3 devices");
  trial.maxConnections.reset();
  trial.activeConnections = 1;
  EXPECT_EQ(SubscriptionText::devices(trial, en()), "1 / ? devices");

  SubscriptionFacts full;
  full.status = "Active";
  full.formattedExpDate = "05/03/2027";
  // The five extra seconds do not change the text: it still reads 10 days.
  full.secondsLeft = 10 * 86400 + 5;
  full.activeConnections = 1;
  full.maxConnections = 2;
  // The three parts are expiry date, time left and devices, which summary joins with a middle dot.
  // With both device counts gone, that part is dropped instead of showing "0 / ?", leaving two.
  EXPECT_EQ(SubscriptionText::parts(full, en()).size(), 3);
  EXPECT_EQ(SubscriptionText::summary(full, en()),
            QString::fromUtf8("Expires 05/03/2027 \u00B7 10 days left \u00B7 1 / 2 devices"));
  full.activeConnections.reset();
  full.maxConnections.reset();
  EXPECT_EQ(SubscriptionText::parts(full, en()).size(), 2);
}
