#include "player/mpv_engine.h"

#include <clocale>

#include "player/mpv_api.h"

#include <mpv/render_gl.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/async_wait.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "player/engine_executor.h"
#include "services/branding/branding_service.h"
#include "utils/compat_subtitle_policy.h"

namespace ombrix::player {

// One awaited open: the first file started after its loadfile is its file (a replaced file
// only ends), whose load or failure ends the wait.
struct MpvOpenWait {
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  qint64 entry = -1;
  QString error;  // empty: loaded
};

struct MpvEngine::Event {
  enum Kind { Property, StartFile, FileLoaded, EndFile, Error, Seek, Restarted };
  Kind kind = Property;
  QString name;
  bool flag = false;
  double number = 0;
  bool hasValue = false;
  qint64 entry = -1;
  int endReason = 0;
  QString text;
  QList<EngineTrack> tracks;
  VideoPictureSize picture;
  MpvEngine::CacheState cache;
};

// Shared between the UI object, the engine thread, libmpv's callbacks and an OpenGL view's
// render thread. Only the engine thread changes `handle`; the render thread reads it under
// `renderMutex`, which also guards the software render context and the OpenGL view count. A
// core whose engine ended while an OpenGL view still held its render context keeps its handle
// in `orphan` until that view let go (libmpv must not be destroyed under a render context).
struct MpvCore {
  mpv_handle* handle = nullptr;
  mpv_render_context* render = nullptr;
  std::mutex renderMutex;
  int glViews = 0;
  mpv_handle* orphan = nullptr;
  std::atomic<bool> drainQueued{false};
  std::atomic<quint64> pictures{0};  // new frames a view took from libmpv
  std::weak_ptr<MpvCore> self;
  QPointer<MpvEngine> owner;  // UI thread only
  // Engine thread only. A file opens (playlist, first segments, probe) while an attached
  // OpenGL view still makes its render context; libmpv holds it after its opening
  // ("on_preloaded") until the output can be switched on, so its video starts once, there.
  bool viewMade = false;     // the attached OpenGL view's output is on
  bool holdForView = false;  // the file being opened waits for that view
  quint64 holdSerial = 0;    // the open that asked for the hold
  uint64_t heldHook = 0;     // the file held at its opening (0: none)

