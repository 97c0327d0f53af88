/*
 * Downloads a guide, checks and scans it while it arrives, and replaces the guide file only once
 * the new one has been decoded and written out. The owner side starts a worker, which feeds HTTP
 * chunks through Pipe into the scanner, saves to a ".tmp" name and renames it under the publish
 * gate. Owner and worker share the gate and a cancel flag; progress and the outcome come back
 * through the worker's handlers. The first call of complete() settles the result, and later ones
 * are ignored.
 */
#include "services/epg/epg_refresh_job.h"

#include "platform/http_client.h"
#include "platform/inflate.h"
#include "platform/log.h"
#include "platform/worker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorofuture.h>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ombrix {

using platform::HttpClient;
using platform::HttpError;
using platform::HttpHeaders;
using platform::HttpRequest;
using platform::HttpResult;
using platform::InflateError;
using platform::InflateResult;
using platform::StreamInflater;

// ---- publish gate ------------------------------------------------------------------------

int EpgPublishGate::generation() const {
  std::lock_guard lock(_mutex);
  return _generation;
}

void EpgPublishGate::bump() {
  std::lock_guard lock(_mutex);
  ++_generation;
}

// The lock stays held while fn runs, so a bump() on another thread falls wholly before or wholly
// after it. A stale generation returns false without running fn.
bool EpgPublishGate::runIfCurrent(int generation, const std::function<bool()>& fn) {
  std::lock_guard lock(_mutex);
  if (generation != _generation) return false;
  return fn();
}

// Lets the owner set the cancel flag so that a rename inside runIfCurrent() is either finished by
// then or sees the flag.
void EpgPublishGate::locked(const std::function<void()>& fn) {
  std::lock_guard lock(_mutex);
  fn();
}

// ---- body tests --------------------------------------------------------------------------

namespace epg_job_detail {

namespace {
bool isBlank(uchar c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
uchar lower(uchar c) { return (c >= 'A' && c <= 'Z') ? uchar(c + 32) : c; }

bool startsWithCi(const uchar* p, qsizetype n, const char* word) {
  qsizetype i = 0;
  for (; word[i]; ++i) {
    // Only the text is lower-cased, so the word must be passed in lower case.
    if (i >= n || lower(p[i]) != uchar(word[i])) return false;
  }
  return true;
}

bool findTv(const uchar* p, qsizetype n) {
  // Needs one byte after "<tv": "<tvshow>" is not taken for the root, and a "<tv" at the very end
  // stays unfound until more text arrives.
  for (qsizetype i = 0; i + 3 < n; ++i) {
    if (p[i] != '<' || lower(p[i + 1]) != 't' || lower(p[i + 2]) != 'v') continue;
    const uchar c = p[i + 3];
    if (isBlank(c) || c == '/' || c == '>') return true;
  }
  return false;
}
}  // namespace

// Answers on as little text as it can: accept once a <tv> tag is seen, reject when the text cannot
// be a guide, undecided while more bytes may settle it. With final set, or a full window,
// undecided is no longer given.
Sniff sniffXml(QByteArrayView head, bool final) {
  const auto* b = reinterpret_cast<const uchar*>(head.data());
  const qsizetype n = head.size();
  qsizetype i = 0;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    i = 3;
  } else if (n > 0 && n < 3 && b[0] == 0xEF && !final) {
    return Sniff::undecided;
  }
  while (i < n && isBlank(b[i])) ++i;
  if (i >= n) return final || n >= kSniffWindow ? Sniff::reject : Sniff::undecided;
  if (b[i] != '<') return Sniff::reject;
  const uchar* p = b + i;
  const qsizetype rest = n - i;
  // A server's error page comes as HTML; it is tested before findTv() so that a "<tv" further
  // inside it cannot make it pass.
  for (const char* html : {"<html", "<!doctype html", "<head", "<body"}) {
    if (startsWithCi(p, rest, html)) return Sniff::reject;
  }
  if (findTv(p, rest)) return Sniff::accept;
  if (final || n >= kSniffWindow) return Sniff::reject;
  if (rest >= 2) {
    const uchar c = p[1];
    // Before the root only a declaration, a comment or a doctype may stand, hence '?', '!' or the
    // 't' of the root itself. "<rss" is thus refused at its second byte, without waiting for the
    // window to fill.
    if (c != '?' && c != '!' && c != 't' && c != 'T') return Sniff::reject;
  }
  return Sniff::undecided;
}

bool endsWithTvClose(QByteArrayView tail) {
  // XML allows comments, processing instructions and blanks after the root element; they are
  // peeled off the end before looking for the root's end tag ("</tv", blanks, ">").
  qsizetype n = tail.size();
  const auto endsWith = [&](QByteArrayView word) { return n >= word.size() && tail.sliced(n - word.size(), word.size()) == word; };
  for (;;) {
    while (n > 0 && isBlank(uchar(tail[n - 1]))) --n;
    if (endsWith("-->")) {
      // For "</tv> <!-- x -->" the end moves back to the "<!--"; the next round strips the blank
      // and finds "</tv>". A comment whose start lies before the kept tail gives false.
      const qsizetype open = tail.first(n - 3).lastIndexOf(QByteArrayView("<!--"));
      if (open < 0) return false;
      n = open;
    } else if (endsWith("?>")) {
      const qsizetype open = tail.first(n - 2).lastIndexOf(QByteArrayView("<?"));
      if (open < 0) return false;
      n = open;
    } else {
      break;
    }
  }
  // Takes "</tv >" as well: the '>' goes, then the blank, and the last four bytes are compared
  // without regard to case.
  if (n < 1 || tail[n - 1] != '>') return false;
  --n;
  while (n > 0 && isBlank(uchar(tail[n - 1]))) --n;
  if (n < 4) return false;
  return startsWithCi(reinterpret_cast<const uchar*>(tail.data()) + n - 4, 4, "</tv");
}

}  // namespace epg_job_detail

