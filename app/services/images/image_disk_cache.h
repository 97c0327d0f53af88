#pragma once
// A disk cache of downloaded images by URL. Files lie in <temporary>/<key>/ under lower-case
// UUID names with the image's extension; the records are a JSON list in
// <app support>/<key>.json (objects with "key", "relativePath", "validTill", "touched",
// "eTag"), the layout the sweeper reads. Records past the stale period go, and beyond the
// object cap the least recently used go first. One download per URL at a time. UI thread.
#include "platform/async.h"
#include "services/images/poster_fetch.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace ombrix::images {

struct ImageCacheConfig {
  QString key;
  qint64 stalePeriodMs = 30LL * 24 * 3600 * 1000;
  int maxObjects = 1000;
};

using FileFetcher = std::function<platform::Task<FileResponse>(QString url, QMap<QString, QString> headers)>;

class ImageDiskCache : public QObject {
public:
  // dirs default to AppDirs::temporary() and AppDirs::appSupport().
  ImageDiskCache(ImageCacheConfig config, FileFetcher fetcher, QString tempRoot = {}, QString supportRoot = {});
  ~ImageDiskCache() override;

  // An image as the cache has it: its file, or, when the disk refused the download (full,
  // read-only), the downloaded bytes, so that the picture still shows.
  struct Image {
    QString path;
    QByteArray bytes;
  };
  // The cached file for url (fetched when missing or expired; an expired file is still
  // served when the refetch fails), or the bytes the disk refused. Throws when nothing can be had.
  platform::Task<Image> getImage(QString url, QMap<QString, QString> headers = {});
  // As getImage, where only a file will do: throws when the disk refused it.
  platform::Task<QString> getFile(QString url, QMap<QString, QString> headers = {});
  // The cached file when present, without any network.
  QString peekFile(const QString& url) const;

  void flush();  // writes the repository now when it changed
  // Runs on the thread that writes the repository, before each write (tests only).
  static void setRepositoryWriteHookForTests(std::function<void()> hook);
  // Flushes every live cache. Runs by itself when the application quits: the process-wide
  // caches are never destroyed, and their records of the last second would be lost.
  static void flushAll();
  // Writes every live cache's changed records on a pool thread (the application going to the
  // background: the UI thread goes on).
  static void saveAllInBackground();
  const ImageCacheConfig& config() const { return _config; }
  QString directory() const { return _dir; }
  QString repositoryPath() const { return _repoPath; }
  int recordCount() const { return int(_records.size()); }

  struct Record {
    QString relativePath;
    qint64 validTill = 0;
    qint64 touched = 0;
    QByteArray eTag;
  };
  struct Inflight;
  struct RepoWriter;

private:
  void load();
  void scheduleSave();
  void saveInBackground();
  QByteArray repositoryBytes() const;
  void trim();
  void dropRecord(const QString& url);
  static platform::Task<void> fetchInto(ImageDiskCache* cache, QString url, QMap<QString, QString> headers,
                                        std::shared_ptr<Inflight> inflight);

  ImageCacheConfig _config;
  FileFetcher _fetcher;
  QString _dir;
  QString _repoPath;
  QHash<QString, Record> _records;
  QHash<QString, std::shared_ptr<Inflight>> _inflight;
  bool _dirty = false;
  bool _saveScheduled = false;
  std::shared_ptr<RepoWriter> _writer;
  quint64 _writeSeq = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace ombrix::images