  static void onWakeup(void* ctx);
  static void onRenderUpdate(void* ctx);
  void drain();
  void shutDown();  // engine thread
  void releaseFile();  // engine thread: a held file goes on
};

namespace {

// Network protocols only: no "file", "data", "pipe" or the like, so a playlist served from the
// network can never make the engine read a local file. "mmsh" and "mmst" carry mms links,
// "httpproxy" lets an http stream pass a proxy, "crypto" decrypts AES-128 HLS segments.
constexpr const char* kWhitelist = "http,https,httpproxy,tls,tcp,crypto,udp,rtp,rtmp,rtmps,rtsp,srt,mmsh,mmst";

// Where the system keeps its certificate bundle; libmpv verifies stream TLS against it (on
// systems without one the TLS library's own default store is used).
const char* systemCaFile() {
  static const char* const candidates[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                           "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"};
  for (const char* path : candidates)
    if (QFileInfo(QString::fromLatin1(path)).isReadable()) return path;
  return nullptr;
}

// "HTTP error 403 Forbidden" and the like, as the HTTP layer logs a refused request.
int httpStatusIn(const QString& text) {
  static const QRegularExpression re(QStringLiteral("HTTP error (\\d{3})"));
  const QRegularExpressionMatch m = re.match(text);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString mpvErrorText(int code) { return QString::fromUtf8(mpvapi::mpv_error_string(code)); }

void check(int code) {
  if (code < 0) throw EngineError(mpvErrorText(code).toStdString());
}

QList<EngineTrack> parseTracks(const mpv_node& node) {
  QList<EngineTrack> out;
  if (node.format != MPV_FORMAT_NODE_ARRAY) return out;
  for (int i = 0; i < node.u.list->num; ++i) {
    const mpv_node& item = node.u.list->values[i];
    if (item.format != MPV_FORMAT_NODE_MAP) continue;
    EngineTrack t;
    for (int k = 0; k < item.u.list->num; ++k) {
      const QByteArray key(item.u.list->keys[k]);
      const mpv_node& v = item.u.list->values[k];
      if (v.format == MPV_FORMAT_STRING) {
        const QString s = QString::fromUtf8(v.u.string);
        if (key == "type") t.type = s;
        else if (key == "lang") t.lang = s;
        else if (key == "title") t.title = s;
        else if (key == "codec") t.codec = s;
      } else if (v.format == MPV_FORMAT_INT64 && key == "id") {
        t.id = QString::number(v.u.int64);
      } else if (v.format == MPV_FORMAT_FLAG) {
        if (key == "selected") t.selected = v.u.flag != 0;
        else if (key == "default") t.isDefault = v.u.flag != 0;
        else if (key == "forced") t.forced = v.u.flag != 0;
        else if (key == "hearing-impaired") t.hearingImpaired = v.u.flag != 0;
      } else if (v.format == MPV_FORMAT_INT64) {
        // The demuxer's audio channel count wins over the decoder's.
        if (key == "demux-channel-count") t.channels = int(v.u.int64);
        else if (key == "audio-channels" && t.channels == 0) t.channels = int(v.u.int64);
      }
    }
    // libmpv's own "image" flag marks a video track that is a single picture, never a
    // subtitle track: picture subtitles (DVD, DVB, PGS) are told by their codec.
    t.image = t.type == u"sub" && CompatSubtitlePolicy::isImageCodec(t.codec);
    if (!t.type.isEmpty() && !t.id.isEmpty()) out.push_back(t);
  }
  return out;
}

// "video-out-params": the picture the output is set up for, as it scales it (turned by a
// quarter turn when rotated so).
VideoPictureSize parsePicture(const mpv_node& node) {
  VideoPictureSize out;
  if (node.format != MPV_FORMAT_NODE_MAP) return out;
  qint64 w = 0, h = 0, dw = 0, dh = 0, rotate = 0;
  for (int k = 0; k < node.u.list->num; ++k) {
    const mpv_node& v = node.u.list->values[k];
    if (v.format != MPV_FORMAT_INT64) continue;
    const QByteArray key(node.u.list->keys[k]);
    if (key == "w") w = v.u.int64;
    else if (key == "h") h = v.u.int64;
    else if (key == "dw") dw = v.u.int64;
    else if (key == "dh") dh = v.u.int64;
    else if (key == "rotate") rotate = v.u.int64;
  }
  constexpr qint64 kLargest = 1 << 16;
  if (w <= 0 || h <= 0 || dw <= 0 || dh <= 0 || w > kLargest || h > kLargest || dw > kLargest || dh > kLargest) return out;
  out.stored = QSize(int(w), int(h));
  out.display = QSize(int(dw), int(dh));
  if (rotate % 180 == 90) {
    out.stored.transpose();
    out.display.transpose();
  }
  return out;
}

// "demuxer-cache-state": what the demuxer holds ahead of playback and how fast it reads.
MpvEngine::CacheState parseCacheState(const mpv_node& node) {
  MpvEngine::CacheState out;
  if (node.format != MPV_FORMAT_NODE_MAP) return out;
  for (int k = 0; k < node.u.list->num; ++k) {
    const QByteArray key(node.u.list->keys[k]);
    const mpv_node& v = node.u.list->values[k];
    if (key == "fw-bytes" && v.format == MPV_FORMAT_INT64) out.aheadBytes = v.u.int64;
    else if (key == "raw-input-rate" && v.format == MPV_FORMAT_INT64) out.inputRate = v.u.int64;
    else if (key == "cache-duration" && v.format == MPV_FORMAT_DOUBLE) out.aheadSeconds = v.u.double_;
    else if (key == "eof" && v.format == MPV_FORMAT_FLAG) out.atEnd = v.u.flag != 0;
    else if (key == "underrun" && v.format == MPV_FORMAT_FLAG) out.underrun = v.u.flag != 0;
    else if (key == "idle" && v.format == MPV_FORMAT_FLAG) out.idle = v.u.flag != 0;
  }
  return out;
}

// Options set before the core starts; a failure of one (an option this libmpv lacks) is not
// fatal.
void setStartOptions(mpv_handle* h, const MpvEngine::Options& engineOptions, const QByteArray& clientName) {
  const std::pair<const char*, const char*> options[] = {
      {"config", "no"},
      {"load-scripts", "no"},
      {"ytdl", "no"},
      {"osc", "no"},
      {"load-stats-overlay", "no"},
      {"load-osd-console", "no"},
      {"load-auto-profiles", "no"},
      {"input-default-bindings", "no"},
      {"input-vo-keyboard", "no"},
      {"terminal", "no"},
      {"msg-level", "all=no"},
      // HLS and other playlists are references; the protocol whitelist below keeps what
      // they may point at on the network.
      {"access-references", "yes"},
      {"load-unsafe-playlists", "no"},
      {"tls-verify", "yes"},
      {"idle", "yes"},
      {"keep-open", "yes"},
      {"vo", "null"},
      {"sub-auto", "no"},
      {"audio-file-auto", "no"},
      {"cover-art-auto", "no"},
      // Text subtitles are drawn by the view from "sub-text" in the player's own style;
      // libmpv draws only image subtitles (switched on while such a track is selected).
      {"sub-visibility", "no"},
      // A frame is drawn as soon as it is announced: the render thread (or, in software, the UI
      // thread) draws the whole window and must not wait there for a frame's time.
      {"video-timing-offset", "0"},
  };
  for (const auto& [name, value] : options) mpvapi::mpv_set_option_string(h, name, value);
  // The name the system's mixer shows for the player's sound.
  if (!clientName.isEmpty()) mpvapi::mpv_set_option_string(h, "audio-client-name", clientName.constData());
  const QByteArray lavf = MpvEngine::withWhitelist({}).toUtf8();
  mpvapi::mpv_set_option_string(h, "demuxer-lavf-o", lavf.constData());
  mpvapi::mpv_set_option_string(h, "stream-lavf-o", lavf.constData());
  if (const char* ca = systemCaFile()) mpvapi::mpv_set_option_string(h, "tls-ca-file", ca);
  if (engineOptions.bufferBytes > 0) {
    const QByteArray bytes = QByteArray::number(engineOptions.bufferBytes);
    mpvapi::mpv_set_option_string(h, "demuxer-max-bytes", bytes.constData());
    mpvapi::mpv_set_option_string(h, "demuxer-max-back-bytes", bytes.constData());
  }
  if (engineOptions.nullAudio) {
    mpvapi::mpv_set_option_string(h, "ao", "null");
  } else if (!engineOptions.audioDevice.isEmpty()) {
    const QByteArray device = engineOptions.audioDevice.toUtf8();
    const QByteArray driver = device.left(device.indexOf('/'));
    mpvapi::mpv_set_option_string(h, "ao", driver.constData());
    mpvapi::mpv_set_option_string(h, "audio-device", device.constData());
  }
}

const char* const kObserved[] = {"pause",  "core-idle", "paused-for-cache", "time-pos", "duration",
                                 "width",  "height",    "eof-reached",      "volume",   "track-list",
                                 "demuxer-cache-time", "sub-text", "video-out-params", "demuxer-cache-state"};

}  // namespace

void MpvCore::onWakeup(void* ctx) {
  auto* core = static_cast<MpvCore*>(ctx);
  if (core->drainQueued.exchange(true)) return;
  auto keep = core->self.lock();
  if (!keep) return;
  EngineExecutor::post([keep] { keep->drain(); });
}

void MpvCore::onRenderUpdate(void* ctx) {
  auto* core = static_cast<MpvCore*>(ctx);
  auto keep = core->self.lock();
  if (!keep) return;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [keep] {
        if (!keep->owner) return;
        keep->owner->notePicture();
        emit keep->owner->frameReady();
      },
      Qt::QueuedConnection);
}

void MpvCore::drain() {
  drainQueued.store(false);
  if (!handle) return;
  std::vector<MpvEngine::Event> events;
  for (;;) {
    mpv_event* e = mpvapi::mpv_wait_event(handle, 0);
    if (!e || e->event_id == MPV_EVENT_NONE) break;
    MpvEngine::Event out;
    switch (e->event_id) {
      case MPV_EVENT_PROPERTY_CHANGE: {
        auto* p = static_cast<mpv_event_property*>(e->data);
        out.kind = MpvEngine::Event::Property;
        out.name = QString::fromUtf8(p->name);
        out.hasValue = p->format != MPV_FORMAT_NONE;
        if (p->format == MPV_FORMAT_FLAG) out.flag = *static_cast<int*>(p->data) != 0;
        else if (p->format == MPV_FORMAT_DOUBLE) out.number = *static_cast<double*>(p->data);
        else if (p->format == MPV_FORMAT_INT64) out.number = double(*static_cast<int64_t*>(p->data));
        else if (p->format == MPV_FORMAT_NODE && out.name == u"video-out-params")
          out.picture = parsePicture(*static_cast<mpv_node*>(p->data));
        else if (p->format == MPV_FORMAT_NODE && out.name == u"demuxer-cache-state")
          out.cache = parseCacheState(*static_cast<mpv_node*>(p->data));
        else if (p->format == MPV_FORMAT_NODE) out.tracks = parseTracks(*static_cast<mpv_node*>(p->data));
        else if (p->format == MPV_FORMAT_STRING) out.text = QString::fromUtf8(*static_cast<char**>(p->data));
        break;
      }
      case MPV_EVENT_START_FILE:
        out.kind = MpvEngine::Event::StartFile;
        out.entry = static_cast<mpv_event_start_file*>(e->data)->playlist_entry_id;
        break;
      case MPV_EVENT_FILE_LOADED:
        out.kind = MpvEngine::Event::FileLoaded;
        break;
      case MPV_EVENT_SEEK:
        out.kind = MpvEngine::Event::Seek;
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        out.kind = MpvEngine::Event::Restarted;
        break;
      case MPV_EVENT_HOOK: {
        // A file opened; its tracks and decoders come next. Held while its view is not ready.
        const uint64_t id = static_cast<mpv_event_hook*>(e->data)->id;
        if (heldHook != 0) mpvapi::mpv_hook_continue(handle, std::exchange(heldHook, 0));
        if (holdForView && !viewMade) heldHook = id;
        else mpvapi::mpv_hook_continue(handle, id);
        continue;
      }
      case MPV_EVENT_END_FILE: {
        auto* f = static_cast<mpv_event_end_file*>(e->data);
        out.kind = MpvEngine::Event::EndFile;
        out.entry = f->playlist_entry_id;
        out.endReason = f->reason;
        if (f->reason == MPV_END_FILE_REASON_ERROR) out.text = mpvErrorText(f->error);
        break;
      }
      case MPV_EVENT_LOG_MESSAGE: {
        auto* m = static_cast<mpv_event_log_message*>(e->data);
        out.kind = MpvEngine::Event::Error;
        out.flag = m->log_level <= MPV_LOG_LEVEL_ERROR;
        out.text = QString::fromUtf8(m->prefix) + ": " + QString::fromUtf8(m->text).trimmed();
        break;
      }
      default:
        continue;
    }
    events.push_back(std::move(out));
  }
  if (events.empty()) return;
  auto keep = self.lock();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [keep, events = std::move(events)] {
        if (keep && keep->owner) keep->owner->applyEvents(events);
      },
      Qt::QueuedConnection);
}

