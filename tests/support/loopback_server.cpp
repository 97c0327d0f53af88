/*
 * Runs an in-process HTTP or HTTPS server whose replies the tests script, and records what clients
 * sent. Registration stores handlers under a path, and a request on a server thread is recorded,
 * matched to the most specific handler, and its reply turned into a plain, ranged, slow, stalled,
 * cut-off or endless body. Test threads and server threads meet in one Impl, where a mutex guards
 * the routes, the captured requests and two flags, and a condition variable wakes sleeping
 * replies. Shutdown has to raise the stop flag and wake those sleepers before it joins the
 * listening thread, or a stalled reply would hold it up.
 */
#include "support/loopback_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace ombrix::test {

namespace {

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// windowBits 15 + 16 writes a gzip wrapper, plain 15 a zlib stream ("deflate" on the wire).
std::string compress(const std::string& in, bool gzip) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The output is sized for the worst case up front, so a single deflate call with Z_FINISH can
  // complete the stream. Anything but Z_STREAM_END below then counts as a failure.
  std::string out(deflateBound(&zs, uLong(in.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = uInt(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // Runs before the result is checked, so the zlib state is released on the throwing path too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Owns one reference to the key and one to the certificate. The OpenSSL free functions accept
// null, so a half-filled pair can be destroyed when makeSelfSigned throws.
struct KeyAndCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~KeyAndCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// A throw-away self-signed certificate for 127.0.0.1, made fresh for every server.
void makeSelfSigned(KeyAndCert& kc) {
  kc.key = EVP_EC_gen("P-256");
  kc.cert = X509_new();
  if (!kc.key || !kc.cert) throw std::runtime_error("cannot create a test certificate");
  // X.509 versions count from zero: 2 means v3, which the extension added below requires.
  X509_set_version(kc.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(kc.cert), 1);
  // Valid from an hour ago until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(kc.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(kc.cert), 24 * 3600);
  X509_set_pubkey(kc.cert, kc.key);
  X509_NAME* name = X509_get_subject_name(kc.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  // Issuer equals subject, which is what makes the certificate self-signed.
  X509_set_issuer_name(kc.cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, kc.cert, kc.cert, nullptr, nullptr, 0);
  // Clients that check the host of an IP URL look for an IP entry in the subject alternative name,
  // so the common name alone would not do.
  if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(kc.cert, san, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(san);
  }
  // Signing comes last because the signature covers the fields set above; a later change would
  // invalidate it.
  if (X509_sign(kc.cert, kc.key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign a test certificate");
}

// One "a-b", "a-" or "-n" range within total bytes; nullopt when unsatisfiable or malformed.
std::optional<std::pair<size_t, size_t>> parseRange(const std::string& rangeText, size_t total) {
  // Both ends of the result are inclusive. With total 100, "90-200" gives 90 to 99, "-30" gives 70
  // to 99, and "100-" gives nullopt. The caller must pass a total above zero, since total - 1
  // would wrap around. Lists with a comma are refused.
  const size_t dash = rangeText.find('-');
  if (dash == std::string::npos || rangeText.find(',') != std::string::npos) return std::nullopt;
  try {
    if (dash == 0) {
      const size_t n = std::stoul(rangeText.substr(1));
      if (n == 0) return std::nullopt;
      // A suffix longer than the body means the whole body.
      return std::make_pair(n >= total ? 0 : total - n, total - 1);
    }
    const size_t first = std::stoul(rangeText.substr(0, dash));
    size_t last = dash + 1 < rangeText.size() ? std::stoul(rangeText.substr(dash + 1)) : total - 1;
    last = std::min(last, total - 1);
    if (first >= total || first > last) return std::nullopt;
    return std::make_pair(first, last);
  } catch (const std::exception&) {
    // std::stoul throws on text without digits, such as a lone "-", and on numbers out of range.
    return std::nullopt;
  }
}

// One registration under a path; an empty query matches whatever parameters come.
struct Route {
  std::map<std::string, std::string> query;
  LoopbackServer::Handler handler;
};

}  // namespace

// An absent header and one sent with an empty value both give an empty string; hasHeader tells
// them apart.
std::string CapturedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (equalsNoCase(k, name)) return v;
  }
  return {};
}

bool CapturedRequest::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
}

std::string CapturedRequest::param(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

CannedReply CannedReply::text(std::string body, int status) {
  CannedReply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = "text/plain; charset=utf-8";
  return r;
}

// Leaves encoding at Identity, so handle() sends these bytes as they are. Setting encoding on the
// result as well would compress the body twice.
CannedReply CannedReply::gzipped(const std::string& body, int status) {
  CannedReply r = text(compress(body, true), status);
  r.headers.emplace_back("Content-Encoding", "gzip");
  return r;
}

CannedReply CannedReply::redirect(std::string location, int status) {
  CannedReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct LoopbackServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;

  // Guards stopping, stallsReleased, routes and captured. The counter abandoned is atomic instead,
  // as the reply threads raise it without the lock.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool stallsReleased = false;
  std::map<std::string, std::vector<Route>> routes;
  std::vector<CapturedRequest> captured;
  std::atomic<size_t> abandoned{0};

  // Sleeps up to ms; false when the server is shutting down.
  bool pause(int ms) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate, so the result is negated: true means the time passed
    // undisturbed. With ms 0 this is just a check for shutdown.
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }
  // Nothing resets stallsReleased, so after the first release later stalls pass straight through.
  void waitForRelease() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return stopping || stallsReleased; });
  }

  void handle(const httplib::Request& req, httplib::Response& res);
};

void LoopbackServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  // The copy is taken before the request is altered below, so tests still see the Range and
  // Accept-Encoding headers the client sent.
  CapturedRequest cap;
  cap.method = req.method;
  cap.path = req.path;
  cap.params.insert(req.params.begin(), req.params.end());
  for (const auto& [k, v] : req.headers) {
    // httplib adds the peer address as a pseudo header; it was not sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    cap.headers.emplace_back(k, v);
  }
  cap.body = req.body;