// ---- stale temporaries -------------------------------------------------------------------

int EpgRefreshJob::removeStaleTemporaries(const QString& dir, qint64 beforeMs) {
  int removed = 0;
  try {
    const QDir qdir(dir);
    const QFileInfoList files = qdir.entryInfoList({QStringLiteral("epg_v7_*.kez.tmp")},
                                                   QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& fi : files) {
      // Files changed at or after beforeMs stay, since a running job may still be writing them.
      if (fi.isSymLink() || fi.lastModified().toMSecsSinceEpoch() >= beforeMs) continue;
      if (QFile::remove(fi.absoluteFilePath())) ++removed;
    }
  } catch (...) {
  }
  return removed;
}

// ---- worker ------------------------------------------------------------------------------

namespace {

std::mutex g_hookMutex;
std::function<void()> g_beforeSave;
std::function<void()> g_beforeRename;
// One lock for all jobs of the process, so saves of different guides also wait for one another.
std::mutex g_saveMutex;

// Copied under the lock and run outside it, so one worker's hook never holds up another's.
void runHook(const std::function<void()>& slot) {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = slot;
  }
  if (hook) hook();
}

// Thrown to end a job from deep inside the pipeline. The reason becomes the job's result, unless
// the job was cancelled meanwhile.
struct Abort {
  QString reason;
  QString why;  // for the log: which limit, when one ended the job
};

using Sniff = epg_job_detail::Sniff;

// Decoding pipeline of one body: format decision on the first two bytes, our own inflate,
// the XML test on the decoded head, then straight into the scanner.
class Pipe {
public:
  // Scanner and limits are kept by reference and must outlive the pipe.
  Pipe(XmltvScanner& scanner, bool gzipHint, bool deflateHint, const EpgRefreshLimits& limits)
      : _scanner(scanner), _gzipHint(gzipHint), _deflateHint(deflateHint), _limits(limits) {}