void MpvCore::releaseFile() {
  holdForView = false;
  if (heldHook == 0 || !handle) return;
  mpvapi::mpv_hook_continue(handle, std::exchange(heldHook, 0));
}

void MpvCore::shutDown() {
  releaseFile();
  mpv_handle* h = nullptr;
  bool viewHoldsIt = false;
  {
    std::lock_guard lock(renderMutex);
    if (render) mpvapi::mpv_render_context_free(render);
    render = nullptr;
    h = handle;
    handle = nullptr;
    if (h && glViews > 0) {
      orphan = h;
      viewHoldsIt = true;
    }
  }
  if (!h) return;
  mpvapi::mpv_set_wakeup_callback(h, nullptr, nullptr);
  if (viewHoldsIt) {
    // Playback stops now; the view's render thread frees its context and then hands the
    // handle back here to be destroyed.
    mpvapi::mpv_set_property_string(h, "vo", "null");
    const char* args[] = {"stop", nullptr};
    mpvapi::mpv_command(h, args);
    return;
  }
  mpvapi::mpv_terminate_destroy(h);
}

bool MpvEngine::initLibrary() {
  std::setlocale(LC_NUMERIC, "C");
  // The library itself opens with the first engine, off the start-up path.
  return true;
}

void MpvEngine::loadLibraryAhead() {
  static bool asked = false;
  if (std::exchange(asked, true)) return;
  // A thread of its own: the engine thread stays free for the engines' calls (and the gate's
  // probes of it); the first engine waits for this load if it is still under way.
  std::thread([] { mpvapi::load(); }).detach();
}

MpvEngine::MpvEngine(Options options, QObject* parent)
    : PlayerEngine(parent),
      _core(std::make_shared<MpvCore>()),
      _waitCheck([this] { applyEvents({}); }),
      _viewWaitMs(options.viewWaitMs) {
  _core->self = _core;
  _core->owner = this;
  auto core = _core;
  const QByteArray clientName = soundClientName().toUtf8();
  EngineExecutor::post([core, options, clientName] {
    mpv_handle* h = mpvapi::load() ? mpvapi::mpv_create() : nullptr;
    if (!h) return;
    setStartOptions(h, options, clientName);
    if (mpvapi::mpv_initialize(h) < 0) {
      mpvapi::mpv_terminate_destroy(h);
      return;
    }
    // Warnings too: the HTTP layer reports a refused request's status only as a warning.
    mpvapi::mpv_request_log_messages(h, "warn");
    mpvapi::mpv_hook_add(h, 0, "on_preloaded", 0);
    for (const char* name : kObserved) {
      const bool isNode = qstrcmp(name, "track-list") == 0 || qstrcmp(name, "video-out-params") == 0 ||
                          qstrcmp(name, "demuxer-cache-state") == 0;
      const bool isFlag = qstrcmp(name, "pause") == 0 || qstrcmp(name, "core-idle") == 0 ||
                          qstrcmp(name, "paused-for-cache") == 0 || qstrcmp(name, "eof-reached") == 0;
      const bool isInt = qstrcmp(name, "width") == 0 || qstrcmp(name, "height") == 0;
      const bool isText = qstrcmp(name, "sub-text") == 0;
      mpvapi::mpv_observe_property(h, 0, name,
                           isNode   ? MPV_FORMAT_NODE
                           : isFlag ? MPV_FORMAT_FLAG
                           : isInt  ? MPV_FORMAT_INT64
                           : isText ? MPV_FORMAT_STRING
                                    : MPV_FORMAT_DOUBLE);
    }
    {
      std::lock_guard lock(core->renderMutex);
      core->handle = h;
    }
    mpvapi::mpv_set_wakeup_callback(h, &MpvCore::onWakeup, core.get());
  });
}

MpvEngine::~MpvEngine() {
  // An engine dropped without dispose() still releases libmpv, in order, on the engine thread.
  if (!_disposed) {
    _core->owner = nullptr;
    auto core = _core;
    EngineExecutor::post([core] { core->shutDown(); });
  }
}

bool MpvEngine::schemeAllowed(const QString& url) {
  const QString scheme = QUrl(url).scheme().toLower();
  static const QStringList allowed = {"http", "https", "rtmp", "rtmps", "rtsp", "rtsps",
                                      "rtp",  "udp",   "srt",  "mms",   "mmsh"};
  return allowed.contains(scheme);
}

QString MpvEngine::protocolWhitelist() { return QString::fromLatin1(kWhitelist); }

QString MpvEngine::withWhitelist(const QString& lavfOptions) {
  QStringList parts;
  for (const QString& p : lavfOptions.split(',', Qt::SkipEmptyParts)) {
    // A whitelist or blacklist given by anyone else never reaches libmpv.
    const QString key = p.section('=', 0, 0).trimmed().toLower();
    if (key == "protocol_whitelist" || key == "protocol_blacklist") continue;
    parts << p;
  }
  // lavf options are comma separated, so the protocol list goes in quoted form.
  parts << QStringLiteral("protocol_whitelist=[%1]").arg(protocolWhitelist());
  return parts.join(',');
}

