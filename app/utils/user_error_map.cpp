/*
 * Sorts a failure into a UserMsg class and looks up the localised sentence for it. A thrown object
 * enters at classifyException, which sends HTTP client errors to classifyHttpError by kind and
 * other errors to classifyError by their text. Failures kept as text start at userMessage or
 * sectionFailureKey. The text matching depends on the exact English wording of the messages, so
 * rewording one where it is thrown can change its class here.
 */
#include "utils/user_error_map.h"

#include <QRegularExpression>

#include "l10n/app_localizations.h"
#include "platform/http_client.h"

namespace ombrix::user_error_map {

namespace {

// The search is case-sensitive, and classifyError passes lower-cased text, so a part with a
// capital letter would not match there.
bool containsAny(const QString& t, std::initializer_list<const char*> parts) {
  for (const char* p : parts)
    if (t.contains(QLatin1String(p))) return true;
  return false;
}

// The error a thrown object wraps (std::throw_with_nested), if any.
std::exception_ptr nestedIn(const std::exception_ptr& error) {
  // An exception_ptr reveals its content only by being rethrown. What std::throw_with_nested
  // throws also derives from std::nested_exception, so the first handler catches it; a plain error
  // lands in the catch-all and yields null.
  try {
    std::rethrow_exception(error);
  } catch (const std::nested_exception& n) {
    return n.nested_ptr();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

// The kind decides first, and the message only splits kinds that cover two situations. Those
// message checks are case-sensitive, since the text is not lower-cased here as it is in
// classifyError.
UserMsg classifyHttpError(const platform::HttpError& error, const std::exception_ptr& inner) {
  using K = platform::HttpError::Kind;
  switch (error.kind) {
    // A reply that came in, too slowly, is the provider's doing.
    case K::Timeout: return error.message.contains(QLatin1String("too slow")) ? UserMsg::providerSlow : UserMsg::network;
    case K::Tls:
    case K::Dns: return UserMsg::network;
    // A reply cut mid-body came from a provider that answered.
    case K::Connect: return error.message.startsWith(QLatin1String("reply cut short")) ? UserMsg::providerReply
                                                                                      : UserMsg::network;
    case K::Protocol: return UserMsg::providerReply;
    case K::TooLarge: return UserMsg::replyTooLarge;
    case K::Redirect: return error.message.startsWith(QLatin1String("too many redirects")) ? UserMsg::tooManyRedirects
                                                                                          : UserMsg::providerReply;
    case K::HttpStatus:
      return (error.httpStatus == 401 || error.httpStatus == 403) ? UserMsg::invalidCredentials
                                                                   : UserMsg::providerReply;
    case K::Cancelled: return UserMsg::generic;
    default: break;
  }
  // Any other kind: the class of a wrapped non-HTTP inner error when that says something.
  if (inner && !platform::thrownHttpError(inner)) {
    // Since inner is not an HTTP error at this point, classifyException goes by its text and
    // cannot call back into this function. A generic answer adds nothing, so the result then stays
    // network.
    const UserMsg innerMsg = classifyException(inner);
    if (innerMsg != UserMsg::generic) return innerMsg;
  }
  return UserMsg::network;
}

UserMsg classifyException(const std::exception_ptr& error) {
  if (!error) return UserMsg::generic;
  // The client's error in either thrown form (as is, or as HttpRequestError) goes by its
  // kind and status; its message alone would read as "generic".
  if (const std::optional<platform::HttpError> http = platform::thrownHttpError(error))
    return classifyHttpError(*http, nestedIn(error));
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return classifyError(QString::fromUtf8(e.what()));
  } catch (const QString& text) {
    return classifyError(text);
  } catch (...) {
    return UserMsg::generic;
  }
}

// The first match wins, so narrow phrases stand before broad ones. "Reply cut short: connection
// closed" is providerReply, though "connection" further down would make it network; likewise
// "timeout: reply too slow" is providerSlow. A new phrase belongs above any broader one that its
// messages also contain.
UserMsg classifyError(const QString& raw) {
  // Matched against the lower-cased text, so the pattern is lower case too. The word boundary
  // makes 401 and 403 match but not a longer number such as 4010.
  static const QRegularExpression status40x(QStringLiteral("status code of 40[13]\\b"));
  static const QRegularExpression httpFor(QStringLiteral("\\bhttp \\d{3} for\\b"));
  const QString t = raw.toLower();
  if (t.trimmed().isEmpty()) return UserMsg::generic;
  if (t.contains(QLatin1String("invalid xtream credentials"))) return UserMsg::invalidCredentials;
  if (status40x.match(t).hasMatch()) return UserMsg::invalidCredentials;
  if (t.contains(QLatin1String("account expired or banned"))) return UserMsg::accountExpired;
  if (containsAny(t, {"returned 0 channels", "returned no live channels", "returned 0 usable records"}))
    return UserMsg::noChannels;
  // The downloads' own refusal: the room they keep free, not a full disk.
  if (t.contains(QLatin1String("not enough free space"))) return UserMsg::needsRoom;
  if (containsAny(t, {"storage is full", "disk is full", "no space left"})) return UserMsg::storageFull;
  if (t.contains(QLatin1String("sent an empty playlist"))) return UserMsg::emptyPlaylist;
  if (t.contains(QLatin1String("provider is blocking"))) return UserMsg::providerBlocked;
  if (containsAny(t, {"no provider account", "no server credentials"})) return UserMsg::noPlaylistLinked;
  if (containsAny(t, {"playlist input is empty", "invalid url", "missing username", "selected file is empty"}))
    return UserMsg::playlistAddress;
  if (containsAny(t, {"not valid json", "holds no channel list", "request failed", "formatexception"}))
    return UserMsg::providerReply;
  if (httpFor.match(t).hasMatch()) return UserMsg::providerReply;
  // The HTTP client's and the downloads' own words for a provider that answered badly.
  if (t.contains(QLatin1String("too many redirects"))) return UserMsg::tooManyRedirects;
  if (t.contains(QLatin1String("reply too large"))) return UserMsg::replyTooLarge;
  if (containsAny(t, {"reply cut short", "bad response from server", "refused redirect"})) return UserMsg::providerReply;
  if (t.contains(QLatin1String("too slow"))) return UserMsg::providerSlow;
  if (containsAny(t, {"timeout", "timed out", "dioexception", "socketexception", "clientexception", "httpexception",
                      "tlsexception", "handshake", "connection", "failed host lookup", "network"}))
    return UserMsg::network;
  return UserMsg::generic;
}

// Without a default label, a class added to UserMsg but not here gets the generic sentence.
QString userMessageKey(UserMsg msg) {
  switch (msg) {
    case UserMsg::network: return QStringLiteral("providerUnreachable");
    case UserMsg::invalidCredentials: return QStringLiteral("errInvalidCredentials");
    case UserMsg::accountExpired: return QStringLiteral("errAccountExpired");
    case UserMsg::noChannels: return QStringLiteral("errNoChannels");
    case UserMsg::providerBlocked: return QStringLiteral("errProviderBlocked");
    case UserMsg::providerReply: return QStringLiteral("errProviderReply");
    case UserMsg::playlistAddress: return QStringLiteral("errPlaylistAddress");
    case UserMsg::noPlaylistLinked: return QStringLiteral("errNoPlaylistLinked");
    case UserMsg::storageFull: return QStringLiteral("errStorageFull");
    case UserMsg::needsRoom: return QStringLiteral("errNeedsRoom");
    case UserMsg::emptyPlaylist: return QStringLiteral("errEmptyPlaylist");
    case UserMsg::replyTooLarge: return QStringLiteral("errReplyTooLarge");
    case UserMsg::tooManyRedirects: return QStringLiteral("errTooManyRedirects");
    case UserMsg::providerSlow: return QStringLiteral("errProviderSlow");
    case UserMsg::generic: break;
  }
  return QStringLiteral("errGeneric");
}

QString userMessageText(const AppLocalizations& strings, UserMsg msg) { return strings._s(userMessageKey(msg)); }

QString userMessage(const AppLocalizations& strings, const QString& text) {
  // Read back as a raw text, a sentence in another language than English would lose its class.
  if (text.isEmpty()) return userMessageText(strings, UserMsg::generic);
  // Walks the enum by number, which relies on consecutive values with generic last; a class placed
  // after generic would not be recognised as a finished sentence.
  for (int i = 0; i <= int(UserMsg::generic); ++i) {
    if (text == userMessageText(strings, UserMsg(i))) return text;
  }
  // These two sentences belong to no UserMsg class, so the loop above cannot find them.
  for (const char* key : {"playlistSwitchLoadFailed", "failedGetMac"}) {
    if (text == strings._s(QLatin1String(key))) return text;
  }
  // One that names a folder of the player's and what is wrong with it.
  for (const auto fill : {&AppLocalizations::storageFolderIsFile, &AppLocalizations::storageFolderNoAccess,
                          &AppLocalizations::storageFolderReadOnly}) {
    // The folder name is unknown, so a control character stands in for it and marks where the
    // sentence splits. If the sentence reads "Folder X is a file", the text must start with
    // "Folder " and end with " is a file". The length test, here 7 + 1 + 10 = 18, keeps the two
    // ends from overlapping and leaves at least one character for the name.
    const QString shape = (strings.*fill)(QStringLiteral("\x1f"));
    const qsizetype at = shape.indexOf(QChar(0x1f));
    if (at >= 0 && text.size() >= shape.size() && text.startsWith(shape.left(at)) && text.endsWith(shape.mid(at + 1))) {
      return text;
    }
  }
  return userMessageText(strings, classifyError(text));
}

// Expects the raw failure text: unlike userMessage, it does not recognise a sentence that is
// already localised.
QString sectionFailureKey(const QString& failure, bool live) {
  const UserMsg msg = classifyError(failure);
  if (msg == UserMsg::storageFull && !live) return QStringLiteral("prefsDiskFull");
  return userMessageKey(msg);
}

}  // namespace ombrix::user_error_map