  // Throws Abort.
  void feed(const char* data, size_t size) {
    if (size == 0) return;
    _wireBytes += qint64(size);
    // Counts bytes as they came over the network, before any inflating; onDecoded() limits the
    // decoded text separately.
    if (_wireBytes > _limits.maxWireBytes) throw Abort{QStringLiteral("io"), QStringLiteral("download too large")};
    if (!_decided) {
      _first.append(data, qsizetype(size));
      // A first chunk may hold a single byte, too little to tell the format. It waits in _first
      // and is routed together with the next one.
      if (_first.size() < 2) return;
      decide();
      const QByteArray first = std::exchange(_first, {});
      route(first.constData(), size_t(first.size()));
      return;
    }
    route(data, size);
  }

  // Throws Abort.
  void close() {
    if (!_decided) {
      _decided = true;
      const QByteArray first = std::exchange(_first, {});
      // The whole body was shorter than two bytes, so no format was chosen and it is treated as
      // plain text.
      onDecoded(first.constData(), size_t(first.size()));
    }
    if (_decoder && !_lengthMismatch) {
      // Lets the decoder hand out what it still holds and report a missing end. After a failed
      // size check this is skipped, as that stream has already ended in an error.
      const InflateResult r = _decoder->finish(sink());
      rethrowSinkAbort();
      if (!r.ok()) {
        // A gzip body cut before its trailer counts as whole when its text ends the guide.
        if (_gzip && r.error == InflateError::Truncated) {
          _lengthMismatch = true;
        } else {
          throw Abort{QStringLiteral("io")};
        }
      }
    }
    // The trailer is forgiven only when the text itself proves complete.
    if (_gzip && _lengthMismatch && !epg_job_detail::endsWithTvClose(_tail)) throw Abort{QStringLiteral("io")};
    if (_decodedBytes > 0 && !_accepted) {
      // The text will not grow any more, so a body that stayed undecided, such as an XML
      // declaration with nothing behind it, ends here as "notxml".
      if (epg_job_detail::sniffXml(_head, true) != Sniff::accept) throw Abort{QStringLiteral("notxml")};
      _accepted = true;
      _scanner.add(QByteArrayView(_head));
      _head.clear();
      checkScanner();
    }
    // A guide cut short, plain or compressed (a file cut on the server, a connection closed
    // early without a length), would replace the whole guide with its first part.
    if (_decodedBytes > 0 && !epg_job_detail::endsWithTvClose(_tail)) {
      throw Abort{QStringLiteral("io"), QStringLiteral("guide text ends before </tv>")};
    }
  }

  qint64 decodedBytes() const { return _decodedBytes; }

private:
  void decide() {
    _decided = true;
    const auto b0 = uchar(_first[0]);
    const auto b1 = uchar(_first[1]);
    // The body's own first bytes decide on gzip, whatever the headers say, so a .gz file served
    // without a Content-Encoding is still unpacked. Deflate needs both the header and a fitting
    // first byte, and anything else passes through as plain text.
    if (b0 == 0x1F && b1 == 0x8B) {
      _gzip = true;
      _decoder = std::make_unique<StreamInflater>(StreamInflater::Mode::Sniff);
    } else if (_deflateHint && !_gzipHint && b0 == 0x78) {
      _decoder = std::make_unique<StreamInflater>(StreamInflater::Mode::Deflate);
    }
  }

  StreamInflater::Sink sink() {
    // Exceptions are kept in _sinkAbort instead of passing through the inflater; false tells it to
    // stop.
    return [this](const char* d, size_t n) {
      try {
        onDecoded(d, n);
        return true;
      } catch (const Abort& a) {
        _sinkAbort = a;
      } catch (...) {
        _sinkAbort = Abort{QStringLiteral("io")};
      }
      return false;
    };
  }

  void rethrowSinkAbort() {
    // Called before the inflate result is read, so the real reason, such as "notxml", is not
    // replaced by a plain "io".
    if (_sinkAbort) throw *_sinkAbort;
  }