platform::Task<void> MpvEngine::setProperty(QString name, QString value) {
  if (_disposed) throw EngineError("disposed");
  if (name == "demuxer-lavf-o" || name == "stream-lavf-o") value = withWhitelist(value);
  auto core = _core;
  std::function<void()> job = [core, name, value] {
    if (!core->handle) throw EngineError("no engine");
    check(mpvapi::mpv_set_property_string(core->handle, name.toUtf8().constData(), value.toUtf8().constData()));
  };
  co_await EngineExecutor::call<void>(std::move(job));
}

platform::Task<void> MpvEngine::setProperties(QList<QPair<QString, QString>> properties) {
  if (_disposed) co_return;
  for (auto& [name, value] : properties)
    if (name == "demuxer-lavf-o" || name == "stream-lavf-o") value = withWhitelist(value);
  auto core = _core;
  std::function<void()> job = [core, properties] {
    if (!core->handle) return;
    // A name this libmpv lacks is passed over, as a list of single writes would.
    for (const auto& [name, value] : properties)
      mpvapi::mpv_set_property_string(core->handle, name.toUtf8().constData(), value.toUtf8().constData());
  };
  co_await EngineExecutor::call<void>(std::move(job));
}

platform::Task<QString> MpvEngine::propertyText(QString name) {
  auto core = _core;
  std::function<QString()> job = [core, name] {
    if (!core->handle) throw EngineError("no engine");
    char* s = mpvapi::mpv_get_property_string(core->handle, name.toUtf8().constData());
    if (!s) throw EngineError("property unavailable");
    QString out = QString::fromUtf8(s);
    mpvapi::mpv_free(s);
    return out;
  };
  QString text = co_await EngineExecutor::call<QString>(std::move(job));
  co_return text;
}

platform::Task<void> MpvEngine::open(QString url, std::optional<Micros> start, HttpHeaders headers) {
  if (_disposed) throw EngineError("disposed");
  if (!schemeAllowed(url)) throw EngineError("unsupported stream address");
  QPointer<MpvEngine> self(this);
  if (_openWait) {  // a newer open replaces the awaited one
    _openWait->error = QStringLiteral("replaced");
    _openWait->done->set();
  }
  auto wait = std::make_shared<MpvOpenWait>();
  _openWait = wait;
  const quint64 serial = ++_openSerial;
  _state.hasMedia = true;
  _state.completed = false;
  _loaded = false;
  _eof = false;
  // The open plays (below): a refill of the last file ends with it.
  releaseHold(false);
  awaitRestart();
  auto core = _core;
  // An OpenGL view is attached but its render thread has not made the render context yet.
  // The file opens meanwhile and waits after its opening for the output to go to libmpv:
  // switched on under a playing file, libmpv reopens the video track and now and then shows
  // nothing more. A view that never comes lets it go on without a picture.
  const bool holdForView = _glViewReady && !_glViewReady->isSet();
  if (holdForView) {
    QTimer::singleShot(_viewWaitMs, this, [core, serial] {
      EngineExecutor::post([core, serial] {
        if (core->holdSerial == serial) core->releaseFile();
      });
    });
  }
  std::function<qint64()> job = [core, url, start, headers, holdForView, serial]() -> qint64 {
    if (!core->handle) throw EngineError("no engine");
    core->releaseFile();
    core->holdForView = holdForView;
    core->holdSerial = serial;
    // The header list goes in as a node list, so commas inside values stay inside them.
    std::vector<QByteArray> lines;
    for (const auto& [k, v] : headers) lines.push_back((k + ": " + v).toUtf8());
    std::vector<mpv_node> items(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      items[i].format = MPV_FORMAT_STRING;
      items[i].u.string = const_cast<char*>(lines[i].constData());
    }
    mpv_node_list list{int(items.size()), items.data(), nullptr};
    mpv_node node;
    node.format = MPV_FORMAT_NODE_ARRAY;
    node.u.list = &list;
    check(mpvapi::mpv_set_property(core->handle, "http-header-fields", MPV_FORMAT_NODE, &node));
    // The start position goes in through the "start" property: the per-file options of
    // "loadfile" moved to another argument place in newer libmpv versions. It is read when
    // the file starts, and set back to "none" once the open ended.
    const QByteArray startText = startPropertyText(start).toUtf8();
    check(mpvapi::mpv_set_property_string(core->handle, "start", startText.constData()));
    const QList<QByteArray> command = loadfileCommand(url);
    std::vector<const char*> args;
    for (const QByteArray& a : command) args.push_back(a.constData());
    args.push_back(nullptr);
    mpv_node result;
    check(mpvapi::mpv_command_ret(core->handle, args.data(), &result));
    // An open plays: the pause flag outlives the file, and the end of a film sets it. Cleared
    // after the old file was let go, which at its end would pause again.
    mpvapi::mpv_set_property_string(core->handle, "pause", "no");
    qint64 entry = -1;
    if (result.format == MPV_FORMAT_NODE_MAP) {
      for (int i = 0; i < result.u.list->num; ++i)
        if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0 &&
            result.u.list->values[i].format == MPV_FORMAT_INT64)
          entry = result.u.list->values[i].u.int64;
    }
    mpvapi::mpv_free_node_contents(&result);
    return entry;
  };
  const qint64 entry = co_await EngineExecutor::call<qint64>(std::move(job));
  // The events of this file may have been taken in before the call's answer.
  if (!wait->done->isSet()) {
    wait->entry = entry;
    if (_endedEntry == entry) {
      wait->error = _endedError.isEmpty() ? QStringLiteral("loading failed") : _endedError;
      wait->done->set();
    } else if (_loaded && _pendingEntry == entry) {
      wait->done->set();
    }
  }
  co_await wait->done->wait();
  // A newer open has set its own start position already.
  if (start && self && serial == _openSerial && !_disposed) {
    std::function<void()> reset = [core] {
      if (core->handle) mpvapi::mpv_set_property_string(core->handle, "start", "none");
    };
    co_await EngineExecutor::call<void>(std::move(reset));
  }
  QString error = wait->error;
  const bool network = url.startsWith(u"http://", Qt::CaseInsensitive) || url.startsWith(u"https://", Qt::CaseInsensitive);
  if (!error.isEmpty() && self && !_disposed && serial == _openSerial && network && !error.startsWith(u"HTTP ") &&
      error != u"replaced" && error != u"stopped" && error != u"disposed") {
    // Some refusals (401 among them) reach no log line: one small request names the status.
    auto probing = refusalStatus(url, headers);
    const int status = co_await probing;
    if (status >= 400) error = QStringLiteral("HTTP %1").arg(status);
  }
  if (!error.isEmpty()) throw EngineError(error.toStdString());
}

