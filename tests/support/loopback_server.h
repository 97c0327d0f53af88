#pragma once
// A real HTTP (or HTTPS, self-signed) server on 127.0.0.1 with an ephemeral port, for tests of
// anything that talks HTTP. Replies are canned per path (optionally per query) or computed by
// a handler; every request is captured for assertions. Runs on its own threads and stops in
// its destructor.
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::test {

struct CapturedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;              // query (and form) parameters
  std::vector<std::pair<std::string, std::string>> headers;    // as received
  std::string body;

  // First header of that name, case-insensitive; empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  std::string param(const std::string& name) const;
};

struct CannedReply {
  int status = 200;
  std::string body;
  // Not a text type on purpose: the server never compresses on its own, only when asked below.
  std::string contentType = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;

  enum class Encoding { Identity, Gzip, Deflate };
  Encoding encoding = Encoding::Identity;  // compress the body and set Content-Encoding
  bool ranges = false;                     // honour "Range: bytes=a-b" with 206 / 416

  // Slow body: sent chunked in pieces of chunkSize with chunkDelayMs between them.
  int chunkDelayMs = 0;
  size_t chunkSize = 1024;

  // Stall: headers (with the full Content-Length) and the first stallAfterBytes bytes of the
  // body go out, then the server sends nothing more until releaseStalls() or shutdown.
  bool stall = false;
  size_t stallAfterBytes = 0;

  // Drop: headers (with the full Content-Length) and the first dropAfterBytes bytes go out,
  // then the connection is closed.
  bool drop = false;
  size_t dropAfterBytes = 0;
  // With drop: the Content-Length announced instead of the body's size (0: the body's).
  size_t announcedBytes = 0;

  // Endless body: body, then this text again and again (chunked, chunkDelayMs between
  // pieces) until the client goes away.
  std::string endlessTail;

  static CannedReply text(std::string body, int status = 200);
  // The body gzipped once here, sent as is with "Content-Encoding: gzip" (a large body is not
  // compressed again on every request).
  static CannedReply gzipped(const std::string& body, int status = 200);
  static CannedReply redirect(std::string location, int status = 302);
};

class LoopbackServer {
public:
  enum class Scheme { Http, Https };
  using Handler = std::function<CannedReply(const CapturedRequest&)>;

  explicit LoopbackServer(Scheme scheme = Scheme::Http);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Reply for a path. With query, only requests carrying all those parameter values match;
  // the match with the most parameters wins. Unknown paths get 404.
  void on(const std::string& path, CannedReply reply, std::map<std::string, std::string> query = {});
  void on(const std::string& path, Handler handler, std::map<std::string, std::string> query = {});

  int port() const { return _port; }
  std::string baseUrl() const;                   // "http://127.0.0.1:<port>"
  std::string url(const std::string& path) const;  // baseUrl() + path
  QString qurl(const std::string& path) const { return QString::fromStdString(url(path)); }

  std::vector<CapturedRequest> requests() const;
  CapturedRequest lastRequest() const;  // empty when none arrived
  size_t requestCount(const std::string& path = {}) const;
  void clearRequests();

  // Lets stalled bodies end, now and from then on (the connection closes without the rest).
  void releaseStalls();
  // Endless replies whose client went away (the server's next write failed).
  size_t abandonedReplies() const;

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
  int _port = 0;
  Scheme _scheme;
};

}  // namespace ombrix::test