  void route(const char* data, size_t size) {
    if (!_decoder) {
      onDecoded(data, size);
      return;
    }
    if (_lengthMismatch) return;  // bytes after a member whose size check failed
    const InflateResult r = _decoder->feed(data, size, sink());
    rethrowSinkAbort();
    if (r.ok()) return;
    // zlib checks each gzip member's stored size; like a cut trailer, a wrong size is
    // forgiven when the decoded text ends with the guide's closing tag.
    if (_gzip && r.error == InflateError::Corrupt && r.message.contains(QLatin1String("length check"))) {
      _lengthMismatch = true;
      return;
    }
    throw Abort{QStringLiteral("io")};
  }

  void onDecoded(const char* data, size_t size) {
    if (size == 0) return;
    _decodedBytes += qint64(size);
    if (_decodedBytes > _limits.maxXmlBytes) throw Abort{QStringLiteral("io"), QStringLiteral("guide text too large")};
    // Whole-number division: with a maxRatio of 100 and 1,000 bytes received, 99,999 decoded bytes
    // pass and 100,000 end the job. Text up to ratioSlackBytes is exempt, because a short,
    // repetitive start may pack very tightly.
    if (_decodedBytes > _limits.ratioSlackBytes && _decodedBytes / qMax<qint64>(1, _wireBytes) >= _limits.maxRatio) {
      throw Abort{QStringLiteral("io"), QStringLiteral("compressed body expands too far")};
    }
    noteTail(data, size);
    if (_accepted) {
      _scanner.add(data, size);
      checkScanner();
      return;
    }
    // Nothing reaches the scanner before the text is accepted; the collected head is then handed
    // over in one piece, so no byte is lost or scanned twice.
    _head.append(data, qsizetype(size));
    switch (epg_job_detail::sniffXml(_head, false)) {
      case Sniff::reject: throw Abort{QStringLiteral("notxml")};
      case Sniff::undecided: return;
      case Sniff::accept: break;
    }
    _accepted = true;
    const QByteArray head = std::exchange(_head, {});
    _scanner.add(QByteArrayView(head));
    checkScanner();
  }

  void checkScanner() const {
    if (_scanner.overflowed()) throw Abort{QStringLiteral("io"), QStringLiteral("guide holds too much for the playlist")};
  }

  // The last few KiB: enough for the root's end tag behind a trailing comment or two.
  void noteTail(const char* data, size_t size) {
    const size_t take = std::min<size_t>(size, kTailKeep);
    _tail.append(data + size - take, qsizetype(take));
    // Trims only past twice the size, to avoid moving bytes on each small chunk. A tail of 8,000
    // bytes plus 500 makes 8,500, over 8,192, so 4,404 go and the last 4,096 remain.
    if (_tail.size() > qsizetype(2 * kTailKeep)) _tail.remove(0, _tail.size() - qsizetype(kTailKeep));
  }
  static constexpr size_t kTailKeep = 4096;

  XmltvScanner& _scanner;
  bool _gzipHint;
  bool _deflateHint;
  std::unique_ptr<StreamInflater> _decoder;
  bool _decided = false;
  bool _gzip = false;
  // Set for a wrong stored size and for a missing trailer; later wire bytes are then dropped, and
  // close() asks for the closing tag.
  bool _lengthMismatch = false;
  QByteArray _first;
  QByteArray _head;
  QByteArray _tail;
  bool _accepted = false;
  qint64 _decodedBytes = 0;
  qint64 _wireBytes = 0;
  const EpgRefreshLimits& _limits;
  std::optional<Abort> _sinkAbort;
};