platform::Task<int> MpvEngine::refusalStatus(QString url, HttpHeaders headers) {
  platform::HttpRequest request;
  request.url = url;
  request.connectTimeoutMs = 3000;
  request.sendTimeoutMs = 3000;
  request.receiveTimeoutMs = 3000;
  request.totalTimeoutMs = 4000;
  request.failOnErrorStatus = false;
  request.range = "bytes=0-0";
  for (const auto& [name, value] : headers) request.headers.append(qMakePair(name.toUtf8(), value.toUtf8()));
  auto status = std::make_shared<std::atomic<int>>(0);
  request.onResponse = [status](int code, const platform::HttpHeaders&) {
    status->store(code);
    return false;  // the status is all we want
  };
  auto sending = platform::HttpClient::send(request);
  co_await sending;
  const int code = status->load();
  co_return code;
}

QString MpvEngine::startPropertyText(std::optional<Micros> start) {
  if (!start) return QStringLiteral("none");
  return QString::number(double(start->count()) / 1e6, 'f', 3);
}

QList<QByteArray> MpvEngine::loadfileCommand(const QString& url) {
  return {QByteArrayLiteral("loadfile"), url.toUtf8(), QByteArrayLiteral("replace")};
}

platform::Task<void> MpvEngine::stop() {
  if (_disposed) throw EngineError("disposed");
  if (_openWait) {
    _openWait->error = QStringLiteral("stopped");
    _openWait->done->set();
    _openWait.reset();
  }
  auto core = _core;
  std::function<void()> job = [core] {
    if (!core->handle) return;
    core->releaseFile();
    const char* args[] = {"stop", nullptr};
    check(mpvapi::mpv_command(core->handle, args));
  };
  co_await EngineExecutor::call<void>(std::move(job));
  _state.hasMedia = false;
  _loaded = false;
  releaseHold(false);
}

platform::Task<void> MpvEngine::selectTrack(QString type, QString id) {
  if (_disposed) throw EngineError("disposed");
  const QString prop = type == "audio" ? "aid" : type == "video" ? "vid" : "sid";
  co_await setProperty(prop, id);
}

platform::Task<void> MpvEngine::dispose() {
  if (_disposed) co_return;
  _disposed = true;
  _core->owner = nullptr;
  releaseGlViewWait();
  emit disposing();
  if (_openWait) {
    _openWait->error = QStringLiteral("disposed");
    _openWait->done->set();
    _openWait.reset();
  }
  auto core = _core;
  std::function<void()> job = [core] { core->shutDown(); };
  co_await EngineExecutor::call<void>(std::move(job));
}

namespace {
void fireAndForget(const std::shared_ptr<MpvCore>& core, std::function<void(mpv_handle*)> fn) {
  EngineExecutor::post([core, fn = std::move(fn)] {
    if (core->handle) fn(core->handle);
  });
}
}  // namespace

void MpvEngine::play() {
  if (_disposed) return;
  releaseHold(false);
  fireAndForget(_core, [](mpv_handle* h) { mpvapi::mpv_set_property_string(h, "pause", "no"); });
}

void MpvEngine::pause() {
  if (_disposed) return;
  // libmpv is paused already under a refill: no change of its pause will tell.
  const bool held = _holdApplied;
  if (held) _paused = true;
  releaseHold(false);
  fireAndForget(_core, [](mpv_handle* h) { mpvapi::mpv_set_property_string(h, "pause", "yes"); });
  if (held) applyEvents({});
}

void MpvEngine::awaitRestart() {
  _restartPending = true;
  _restartBegun = false;
}

bool MpvEngine::seekPlays() {
  // A seek under a refill plays from its new place; one from a film's end (where libmpv
  // paused it) plays as a seek anywhere else does.
  const bool plays = _holdApplied || (_eof && _paused);
  // The seek leaves the end: libmpv tells it only where it told the end itself (not where the
  // end was asked of it), and tells it again, or is asked, where the seek lands there.
  _eof = false;
  releaseHold(false);
  awaitRestart();
  return plays;
}

void MpvEngine::seekWith(QByteArray secs, const char* flags) {
  const bool plays = seekPlays();
  fireAndForget(_core, [secs, flags, plays](mpv_handle* h) {
    const char* args[] = {"seek", secs.constData(), flags, nullptr};
    mpvapi::mpv_command(h, args);
    if (plays) mpvapi::mpv_set_property_string(h, "pause", "no");
  });
}

void MpvEngine::seek(Micros position) {
  if (_disposed) return;
  seekWith(QByteArray::number(double(position.count()) / 1e6, 'f', 3), "absolute");
}

void MpvEngine::seekRelative(Micros delta) {
  if (_disposed) return;
  // libmpv adds a relative seek to one still queued and counts from the target of one under
  // way, never from a position reported before it.
  seekWith(QByteArray::number(double(delta.count()) / 1e6, 'f', 3), "relative+exact");
}

void MpvEngine::setVolume(double volume) {
  if (_disposed) return;
  _state.volume = volume;
  fireAndForget(_core, [volume](mpv_handle* h) {
    double v = volume;
    mpvapi::mpv_set_property(h, "volume", MPV_FORMAT_DOUBLE, &v);
  });
}

void MpvEngine::attachView(ViewKind kind) {
  if (_disposed || _viewAttached) return;
  _viewAttached = true;
  auto core = _core;
  if (kind == ViewKind::OpenGL) {
    releaseGlViewWait();
    _glViewReady = std::make_shared<AsyncEvent>();
    // The view's render thread makes the context and switches the output on (MpvGlRenderer).
    // Once the handle exists, a frame announcement has the view try (again).
    EngineExecutor::post([core] {
      if (!core->handle) return;
      bool ready = false;
      {
        std::lock_guard lock(core->renderMutex);
        ready = core->glViews > 0;
      }
      if (ready) mpvapi::mpv_set_property_string(core->handle, "vo", "libmpv");
      core->viewMade = ready;
      MpvCore::onRenderUpdate(core.get());
    });
    return;
  }
  EngineExecutor::post([core] {
    if (!core->handle) return;
    {
      std::lock_guard lock(core->renderMutex);
      if (!core->render) {
        const char* api = MPV_RENDER_API_TYPE_SW;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(api)},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpvapi::mpv_render_context_create(&core->render, core->handle, params) < 0) {
          core->render = nullptr;
          return;
        }
        mpvapi::mpv_render_context_set_update_callback(core->render, &MpvCore::onRenderUpdate, core.get());
      }
    }
    mpvapi::mpv_set_property_string(core->handle, "vo", "libmpv");
  });
}

void MpvEngine::detachView() {
  if (_disposed || !_viewAttached) return;
  _viewAttached = false;
  releaseGlViewWait();
  auto core = _core;
  EngineExecutor::post([core] {
    if (!core->handle) return;
    core->viewMade = false;
    core->releaseFile();
    // The output stops before any OpenGL view frees its context on the render thread.
    mpvapi::mpv_set_property_string(core->handle, "vo", "null");
    std::lock_guard lock(core->renderMutex);
    if (core->render) mpvapi::mpv_render_context_free(core->render);
    core->render = nullptr;
  });
}

