#pragma once
// M3U playlists as the player reads them. Lines end at LF, CR LF or a lone CR and are
// trimmed of Unicode white space (a byte-order mark included): "#EXTM3U" is the header (its
// url-tvg / x-tvg-url names the guide), "#EXTINF" describes the next entry (attributes, a
// comma, the title; a URL after the comma is the entry's own), "##" and other "#" lines are
// ignored, and any other line is the pending entry's address or a bare entry of its own.
//
// Every entry becomes a Channel filed as live, movie, series or radio by its group title
// (or, without one, its name and file ending); links are resolved against the playlist's
// directory and kept only with a scheme the player streams from. Everything works on the
// UTF-8 bytes in one pass, so a million entries parse in about a second.
#include "models/playlist_data.h"
#include "platform/async.h"

#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// Schemes a stream link may have: http, https, rtmp, rtsp, udp and rtp (case-insensitive).
bool m3uIsStreamScheme(std::string_view scheme);

// The per-parse line accumulator shared by the in-memory and the file parsers.
class M3uAccumulator {
public:
  // baseUrl: the playlist's directory ("http://host/p/"), empty for uploaded text.
  explicit M3uAccumulator(const QString& baseUrl = {});
  ~M3uAccumulator();
  M3uAccumulator(const M3uAccumulator&) = delete;
  M3uAccumulator& operator=(const M3uAccumulator&) = delete;

  // One line without its terminator, valid UTF-8, not yet trimmed.
  void addLine(std::string_view line);
  // Feeds every line of a valid UTF-8 text (LF, CR LF or CR endings).
  void addText(std::string_view text);
  // The playlist: name "M3U", the four lists, the groups in order of first appearance and
  // {"source": "m3u", "epgUrl"?, "droppedEntries"?, "droppedLogos"?}.
  PlaylistData finish();
  // Appends what the accumulators fed the text right after this one's gathered, in order
  // (their entries numbered on from this one's), leaving them empty.
  void absorb(const std::vector<M3uAccumulator*>& next);

private:
  struct State;
  std::unique_ptr<State> _s;
};

class M3uParser {
public:
  // Uploaded playlist text; synchronous, for a background worker. Links stay as written
  // (there is no base to resolve them against), so relative ones are dropped.
  static PlaylistData parse(const QString& text);

  // Downloads the playlist to a temporary file (NetworkService), parses the file in a
  // background worker, recategorises it there and deletes the file in every case. A download
  // failure passes through unchanged.
  static platform::Task<PlaylistData> parseFromUrl(QString url, platform::CancelToken cancel = {});

  // The worker body: streams the file in large blocks (never holding it whole), malformed
  // UTF-8 replaced, then recategorizeAndSortPlaylist. Throws on a read error.
  static PlaylistData parseFileWorker(const QString& path, const QString& baseUrl);
  // The same without recategorising. Reads blocks of blockBytes; lines longer than
  // maxLineBytes are skipped whole (a sane playlist line is a few hundred bytes). A file of
  // n pieceBytes (n of 2 or more) is read in up to kMaxPieces pieces on threads of their own
  // (pieceBytes 0: one piece); a smaller one is not, a thread's first use of fresh memory costs
  // more there than it saves.
  static PlaylistData parseFile(const QString& path, const QString& baseUrl, size_t blockBytes = kBlockBytes,
                                size_t maxLineBytes = kMaxLineBytes, size_t pieceBytes = kPieceBytes);

  // Directory of a playlist URL: scheme://host[:port other than the default]/dir/ ("/" when
  // the path has none). Empty when the URL has no scheme or host.
  static QString baseUrl(const QString& playlistUrl);

  static constexpr size_t kBlockBytes = 4 * 1024 * 1024;
  static constexpr size_t kMaxLineBytes = 8 * 1024 * 1024;
  static constexpr size_t kPieceBytes = 32 * 1024 * 1024;
  static constexpr int kMaxPieces = 4;
};

}  // namespace ombrix