// Copied into the worker's function, so the worker does not reach into the job object. Gate and
// cancel flag are shared pointers because an abandoned worker may outlive the job.
struct JobArgs {
  QString url;
  QString filePath;
  QString source;
  ScanFilter filter;
  qint64 nowMs = 0;
  int timeoutMs = EpgRefreshJob::kTimeoutMs;
  EpgRefreshLimits limits;
  std::shared_ptr<EpgPublishGate> gate;
  int generation = 0;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

// Returns true only after the bytes were pushed to the disk. Without that, a power cut soon after
// the rename could leave the final name on incomplete contents.
bool writeSynced(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  if (f.write(bytes) != bytes.size() || !f.flush()) return false;
#ifdef Q_OS_WIN
  if (_commit(f.handle()) != 0) return false;
#else
  if (::fsync(f.handle()) != 0) return false;
#endif
  f.close();
  // Closing can fail as well, so success is decided after it.
  return f.error() == QFileDevice::NoError;
}

// A filled store marks success and a filled reason marks failure; onExit looks at the store first.
struct Outcome {
  std::optional<QString> reason;
  std::optional<EpgStore> store;
  qint64 wireBytes = 0;
  qint64 xmlBytes = 0;
  int channels = 0;
  int programmes = 0;
};

using Worker = platform::LongWorker<EpgJobProgress, Outcome>;

Outcome failed(const QString& reason) {
  Outcome o;
  o.reason = reason;
  return o;
}

// The worker side of one job (its own thread; blocking calls).
class JobWorker {
public:
  JobWorker(const JobArgs& args, Worker::Context& ctx) : _a(args), _ctx(ctx) {}

  Outcome run() {
    const QString tmp = _a.filePath + QStringLiteral(".tmp");
    Outcome out;
    try {
      out = go(tmp);
    } catch (const Abort& a) {
      if (!a.why.isEmpty()) platform::logLine("EPG", QStringLiteral("guide refresh stopped: ") + a.why, platform::LogLevel::Warning);
      // A cancel often shows up as some other error, so it takes precedence over the reason that
      // was caught.
      out = failed(cancelled() ? QStringLiteral("cancelled") : a.reason);
    } catch (...) {
      out = failed(cancelled() ? QStringLiteral("cancelled") : QStringLiteral("io"));
    }
    if (!_renamed && _wroteTmp) QFile::remove(tmp);
    return out;
  }

private:
  // Two signals: the worker's own cancel, and the shared flag that the owner sets under the gate's
  // lock.
  bool cancelled() const { return _ctx.isCancelled() || _a.cancelled->load(); }

  void post(EpgStage stage, qint64 received, qint64 total, std::optional<double> fraction) {
    _ctx.progress(EpgJobProgress{stage, received, total, fraction});
    // Each post restarts the pace, so chunk progress comes at least 250 ms after the last message
    // of any stage.
    _pace.restart();
  }