  // Keep httplib from applying ranges or compressing on its own: replies do exactly what the
  // test asked for.
  auto& mutableReq = const_cast<httplib::Request&>(req);
  mutableReq.ranges.clear();
  mutableReq.headers.erase("Accept-Encoding");

  Handler handler;
  {
    std::lock_guard lock(mutex);
    // Recorded before a reply exists, so a client holding its answer can count on the request
    // being in the list.
    captured.push_back(cap);
    const auto it = routes.find(req.path);
    if (it != routes.end()) {
      size_t best = 0;
      for (const Route& route : it->second) {
        const bool matches = std::all_of(route.query.begin(), route.query.end(),
                                         [&](const auto& q) {
                                           // A parameter may be repeated in the request; one equal
                                           // value among them is enough.
                                           const auto [b, e] = cap.params.equal_range(q.first);
                                           return std::any_of(b, e, [&](const auto& p) { return p.second == q.second; });
                                         });
        // For a request with a=1 and b=2, a route asking for a=1 beats one without a query.
        // Between equally specific matches, the one registered later wins.
        if (matches && (!handler || route.query.size() >= best)) {
          handler = route.handler;
          best = route.query.size();
        }
      }
    }
  }
  // Runs on a copy of the handler with the mutex released, so a handler may call on() or
  // requests() on this server without deadlocking.
  CannedReply reply = handler ? handler(cap) : CannedReply::text("not found", 404);

  std::string body = reply.body;
  if (reply.encoding != CannedReply::Encoding::Identity) {
    body = compress(body, reply.encoding == CannedReply::Encoding::Gzip);
    res.set_header("Content-Encoding", reply.encoding == CannedReply::Encoding::Gzip ? "gzip" : "deflate");
  }
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);

  if (reply.ranges) {
    res.set_header("Accept-Ranges", "bytes");
    const std::string range = cap.header("Range");
    if (range.rfind("bytes=", 0) == 0 && !body.empty()) {
      // Ranges count bytes of the body as encoded above, so for a gzip reply they cut the
      // compressed stream.
      const size_t total = body.size();
      std::optional<std::pair<size_t, size_t>> span = parseRange(range.substr(6), total);
      if (span) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(span->first) + "-" + std::to_string(span->second) +
                                            "/" + std::to_string(total));
        // Both ends are inclusive, hence the + 1: 90 to 99 is 10 bytes.
        body = body.substr(span->first, span->second - span->first + 1);
      } else {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(total));
        body.clear();
      }
    }
  }

  auto shared = std::make_shared<std::string>(std::move(body));
  // The first matching branch decides: drop or stall, then an endless tail, then slow chunks, then
  // a plain body. The body sits in a shared pointer because the providers run after this function
  // has returned.
  if (reply.drop || reply.stall) {
    const size_t cut = std::min(reply.drop ? reply.dropAfterBytes : reply.stallAfterBytes, shared->size());
    const bool stall = reply.stall;
    // With a 10-byte body and dropAfterBytes 4, the client is promised 10 bytes and gets 4.
    const size_t announced = reply.drop && reply.announcedBytes > 0 ? reply.announcedBytes : shared->size();
    res.set_content_provider(announced, reply.contentType,
                             [this, shared, cut, stall](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < cut) sink.write(shared->data() + offset, cut - offset);
                               if (stall) waitForRelease();
                               return false;  // closes the connection with the body incomplete
                             });
  } else if (!reply.endlessTail.empty()) {
    auto tail = std::make_shared<std::string>(reply.endlessTail);
    const int delay = reply.chunkDelayMs;
    res.set_chunked_content_provider(reply.contentType,
                                     [this, shared, tail, delay](size_t offset, httplib::DataSink& sink) {
                                       // No delay before the first piece. A shutdown leaves here,
                                       // so it is not counted as abandoned.
                                       if (!pause(offset > 0 ? delay : 0)) return false;  // ends on shutdown
                                       const bool sent =
                                           offset < shared->size()
                                               ? sink.write(shared->data() + offset, shared->size() - offset)
                                               : sink.write(tail->data(), tail->size());
                                       if (!sent) ++abandoned;
                                       return sent;
                                     });
  } else if (reply.chunkDelayMs > 0) {
    // A chunk of zero bytes would never move the offset forward, so at least one byte goes out
    // each time.
    const size_t chunk = std::max<size_t>(1, reply.chunkSize);
    const int delay = reply.chunkDelayMs;
    res.set_chunked_content_provider(reply.contentType,
                                     [this, shared, chunk, delay](size_t offset, httplib::DataSink& sink) {
                                       // 2500 bytes in chunks of 1024 go out as 1024, 1024 and
                                       // 452; the call at offset 2500 then ends the chunked body
                                       // properly.
                                       if (offset >= shared->size()) {
                                         sink.done();
                                         return true;
                                       }
                                       if (offset > 0 && !pause(delay)) return false;
                                       const size_t n = std::min(chunk, shared->size() - offset);
                                       return sink.write(shared->data() + offset, n);
                                     });
  } else {
    res.set_content(*shared, reply.contentType);
  }
}

