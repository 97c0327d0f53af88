// The provider's streams, from the files make_test_media.sh made:
//   /live/<user>/<pass>/<id>.m3u8        a live HLS playlist: a sliding window over the looping
//                                        2 s segments of hls_live/, advancing with the clock
//   /live/<user>/<pass>/hls/<seq>.ts     one segment of that window (sequence number seq)
//   /live/<user>/<pass>/<id>.ts (other)  an endless MPEG-TS: the same segments, looped and
//                                        sent at their own pace after a short head start
//   /movie|series/<user>/<pass>/<id>.m3u8  the HLS movie of hls_movie/ (VOD playlist)
//   /movie|series/<user>/<pass>/hls/movie_NNN.ts  its segments
//   /movie|series/<user>/<pass>/<id>.<ext>  the MP4 file (ranges honoured)
//   /timeshift/...                       the MPEG-TS file
// The login segments are read from the raw target, so an encoded "/" in a password stays
// inside its segment.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "demo_catalog.h"
#include "demo_registry.h"
#include "demo_util.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long long kSegmentMs = 2000;
constexpr int kWindow = 4;               // segments listed in the live playlist
constexpr long long kHeadStartMs = 4000;  // what an endless stream sends ahead of real time
constexpr size_t kChunk = 188 * 64;

// The looping live segments, read once.
struct LiveLoop {
  std::mutex mutex;
  bool loaded = false;
  std::vector<std::shared_ptr<const std::string>> segments;
  Clock::time_point epoch = Clock::now();

  std::vector<std::shared_ptr<const std::string>> load(const std::string& mediaDir) {
    std::lock_guard lock(mutex);
    if (!loaded) {
      loaded = true;
      for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/live_%03d.ts", i);
        std::string data = readFile(mediaDir + "/hls_live" + name);
        if (data.empty()) break;
        segments.push_back(std::make_shared<const std::string>(std::move(data)));
      }
    }
    return segments;
  }
  // The newest segment's sequence number: the window is full from the first request on.
  long long newestSeq() const {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count();
    return kWindow - 1 + ms / kSegmentMs;
  }
};

std::string livePlaylist(const LiveLoop& loop, size_t count) {
  const long long newest = loop.newestSeq();
  const long long first = newest - kWindow + 1;
  const long long n = static_cast<long long>(count);
  std::ostringstream out;
  out << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" << kSegmentMs / 1000 << "\n"
      << "#EXT-X-MEDIA-SEQUENCE:" << first << "\n"
      << "#EXT-X-DISCONTINUITY-SEQUENCE:" << (first > 0 ? (first - 1) / n : 0) << "\n";
  for (long long seq = first; seq <= newest; ++seq) {
    // The loop starts over: its timestamps do too.
    if (seq > 0 && seq % n == 0) out << "#EXT-X-DISCONTINUITY\n";
    out << "#EXTINF:" << kSegmentMs / 1000 << ".000,\nhls/" << seq << ".ts\n";
  }
  return out.str();
}

// An endless MPEG-TS over the looping segments, paced to real time.
void serveEndless(const Catalog& catalog, std::vector<std::shared_ptr<const std::string>> segments,
                  httplib::Response& res) {
  struct Cursor {
    size_t segment = 0;
    size_t offset = 0;
    double mediaMs = 0;
    Clock::time_point started = Clock::now();
  };
  auto cursor = std::make_shared<Cursor>();
  const Catalog* owner = &catalog;
  res.set_chunked_content_provider("video/mp2t", [segments, cursor, owner](size_t, httplib::DataSink& sink) {
    for (;;) {
      if (owner->stallsReleased.load() || !sink.is_writable()) return false;
      const double elapsed =
          double(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cursor->started).count());
      if (cursor->mediaMs <= elapsed + kHeadStartMs) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string& data = *segments[cursor->segment];
    const size_t n = std::min(kChunk, data.size() - cursor->offset);
    if (!sink.write(data.data() + cursor->offset, n)) return false;
    cursor->offset += n;
    cursor->mediaMs += double(kSegmentMs) * double(n) / double(data.size());
    if (cursor->offset >= data.size()) {
      cursor->offset = 0;
      cursor->segment = (cursor->segment + 1) % segments.size();
    }
    return true;
  });
}