  Outcome go(const QString& tmp) {
    const QString cancelledText = QStringLiteral("cancelled");
    post(EpgStage::checking, 0, -1, std::nullopt);
    if (cancelled()) return failed(cancelledText);

    ScanOptions options;
    options.nowMs = _a.nowMs;
    options.filter = _a.filter;
    options.source = _a.source;
    options.maxKeptBytes = _a.limits.maxKeptBytes;
    options.maxRememberedIds = _a.limits.maxRememberedIds;
    XmltvScanner scanner(options);

    std::optional<Pipe> pipe;
    std::optional<Abort> abort;
    bool badStatus = false;
    qint64 total = -1;
    qint64 received = 0;

    HttpRequest req;
    req.url = _a.url;
    req.acceptEncoding = "gzip";
    // The body must arrive as sent: Pipe counts wire bytes, compares them with the decoded size
    // and forgives some gzip endings. It also makes Content-Length comparable with the received
    // count.
    req.decodeBody = false;
    req.headers.append(qMakePair(QByteArray("User-Agent"), QByteArray("OmbrixPlayer/2.0")));
    req.connectTimeoutMs = qMin(_a.timeoutMs, 30'000);
    req.sendTimeoutMs = _a.timeoutMs;
    req.receiveTimeoutMs = _a.timeoutMs;
    req.headTimeoutMs = _a.timeoutMs;  // a head dripped under the receive limit still ends
    req.totalTimeoutMs = _a.limits.totalMs;  // a body dripped under it too
    platform::TransferBudget::list().applyTo(req);
    req.failOnErrorStatus = false;
    // Returning false ends the transfer. The flags set here and in onChunk carry the cause to the
    // checks after perform().
    req.onResponse = [&](int status, const HttpHeaders& headers) {
      if (cancelled()) return false;
      if (status != 200) {
        badStatus = true;
        return false;
      }
      QByteArray encoding;
      for (const auto& [name, value] : headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
          bool ok = false;
          const qint64 n = value.trimmed().toLongLong(&ok);
          // -1 stands for an unknown size; progress then carries no fraction.
          total = ok && n >= 0 ? n : -1;
        } else if (name.compare("content-encoding", Qt::CaseInsensitive) == 0) {
          encoding = value.toLower();
        }
      }
      pipe.emplace(scanner, encoding.contains("gzip"), encoding.contains("deflate"), _a.limits);
      post(EpgStage::downloading, 0, total, total >= 1 ? std::optional<double>(0.0) : std::nullopt);
      return true;
    };
    req.onChunk = [&](QByteArrayView chunk) {
      if (cancelled() || !pipe) return false;
      try {
        pipe->feed(chunk.data(), size_t(chunk.size()));
      } catch (const Abort& a) {
        abort = a;
        return false;
      } catch (...) {
        abort = Abort{QStringLiteral("io")};
        return false;
      }
      received += chunk.size();
      if (_pace.elapsed() >= 250) {
        std::optional<double> fraction;
        // With 512,000 of 2,048,000 bytes this gives 0.25. The bound holds it at 1.0 when a server
        // announces fewer bytes than it sends.
        if (total >= 1) fraction = qBound(0.0, double(received) / double(total), 1.0);
        post(EpgStage::downloading, received, total, fraction);
      }
      return true;
    };

    const HttpResult result = HttpClient::perform(req, _ctx.token());
    // The causes that the callbacks produce are checked before the transfer's own result, which
    // would otherwise be reported as a general download error. Cancel comes first, as it outranks
    // the others.
    if (cancelled()) return failed(cancelledText);
    if (abort) throw *abort;
    if (badStatus) return failed(QStringLiteral("http"));
    if (!result.ok()) {
      const HttpError& e = result.error();
      if (e.kind == HttpError::Kind::Timeout || e.message.contains(QLatin1String("timed out"), Qt::CaseInsensitive)) {
        return failed(QStringLiteral("timeout"));
      }
      platform::logLine("EPG", QStringLiteral("guide download failed: ") + e.message, platform::LogLevel::Warning);
      return failed(QStringLiteral("io"));
    }
    if (!pipe) return failed(QStringLiteral("io"));

    pipe->close();  // Abort passes on
    if (cancelled()) return failed(cancelledText);
    // A body without any text is "empty", not "io", just like the guide without channels or
    // programmes below.
    if (pipe->decodedBytes() == 0) return failed(QStringLiteral("empty"));

    post(EpgStage::preparing, received, total, std::nullopt);
    ScanResult scanned = scanner.finish(received);
    if (cancelled()) return failed(cancelledText);
    if (scanned.channels == 0 || scanned.programmes == 0) return failed(QStringLiteral("empty"));

    // Decode before writing: a file we could not read back never replaces the old one.
    std::optional<EpgStore> store = EpgStore::tryDecode(scanned.bytes);
    if (!store) return failed(QStringLiteral("io"));

    post(EpgStage::saving, received, total, std::nullopt);
    if (!QDir().mkpath(QFileInfo(_a.filePath).absolutePath())) return failed(QStringLiteral("io"));
    runHook(g_beforeSave);
    // One save at a time: a worker abandoned after a cancel may still be on its way here when
    // the next job for the same guide saves; under the lock it sees its cancel before it
    // touches the shared ".tmp" name, and it cleans up its own file before letting go.
    std::lock_guard saveLock(g_saveMutex);
    // Declared after the lock and therefore destroyed before it, so the file is gone before
    // another save can use the same name.
    struct TmpGuard {
      JobWorker& w;
      const QString& tmp;
      ~TmpGuard() {
        if (w._wroteTmp && !w._renamed) QFile::remove(tmp);
        w._wroteTmp = false;
      }
    } tmpGuard{*this, tmp};
    if (cancelled()) return failed(cancelledText);
    // Set before the write, so that a file left half written by an error is removed too.
    _wroteTmp = true;
    if (!writeSynced(tmp, scanned.bytes)) return failed(QStringLiteral("io"));
    if (cancelled()) return failed(cancelledText);

    bool renameFailed = false;
    runHook(g_beforeRename);
    // Cancel is tested once more inside the gate. As cancel() sets the flag under the same lock,
    // no rename can begin after it has returned. Both names lie in one directory, so the new guide
    // replaces the old one by a rename, not by a copy.
    const bool renamed = _a.gate->runIfCurrent(_a.generation, [&] {
      if (cancelled()) return false;
      std::error_code ec;
      std::filesystem::rename(std::filesystem::path(tmp.toStdU16String()),
                              std::filesystem::path(_a.filePath.toStdU16String()), ec);
      renameFailed = bool(ec);
      return !ec;
    });
    // The gate also returns false for an outdated generation. For a job of generation 3 after a
    // bump to 4 the rename is not tried, renameFailed stays false, and the result is "cancelled".
    if (!renamed) return failed(renameFailed ? QStringLiteral("io") : cancelledText);
    _renamed = true;

    Outcome out;
    out.store = std::move(store);
    out.wireBytes = received;
    out.xmlBytes = scanned.xmlBytes;
    out.channels = scanned.channels;
    out.programmes = scanned.programmes;
    return out;
  }