LoopbackServer::LoopbackServer(Scheme scheme) : _impl(std::make_unique<Impl>()), _scheme(scheme) {
  if (scheme == Scheme::Https) {
    KeyAndCert kc;
    makeSelfSigned(kc);
    _impl->server = std::make_unique<httplib::SSLServer>(kc.cert, kc.key);  // takes its own references
  } else {
    _impl->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *_impl->server;
  if (!s.is_valid()) throw std::runtime_error("loopback server is not usable");
  // In seconds. An idle kept-alive connection occupies a worker thread, and a short limit keeps
  // the shutdown from waiting long for it.
  s.set_keep_alive_timeout(1);
  // The raw pointer holds because the destructor joins the thread before Impl is freed.
  auto handler = [impl = _impl.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);

  // Binding happens here, not on the thread, so the port is known and a failure can be thrown to
  // the caller.
  _port = s.bind_to_any_port("127.0.0.1");
  if (_port <= 0) throw std::runtime_error("loopback server cannot bind");
  // Lets the wait below finish if listening fails at once and is_running() never turns true.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  _impl->thread = std::thread([&s, ended] {
    s.listen_after_bind();
    *ended = true;
  });
  // However long a busy machine takes to start the thread: a stop() before the loop runs
  // would be lost, and the loop would then never end.
  while (!s.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(_impl->mutex);
    // Set under the mutex so that a thread about to sleep cannot miss the wake-up.
    _impl->stopping = true;
  }
  _impl->wake.notify_all();
  _impl->server->stop();
  // Returns once the listening loop has ended; the members its thread uses must outlive it.
  if (_impl->thread.joinable()) _impl->thread.join();
}

void LoopbackServer::on(const std::string& path, CannedReply reply, std::map<std::string, std::string> query) {
  on(path, Handler([reply = std::move(reply)](const CapturedRequest&) { return reply; }), std::move(query));
}

// May be called while the server runs. A request already being answered keeps its own copy of the
// handler it found.
void LoopbackServer::on(const std::string& path, Handler handler, std::map<std::string, std::string> query) {
  std::lock_guard lock(_impl->mutex);
  auto& list = _impl->routes[path];
  // A later registration with the same query replaces the earlier one.
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Route& r) { return r.query == query; }), list.end());
  list.push_back({std::move(query), std::move(handler)});
}

std::string LoopbackServer::baseUrl() const {
  return std::string(_scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port);
}

std::string LoopbackServer::url(const std::string& path) const { return baseUrl() + path; }

std::vector<CapturedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(_impl->mutex);
  // Returns a copy, so the caller can walk it while further requests arrive.
  return _impl->captured;
}

CapturedRequest LoopbackServer::lastRequest() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->captured.empty() ? CapturedRequest() : _impl->captured.back();
}

size_t LoopbackServer::requestCount(const std::string& path) const {
  std::lock_guard lock(_impl->mutex);
  if (path.empty()) return _impl->captured.size();
  // Compares the path alone, without the query.
  return size_t(std::count_if(_impl->captured.begin(), _impl->captured.end(),
                              [&](const CapturedRequest& r) { return r.path == path; }));
}

// Forgets the requests only; the registered routes stay.
void LoopbackServer::clearRequests() {
  std::lock_guard lock(_impl->mutex);
  _impl->captured.clear();
}

void LoopbackServer::releaseStalls() {
  {
    std::lock_guard lock(_impl->mutex);
    _impl->stallsReleased = true;
  }
  // Wakes pausing replies as well, but their predicate looks at stopping alone, so they go back to
  // sleep for the rest of their delay.
  _impl->wake.notify_all();
}

size_t LoopbackServer::abandonedReplies() const { return _impl->abandoned.load(); }

}  // namespace ombrix::test