void MpvEngine::setViewFit(const QString& fit) {
  if (_disposed) return;
  // libmpv scales into the whole view: letterboxed, cropped to fill it, or stretched.
  const QByteArray keepAspect = fit == u"fill" ? "no" : "yes";
  const QByteArray panscan = fit == u"cover" ? "1.0" : "0.0";
  fireAndForget(_core, [keepAspect, panscan](mpv_handle* h) {
    mpvapi::mpv_set_property_string(h, "keepaspect", keepAspect.constData());
    mpvapi::mpv_set_property_string(h, "panscan", panscan.constData());
  });
}

void MpvEngine::notePicture() {
  const quint64 pictures = _core->pictures.load();
  if (pictures == _picturesSeen) return;
  _picturesSeen = pictures;
  _state.pictureAt = platform::Clock::monotonicMs();
}

QString MpvEngine::soundClientName() {
  // The name the player shows itself under (a seller's own name where the brand gives one).
  const QString shown = QGuiApplication::applicationDisplayName();
  if (!shown.isEmpty() && shown != QCoreApplication::applicationName()) return shown;
  return BrandingService::kBuiltInStoreName;
}

void MpvEngine::releaseHold(bool play) {
  _wait.personActed();
  if (!_holdApplied) return;
  _holdApplied = false;
  // The refill's pause may not have been reported yet: it comes later, and is none of ours.
  if (std::exchange(_holdEchoDue, false)) _staleEchoUntil = platform::Clock::monotonicMs() + 1000;
  if (play) fireAndForget(_core, [](mpv_handle* h) { mpvapi::mpv_set_property_string(h, "pause", "no"); });
}

void MpvEngine::applyWait(const WaitVerdict& v) {
  if (v.hold && !_holdApplied) {
    _holdApplied = true;
    _holdEchoDue = true;
    _staleEchoUntil = 0;
    fireAndForget(_core, [](mpv_handle* h) { mpvapi::mpv_set_property_string(h, "pause", "yes"); });
  } else if (!v.hold && _holdApplied) {
    platform::logLine("PLAYER", QStringLiteral("refilled: %1 s ahead%4 after %2, the data at %3 of the media's pace")
                                    .arg(_cache.secondsAhead(), 0, 'f', 1)
                                    .arg(_wait.why())
                                    .arg(_wait.pace() >= 0 ? QString::number(_wait.pace(), 'f', 2) : QStringLiteral("?"))
                                    .arg(_cache.idle ? QStringLiteral(" (the demuxer reads no more)") : QString()));
    _holdApplied = false;
    if (std::exchange(_holdEchoDue, false)) _staleEchoUntil = platform::Clock::monotonicMs() + 1000;
    fireAndForget(_core, [](mpv_handle* h) { mpvapi::mpv_set_property_string(h, "pause", "no"); });
  }
  if (v.askPosition) askFreshPosition();
  if (v.reloadSound) {
    platform::logLine("PLAYER", QStringLiteral("playback stood %1 ms with data ahead: sound output reloaded")
                                    .arg(platform::Clock::monotonicMs() - std::max(_positionMovedAt, _state.pictureAt)));
    fireAndForget(_core, [](mpv_handle* h) {
      const char* args[] = {"ao-reload", nullptr};
      mpvapi::mpv_command(h, args);
    });
  }
  if (v.checkInMs >= 0) _waitCheck.start(std::max(1, v.checkInMs));
  else _waitCheck.stop();
}

void MpvEngine::askFreshPosition() {
  const quint64 serial = ++_confirmSerial;
  auto core = _core;
  EngineExecutor::post([core, serial] {
    if (!core->handle) return;
    double seconds = 0;
    bool known = false;
    if (char* text = mpvapi::mpv_get_property_string(core->handle, "time-pos")) {
      seconds = QByteArray(text).toDouble(&known);
      mpvapi::mpv_free(text);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [core, serial, known, seconds] {
          if (core->owner) core->owner->freshPosition(serial, known, seconds);
        },
        Qt::QueuedConnection);
  });
}

void MpvEngine::askFreshCache() {
  const quint64 serial = ++_idleSerial;
  auto core = _core;
  EngineExecutor::post([core, serial] {
    if (!core->handle) return;
    mpv_node node;
    const bool known = mpvapi::mpv_get_property(core->handle, "demuxer-cache-state", MPV_FORMAT_NODE, &node) >= 0;
    const CacheState cache = known ? parseCacheState(node) : CacheState{};
    if (known) mpvapi::mpv_free_node_contents(&node);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [core, serial, known, cache] {
          if (core->owner) core->owner->freshCache(serial, known, cache);
        },
        Qt::QueuedConnection);
  });
}

void MpvEngine::freshCache(quint64 serial, bool known, const CacheState& cache) {
  // An answer to an earlier idle was read before this one began.
  if (_disposed || serial != _idleSerial || !_coreIdle) return;
  Event e;
  e.kind = Event::Property;
  e.name = QStringLiteral("demuxer-cache-state");
  e.hasValue = known;
  e.cache = cache;
  applyEvents({e});
}

void MpvEngine::askFreshEnd(int triesLeft) {
  const quint64 serial = ++_endSerial;
  auto core = _core;
  EngineExecutor::post([core, serial, triesLeft] {
    if (!core->handle) return;
    int reached = 0;
    const bool known = mpvapi::mpv_get_property(core->handle, "eof-reached", MPV_FORMAT_FLAG, &reached) >= 0;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [core, serial, reached = known && reached != 0, triesLeft] {
          if (core->owner) core->owner->freshEnd(serial, reached, triesLeft);
        },
        Qt::QueuedConnection);
  });
}

void MpvEngine::freshEnd(quint64 serial, bool reached, int triesLeft) {
  // Playing again, libmpv tells the end itself; a newer seek asks anew.
  if (_disposed || serial != _endSerial || !_paused || _eof) return;
  if (reached) {
    Event e;
    e.kind = Event::Property;
    e.name = QStringLiteral("eof-reached");
    e.hasValue = true;
    e.flag = true;
    applyEvents({e});
    return;
  }
  // libmpv finds the end a moment after the seek's restart: look again while the position
  // stands within a second of the end.
  const bool nearEnd = _state.duration > Micros(0) && _state.duration - _state.position < Micros(1'000'000);
  if (triesLeft > 0 && nearEnd)
    QTimer::singleShot(100, this, [this, serial, triesLeft] {
      if (serial == _endSerial) askFreshEnd(triesLeft - 1);
    });
}

void MpvEngine::freshPosition(quint64 serial, bool known, double seconds) {
  if (_disposed || serial != _confirmSerial) return;
  _wait.freshPosition(known, seconds, platform::Clock::monotonicMs());
  applyEvents({});
}

void MpvEngine::releaseGlViewWait() {
  if (_glViewReady) _glViewReady->set();
  _glViewReady.reset();
}

void MpvEngine::glViewMadeContext() {
  if (_glViewReady) _glViewReady->set();
}