  const JobArgs& _a;
  Worker::Context& _ctx;
  QElapsedTimer _pace;
  bool _renamed = false;
  bool _wroteTmp = false;
};

}  // namespace

// Holds the worker type that is local to this source file, so the class can own one through a
// pointer.
struct EpgRefreshJob::WorkerHolder {
  explicit WorkerHolder(Worker::Handlers h) : worker(std::move(h)) {}
  Worker worker;
};

// ---- owner side --------------------------------------------------------------------------

EpgRefreshJob::EpgRefreshJob(QString url, QString filePath, ScanFilter filter, QString source, qint64 nowMs,
                             QObject* parent)
    : QObject(parent),
      _url(std::move(url)),
      _filePath(std::move(filePath)),
      _filter(std::move(filter)),
      _source(std::move(source)),
      _nowMs(nowMs),
      _gate(std::make_shared<EpgPublishGate>()),
      _hardKillTimer([this] { hardKill(); }) {}

EpgRefreshJob::~EpgRefreshJob() {
  if (_worker) {
    // The flag is set before the worker is let go, because the worker may run on after this object
    // is gone and must not publish its file then.
    _gate->locked([this] { _workerCancelled->store(true); });
    _worker->worker.abandon();
  }
  // Answers those still waiting in run(), who would otherwise be left without a result.
  if (_promise && !_finished) complete(EpgJobFailed{QStringLiteral("cancelled")});
}

// Must come before start(), which copies gate and generation for the worker. With a null gate the
// job keeps the one it made itself.
void EpgRefreshJob::setPublishGate(std::shared_ptr<EpgPublishGate> gate, int generation) {
  if (gate) _gate = std::move(gate);
  _generation = generation;
}

void EpgRefreshJob::setBeforeSaveHookForTests(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_beforeSave = std::move(hook);
}

void EpgRefreshJob::setBeforeRenameHookForTests(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_beforeRename = std::move(hook);
}

platform::Task<EpgJobResult> EpgRefreshJob::run() {
  if (!_started) start();
  // The local copy lives in the coroutine frame, so the result can still be read when the job is
  // destroyed during the wait. Further callers of run() share the same future and start no second
  // worker.
  QFuture<EpgJobResult> future = _future;
  co_await future;
  if (future.resultCount() > 0) co_return future.result();
  co_return EpgJobFailed{QStringLiteral("cancelled")};
}

