#pragma once
// Turns a failure of loading a provider's catalogue into one of fourteen user-facing classes and
// then into a localised sentence. Only these sentences reach the screen; raw failure texts
// (which may name hosts or server replies) never do.
#include <QString>
#include <exception>

namespace ombrix {

class AppLocalizations;

namespace platform {
struct HttpError;
}

enum class UserMsg {
  network,
  invalidCredentials,
  accountExpired,
  noChannels,
  providerBlocked,
  providerReply,
  playlistAddress,
  noPlaylistLinked,
  storageFull,    // the device's storage is full: the catalogue could not be written
  needsRoom,      // a download would leave less free space than the player keeps free
  emptyPlaylist,     // the provider answered with an empty body
  replyTooLarge,     // the reply was (or announced itself) past what the app takes
  tooManyRedirects,  // the provider's redirects went round in a loop
  providerSlow,      // the provider answered, but its reply came in too slowly
  generic,
};

namespace user_error_map {

// The class of a thrown object: the HTTP client's error (platform::HttpError thrown as is or
// platform::HttpRequestError, optionally with a nested inner error) by its kind and status,
// any other std::exception by its text, a thrown QString by its text; anything else is
// generic.
UserMsg classifyException(const std::exception_ptr& error);
// The class of an HTTP client failure; `inner` is the error it wraps, if any.
UserMsg classifyHttpError(const platform::HttpError& error, const std::exception_ptr& inner = nullptr);
// The class of an error text (the fixed messages the sources and loaders throw).
UserMsg classifyError(const QString& text);

// The localisation key of a class ("providerUnreachable", "errInvalidCredentials" ...).
QString userMessageKey(UserMsg msg);
QString userMessageText(const AppLocalizations& strings, UserMsg msg);
// The sentence of an error text; a text that already is one of these sentences (state that
// keeps the sentence, not the raw failure) stays as it is.
QString userMessage(const AppLocalizations& strings, const QString& text);

// The localisation key of the line a browser shows for a section whose load failed with
// `failure`: the key of its class, except that a full disk names the full storage as
// "prefsDiskFull" for movies and series (the "errStorageFull" sentence speaks of the channel
// list). Only a connection that failed reads as the provider out of reach.
QString sectionFailureKey(const QString& failure, bool live);

}  // namespace user_error_map
}  // namespace ombrix