MpvGlRenderer::MpvGlRenderer(std::shared_ptr<MpvCore> core, mpv_render_context* context, Wake wake, void* wakeContext)
    : _core(std::move(core)), _context(context), _wake(wake), _wakeContext(wakeContext) {}

std::shared_ptr<MpvCore> MpvGlRenderer::coreOf(const MpvEngine* engine) {
  if (!engine || engine->disposed()) return nullptr;
  return engine->_core;
}

void MpvGlRenderer::onUpdate(void* self) {
  auto* renderer = static_cast<MpvGlRenderer*>(self);
  if (renderer->_wake) renderer->_wake(renderer->_wakeContext);
  MpvCore::onRenderUpdate(renderer->_core.get());
}

std::unique_ptr<MpvGlRenderer> MpvGlRenderer::create(std::shared_ptr<MpvCore> core, GetProcAddress getProcAddress,
                                                     void* procContext, Wake wake, void* wakeContext) {
  if (!core) return nullptr;
  mpv_render_context* context = nullptr;
  {
    std::lock_guard lock(core->renderMutex);
    // Only one render context per core: a second view of the same engine shows nothing.
    if (!core->handle || core->glViews > 0) return nullptr;
    mpv_opengl_init_params gl{getProcAddress, procContext};
    const char* api = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(api)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpvapi::mpv_render_context_create(&context, core->handle, params) < 0 || !context) return nullptr;
    ++core->glViews;
  }
  std::unique_ptr<MpvGlRenderer> renderer(new MpvGlRenderer(core, context, wake, wakeContext));
  mpvapi::mpv_render_context_set_update_callback(context, &MpvGlRenderer::onUpdate, renderer.get());
  EngineExecutor::post([core] {
    if (!core->handle) return;
    {
      std::lock_guard lock(core->renderMutex);
      if (core->glViews == 0) return;
    }
    // An output left on "libmpv" lost its earlier context: switched off first, it starts again.
    char* vo = mpvapi::mpv_get_property_string(core->handle, "vo");
    const bool wasOn = vo && qstrcmp(vo, "libmpv") == 0;
    if (vo) mpvapi::mpv_free(vo);
    if (wasOn) mpvapi::mpv_set_property_string(core->handle, "vo", "null");
    mpvapi::mpv_set_property_string(core->handle, "vo", "libmpv");
    core->viewMade = true;
    core->releaseFile();
  });
  // An open issued from now on needs no hold for this view.
  auto keep = core;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [keep] {
        if (keep->owner) keep->owner->glViewMadeContext();
      },
      Qt::QueuedConnection);
  return renderer;
}

MpvGlRenderer::~MpvGlRenderer() {
  // libmpv calls no update callback once this returns.
  mpvapi::mpv_render_context_set_update_callback(_context, nullptr, nullptr);
  mpvapi::mpv_render_context_free(_context);
  mpv_handle* orphan = nullptr;
  {
    std::lock_guard lock(_core->renderMutex);
    --_core->glViews;
    if (_core->glViews == 0) std::swap(orphan, _core->orphan);
  }
  if (orphan) EngineExecutor::post([orphan] { mpvapi::mpv_terminate_destroy(orphan); });
}

bool MpvGlRenderer::frameWaiting() {
  const bool waiting = (mpvapi::mpv_render_context_update(_context) & MPV_RENDER_UPDATE_FRAME) != 0;
  if (waiting) ++_core->pictures;
  return waiting;
}

namespace {
std::mutex g_renderHookMutex;
std::function<void()> g_renderHook;
}  // namespace

void MpvGlRenderer::setRenderHookForTests(std::function<void()> hook) {
  std::lock_guard lock(g_renderHookMutex);
  g_renderHook = std::move(hook);
}

bool MpvGlRenderer::renderWith(mpv_render_param* params) {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_renderHookMutex);
    hook = g_renderHook;
  }
  if (hook) hook();
  return mpvapi::mpv_render_context_render(_context, params) >= 0;
}

bool MpvGlRenderer::render(int framebuffer, int width, int height, bool flipY) {
  mpv_opengl_fbo fbo{framebuffer, width, height, 0};
  int flip = flipY ? 1 : 0;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                               {MPV_RENDER_PARAM_FLIP_Y, &flip},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  return renderWith(params);
}

bool MpvGlRenderer::skip() {
  int skip = 1;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &skip}, {MPV_RENDER_PARAM_INVALID, nullptr}};
  return renderWith(params);
}