void EpgRefreshJob::start() {
  _started = true;
  _promise = std::make_shared<QPromise<EpgJobResult>>();
  _promise->start();
  _future = _promise->future();
  // Cancelled before it was started: the job ends without a worker or a request.
  if (_cancelled) {
    complete(EpgJobFailed{QStringLiteral("cancelled")});
    return;
  }

  Worker::Handlers handlers;
  handlers.onProgress = [this](EpgJobProgress p) { onProgressMessage(p); };
  handlers.onExit = [this](Outcome o) {
    if (o.store) {
      // Saved before any cancel could stop it: the file is in place, so report it.
      complete(EpgJobOk{o.wireBytes, o.xmlBytes, o.channels, o.programmes, std::move(*o.store)});
    } else {
      complete(EpgJobFailed{_cancelled ? QStringLiteral("cancelled") : o.reason.value_or(QStringLiteral("io"))});
    }
  };
  handlers.onError = [this](const platform::WorkerError&) {
    // The failure waits 150 ms; if the job is completed by another way in that time, complete()
    // ignores this one. Whether it counts as cancelled is read when the timer fires.
    platform::Timer::singleShot(150, this, [this] {
      complete(EpgJobFailed{_cancelled ? QStringLiteral("cancelled") : QStringLiteral("io")});
    });
  };
  _worker = std::make_unique<WorkerHolder>(std::move(handlers));

  JobArgs args;
  args.url = _url;
  args.filePath = _filePath;
  args.source = _source;
  args.filter = _filter;
  args.nowMs = _nowMs;
  args.timeoutMs = _timeoutMs;
  args.limits = _limits;
  args.gate = _gate;
  args.generation = _generation;
  args.cancelled = _workerCancelled;
  const bool started = _worker->worker.start([args](Worker::Context& ctx) { return JobWorker(args, ctx).run(); });
  if (!started) {
    complete(EpgJobFailed{QStringLiteral("io")});
    return;
  }
  if (_cancelled && !_finished && !_hardKillTimer.isActive()) _hardKillTimer.start(kHardKillMs);
}

void EpgRefreshJob::cancel() {
  // A repeated cancel, or one after the end, does nothing. Before start() only the flags are set,
  // and start() then reports the cancel.
  if (_cancelled || _finished) return;
  _cancelled = true;
  _gate->locked([this] { _workerCancelled->store(true); });
  if (_worker) _worker->worker.cancel();
  // Gives the worker a limited time to stop by itself; if its rename was already done, the job may
  // still end as a success.
  if (_started && !_hardKillTimer.isActive()) _hardKillTimer.start(kHardKillMs);
}

void EpgRefreshJob::hardKill() {
  if (_finished) return;
  // The worker has not answered in time, perhaps because it sits in a blocking call. It is
  // abandoned, not waited for, and its copied arguments let it finish alone.
  if (_worker) _worker->worker.abandon();
  complete(EpgJobFailed{QStringLiteral("cancelled")});
}

void EpgRefreshJob::onProgressMessage(const EpgJobProgress& p) {
  // A message that arrives after the end must not change the last progress or signal listeners
  // again.
  if (_finished) return;
  _progress = p;
  emit progressChanged();
}

void EpgRefreshJob::complete(EpgJobResult result) {
  if (!_promise || _finished) return;
  // Set before the promise finishes, so code woken by the result finds the job ended and a further
  // complete() has no effect.
  _finished = true;
  _hardKillTimer.stop();
  if (!std::holds_alternative<EpgJobOk>(result)) {
    const QString tmp = _filePath + QStringLiteral(".tmp");
    if (QFile::exists(tmp)) QFile::remove(tmp);
  }
  _promise->addResult(std::move(result));
  _promise->finish();
}

}  // namespace ombrix
