#include "ui/images/cached_image_provider.h"

#include "platform/startup_tasks.h"
#include "services/images/image_caches.h"
#include "services/images/poster_urls.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <QPointer>
#include <QQuickTextureFactory>
#include <QThreadPool>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>
#include <utility>

namespace ombrix::ui {

namespace {

QImage decodeScaled(QImageReader& reader, const QSize& requested) {
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (full.isValid() && (requested.width() > 0 || requested.height() > 0)) {
    QSize target = full;
    if (requested.width() > 0 && requested.height() > 0) {
      target = full.scaled(requested, Qt::KeepAspectRatio);
    } else if (requested.width() > 0) {
      target = QSize(requested.width(), qMax(1, int(qint64(full.height()) * requested.width() / full.width())));
    } else {
      target = QSize(qMax(1, int(qint64(full.width()) * requested.height() / full.height())), requested.height());
    }
    if (target.width() < full.width()) reader.setScaledSize(target);  // never upscale
  }
  return reader.read();
}

}  // namespace

QImage decodeScaledImage(const QString& path, const QSize& requested) {
  QImageReader reader(path);
  return decodeScaled(reader, requested);
}

QImage decodeScaledImage(const QByteArray& bytes, const QSize& requested) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return decodeScaled(reader, requested);
}

namespace {

class CachedImageResponse;

// The one way to reach a response from other threads: it may be cancelled and deleted on its
// own thread at any time, and its destructor clears the link under the same lock.
struct ResponseLink {
  std::mutex mutex;
  CachedImageResponse* response = nullptr;
};

class CachedImageResponse final : public QQuickImageResponse {
public:
  explicit CachedImageResponse(std::shared_ptr<ResponseLink> link) : _link(std::move(link)) {
    _link->response = this;
  }
  ~CachedImageResponse() override {
    std::lock_guard lock(_link->mutex);
    _link->response = nullptr;
  }
  QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(_image); }
  QString errorString() const override { return _error; }

  // The view no longer wants the image (it went, or the engine is being torn down). Finished
  // at once, so that the image loader deletes the response now: a result delivered later
  // would wait for a loader that may be gone, and the response would never be freed.
  void cancel() override {
    {
      std::lock_guard lock(_link->mutex);
      _link->response = nullptr;
    }
    if (std::exchange(_done, true)) return;
    _error = QStringLiteral("cancelled");
    emit finished();
  }

  void finishWith(QImage image, QString error) {
    if (std::exchange(_done, true)) return;
    _image = std::move(image);
    _error = std::move(error);
    emit finished();
  }

private:
  std::shared_ptr<ResponseLink> _link;
  bool _done = false;  // finished once, on the response's own thread
  QImage _image;
  QString _error;
};

// Hands the result to the response on its own thread (dropped when it is gone by then).
void deliverImage(const std::shared_ptr<ResponseLink>& link, QImage image, QString error) {
  std::lock_guard lock(link->mutex);
  if (!link->response) return;
  CachedImageResponse* target = link->response;
  QMetaObject::invokeMethod(
      target, [target, image = std::move(image), error = std::move(error)]() mutable { target->finishWith(image, error); },
      Qt::QueuedConnection);
}

QCoro::Task<void> loadCachedImage(std::shared_ptr<ResponseLink> link, QString kind, QString url, QString original,
                                  QSize requested) {
  // Started and left to run: the exit drain waits for its frame.
  const StartupTaskToken token;
  images::ImageDiskCache::Image got;
  QString error;
  try {
    images::ImageDiskCache& cache = images::cacheForChannelType(kind);
    QMap<QString, QString> headers;
    if (auto h = images::posterHeadersFor(url, original)) headers = *h;
    QCoro::Task<images::ImageDiskCache::Image> get = cache.getImage(url, headers);
    got = co_await get;
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (got.path.isEmpty() && got.bytes.isEmpty()) {
    deliverImage(link, {}, error.isEmpty() ? QStringLiteral("image unavailable") : error);
    co_return;
  }
  // Decoding belongs to a worker, never to the UI thread.
  QThreadPool::globalInstance()->start([link, got, requested] {
    QImage image = got.path.isEmpty() ? decodeScaledImage(got.bytes, requested) : decodeScaledImage(got.path, requested);
    const QString why = image.isNull() ? QStringLiteral("image does not decode") : QString();
    deliverImage(link, std::move(image), why);
  });
}

}  // namespace

QQuickImageResponse* CachedImageProvider::requestImageResponse(const QString& id, const QSize& requestedSize) {
  auto link = std::make_shared<ResponseLink>();
  auto* response = new CachedImageResponse(link);
  const int slash = id.indexOf(u'/');
  const QString kind = slash > 0 ? id.left(slash) : QStringLiteral("logo");
  QString rest = slash > 0 ? id.mid(slash + 1) : id;
  QString original;
  const int q = rest.indexOf(QLatin1String("?orig="));
  if (q >= 0) {
    original = QUrl::fromPercentEncoding(rest.mid(q + 6).toUtf8());
    rest = rest.left(q);
  }
  const QString url = QUrl::fromPercentEncoding(rest.toUtf8());
  // The caches live on the UI thread; this may be called from the image loader's thread.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [link, kind, url, original, requestedSize] { loadCachedImage(link, kind, url, original, requestedSize); },
      Qt::QueuedConnection);
  return response;
}

QString CachedImageProvider::sourceFor(const QString& kind, const QString& url, const QString& original) {
  if (url.trimmed().isEmpty()) return {};
  QString s = QStringLiteral("image://%1/%2/%3")
                  .arg(QLatin1String(kProviderId), kind, QString::fromLatin1(QUrl::toPercentEncoding(url.trimmed())));
  if (!original.trimmed().isEmpty() && original.trimmed() != url.trimmed()) {
    s += QStringLiteral("?orig=") + QString::fromLatin1(QUrl::toPercentEncoding(original.trimmed()));
  }
  return s;
}

}  // namespace ombrix::ui