namespace {

std::mutex g_softwareHookMutex;
std::function<void()> g_softwareHook;

// With the core's render lock held.
bool renderSoftwareLocked(MpvCore& core, QImage& target) {
  if (target.isNull() || !core.render) return false;
  if (!(mpvapi::mpv_render_context_update(core.render) & MPV_RENDER_UPDATE_FRAME)) return false;
  ++core.pictures;
  std::function<void()> hook;
  {
    std::lock_guard lock(g_softwareHookMutex);
    hook = g_softwareHook;
  }
  if (hook) hook();
  int size[2] = {target.width(), target.height()};
  size_t stride = size_t(target.bytesPerLine());
  const char* format = "rgb0";
  mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                               {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(format)},
                               {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                               {MPV_RENDER_PARAM_SW_POINTER, target.bits()},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  return mpvapi::mpv_render_context_render(core.render, params) >= 0;
}

}  // namespace

void MpvEngine::setSoftwareRenderHookForTests(std::function<void()> hook) {
  std::lock_guard lock(g_softwareHookMutex);
  g_softwareHook = std::move(hook);
}

bool MpvEngine::renderFrame(QImage& target) {
  std::unique_lock lock(_core->renderMutex, std::try_to_lock);
  return lock.owns_lock() && renderSoftwareLocked(*_core, target);
}

bool MpvEngine::renderSoftware(MpvCore& core, QImage& target) {
  std::lock_guard lock(core.renderMutex);
  return renderSoftwareLocked(core, target);
}

// libmpv reports a failed open only as "loading failed"; an HTTP refusal logged for the same
// file names the status instead.
QString MpvEngine::failureText(const QString& engineText) const {
  if (_httpStatus >= 400) return QStringLiteral("HTTP %1").arg(_httpStatus);
  return engineText.isEmpty() ? QStringLiteral("loading failed") : engineText;
}

void MpvEngine::applyEvents(const std::vector<Event>& events) {
  if (_disposed) return;
  const EngineState before = _state;
  const VideoPictureSize pictureBefore = _picture;
  bool tracksChangedNow = false;
  bool idleBegan = false, cacheCame = false, restarted = false;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::Property:
        if (e.name == "core-idle") {
          const bool wasIdle = _coreIdle;
          _coreIdle = e.hasValue ? e.flag : true;
          if (_coreIdle && !wasIdle) idleBegan = true;
          if (!_coreIdle && _restartBegun) _restartPending = false;
        } else if (e.name == "demuxer-cache-state") {
          cacheCame = true;
          const qint64 rate = _cache.inputRate;
          _cache = e.hasValue ? e.cache : CacheState{};
          // The rate is left out now and then (around a timestamp reset): the last one holds.
          if (_cache.inputRate <= 0) _cache.inputRate = rate;
          else if (e.hasValue && e.cache.inputRate > 0) _state.dataAt = platform::Clock::monotonicMs();
          _wait.noteReport(_cache, platform::Clock::monotonicMs());
        } else if (e.name == "pause") {
          // A refill's own pause, or its echo after the refill ended, is none of the person's.
          if (_holdApplied) {
            if (e.flag) _holdEchoDue = false;
          } else if (e.flag && _staleEchoUntil > platform::Clock::monotonicMs()) {
            _staleEchoUntil = 0;
          } else {
            _paused = e.flag;
            _staleEchoUntil = 0;
          }
        }
        else if (e.name == "paused-for-cache") _pausedForCache = e.hasValue && e.flag;
        else if (e.name == "eof-reached") _eof = e.hasValue && e.flag;
        else if (e.name == "time-pos") {
          const Micros position(e.hasValue ? qint64(e.number * 1e6) : 0);
          if (position != _state.position) _positionMovedAt = platform::Clock::monotonicMs();
          _state.position = position;
        }
        else if (e.name == "duration") _state.duration = Micros(e.hasValue ? qint64(e.number * 1e6) : 0);
        else if (e.name == "demuxer-cache-time") _state.bufferedTo = Micros(e.hasValue ? qint64(e.number * 1e6) : 0);
        else if (e.name == "width") _state.width = e.hasValue ? int(e.number) : 0;
        else if (e.name == "height") _state.height = e.hasValue ? int(e.number) : 0;
        else if (e.name == "volume" && e.hasValue) _state.volume = e.number;
        else if (e.name == "sub-text") _state.subtitleText = e.hasValue ? e.text : QString();
        else if (e.name == "video-out-params") _picture = e.picture;
        else if (e.name == "track-list") {
          if (_state.tracks != e.tracks) tracksChangedNow = true;
          _state.tracks = e.tracks;
        }
        break;
      case Event::StartFile:
        _loaded = false;
        _pendingEntry = e.entry;
        _httpStatus = 0;
        _cache = {};
        _wait.newFile();
        _restartBegun = true;
        _positionMovedAt = platform::Clock::monotonicMs();
        break;
      case Event::Seek:
        _restartBegun = true;
        break;
      case Event::Restarted:
        if (_restartBegun) _restartPending = false;
        restarted = true;
        _positionMovedAt = platform::Clock::monotonicMs();
        break;
      case Event::FileLoaded:
        _loaded = true;
        if (_openWait && _openWait->entry == _pendingEntry) {
          _openWait->done->set();
          _openWait.reset();
        }
        break;
      case Event::EndFile:
        if (e.endReason != MPV_END_FILE_REASON_STOP && e.endReason != MPV_END_FILE_REASON_REDIRECT && !_loaded) {
          _endedEntry = e.entry;
          _endedError = failureText(e.text);
        }
        if (_openWait && e.entry == _openWait->entry && e.endReason != MPV_END_FILE_REASON_STOP &&
            e.endReason != MPV_END_FILE_REASON_REDIRECT) {
          _openWait->error = failureText(e.text);
          _openWait->done->set();
          _openWait.reset();
        }
        if (e.entry == _pendingEntry) {
          _loaded = false;
          if (e.endReason == MPV_END_FILE_REASON_EOF) _eof = true;
          if (e.endReason == MPV_END_FILE_REASON_ERROR && !e.text.isEmpty()) emit errorReported(e.text);
        }
        break;
      case Event::Error:
        if (const int status = httpStatusIn(e.text); status >= 400) _httpStatus = status;
        if (e.flag) emit errorReported(e.text);
        break;
    }
  }
  if (restarted && _paused && !_eof && _state.hasMedia && !_live) askFreshEnd(20);
  // A report is read with the others of its batch: one beside the idle core was taken after
  // playback stopped. Without one, ask libmpv.
  if (_wait.idleWait().batch(idleBegan, _coreIdle, cacheCame)) askFreshCache();
  PlaybackReadings r;
  r.now = platform::Clock::monotonicMs();
  r.hasMedia = _state.hasMedia;
  r.live = _live;
  r.loaded = _loaded;
  r.paused = _paused;
  r.eof = _eof;
  r.seeking = _restartPending;
  r.coreIdle = _coreIdle;
  r.pausedForCache = _pausedForCache;
  r.position = double(_state.position.count()) / 1e6;
  r.positionMovedAt = _positionMovedAt;
  r.pictureAt = _state.pictureAt;
  r.dataAt = _state.dataAt;
  r.cache = _cache;
  const WaitVerdict verdict = _wait.decide(r);
  applyWait(verdict);
  _state.playing = _state.hasMedia && !_paused;
  _state.buffering = verdict.buffering;
  if (_state.buffering && !before.buffering && !_restartPending)
    platform::logLine("PLAYER", QStringLiteral("waits for data: %1, %2 kB ahead, %3 s%4, media %5 kB/s")
                                    .arg(_holdApplied      ? QStringLiteral("refills to %1 s, %2")
                                                                 .arg(_wait.margin(), 0, 'f', 1)
                                                                 .arg(_wait.why())
                                         : _wait.stalled() ? _wait.why()
                                         : _pausedForCache ? QStringLiteral("cache paused")
                                                           : QStringLiteral("core idle"))
                                    .arg(_cache.aheadBytes / 1000)
                                    .arg(_cache.aheadSeconds, 0, 'f', 2)
                                    .arg(_cache.underrun ? QStringLiteral(", run dry") : QString())
                                    .arg(_cache.mediaRate > 0 ? QString::number(_cache.mediaRate / 1000, 'f', 0)
                                                              : QStringLiteral("?")));
  _state.completed = _state.hasMedia && _eof;
  if (tracksChangedNow) {
    bool imageSub = false;
    for (const EngineTrack& t : _state.tracks)
      if (t.type == u"sub" && t.selected && t.image) imageSub = true;
    if (imageSub != _libmpvDrawsSubs) {
      _libmpvDrawsSubs = imageSub;
      const QByteArray visible = imageSub ? "yes" : "no";
      fireAndForget(_core, [visible](mpv_handle* h) { mpvapi::mpv_set_property_string(h, "sub-visibility", visible.constData()); });
    }
  }
  if (before.playing != _state.playing) emit playingChanged();
  if (before.buffering != _state.buffering) emit bufferingChanged();
  if (before.position != _state.position) emit positionChanged();
  if (before.duration != _state.duration) emit durationChanged();
  if (before.completed != _state.completed) emit completedChanged(_state.completed);
  if (before.width != _state.width || before.height != _state.height) emit videoParamsChanged();
  if (tracksChangedNow) emit tracksChanged();
  if (pictureBefore != _picture) emit pictureChanged();
  if (before.subtitleText != _state.subtitleText) emit subtitleTextChanged();
}

}  // namespace ombrix::player