std::string movieDir(const Catalog& catalog) { return catalog.config().mediaDir + "/hls_movie"; }

// The movie's playlist, its segment names moved under "hls/".
std::string moviePlaylist(const Catalog& catalog) {
  const std::string text = readFile(movieDir(catalog) + "/movie.m3u8");
  if (text.empty()) return {};
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out << "hls/";
    out << line << "\n";
  }
  return out.str();
}

// A run of ASCII digits of a length in [least, most].
bool allDigits(const std::string& s, size_t least, size_t most) {
  if (s.size() < least || s.size() > most) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void installMedia(Context& ctx) {
  Catalog& catalog = ctx.catalog;
  auto loop = sharedState<LiveLoop>(ctx, "media.liveLoop");
  ctx.server.Get(R"(/(live|movie|series|timeshift)/.+)", [&catalog, loop](const httplib::Request& req,
                                                                         httplib::Response& res) {
    std::string target = req.target.empty() ? req.path : req.target;
    target = target.substr(0, target.find('?'));
    std::vector<std::string> segments;
    size_t pos = 1;
    while (pos <= target.size()) {
      const size_t slash = target.find('/', pos);
      const size_t end = slash == std::string::npos ? target.size() : slash;
      segments.push_back(httplib::detail::decode_url(target.substr(pos, end - pos), false));
      pos = end + 1;
    }
    if (segments.size() < 4 || !catalog.credentialsOk(segments[1], segments[2])) {
      res.status = 403;
      return;
    }
    const std::string& kind = segments[0];
    const bool segment = segments.size() == 5 && segments[3] == "hls";
    if (segments.size() > 4 && !segment) {
      res.status = 404;
      return;
    }
    const std::string& name = segments.back();
    if (kind == "live") {
      const auto parts = loop->load(catalog.config().mediaDir);
      if (parts.empty()) {
        res.status = 404;
        return;
      }
      if (segment) {
        const std::string digits = endsWith(name, ".ts") ? name.substr(0, name.size() - 3) : std::string();
        if (!allDigits(digits, 1, 15)) {
          res.status = 404;
          return;
        }
        const long long seq = std::stoll(digits);
        if (seq > loop->newestSeq()) {  // not made yet
          res.status = 404;
          return;
        }
        res.set_content(*parts[size_t(seq % static_cast<long long>(parts.size()))], "video/mp2t");
      } else if (endsWith(name, ".m3u8")) {
        res.set_header("Cache-Control", "no-cache");
        res.set_content(livePlaylist(*loop, parts.size()), "application/vnd.apple.mpegurl");
      } else {
        serveEndless(catalog, parts, res);
      }
      return;
    }
    if (kind == "timeshift") {
      std::string data = readFile(catalog.mediaFor("live"));
      if (data.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(std::move(data), "video/mp2t");
      return;
    }
    // Movies and episodes.
    if (segment) {
      const bool movieSegment = name.size() == 12 && name.compare(0, 6, "movie_") == 0 && endsWith(name, ".ts") &&
                                allDigits(name.substr(6, 3), 3, 3);
      std::string data = movieSegment ? readFile(movieDir(catalog) + "/" + name) : std::string();
      if (data.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(std::move(data), "video/mp2t");
    } else if (endsWith(name, ".m3u8")) {
      std::string playlist = moviePlaylist(catalog);
      if (playlist.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(std::move(playlist), "application/vnd.apple.mpegurl");
    } else {
      std::string data = readFile(catalog.mediaFor("movie"));
      if (data.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(std::move(data), "video/mp4");
    }
  });
}

const Module kMedia("media", &installMedia);

}  // namespace
}  // namespace demo
