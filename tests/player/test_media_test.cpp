// make_test_media.sh run by several test programs at once on one folder (ctest -j): the runs
// take turns, replace what an interrupted run left behind and keep only whole files.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "player_test_support.h"

using namespace ombrix::playertest;

namespace {

double mediaSeconds(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=nw=1:nk=1", path});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return -1;
  bool ok = false;
  const double s = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
  return ok ? s : -1;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(TestMediaScript, ParallelRunsReplaceBrokenLeftoversAndKeepWholeFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.path();
  // What an interrupted or overlapping run left: an empty stream, a cut-off movie, a live
  // folder without its stamp, and a temporary file.
  ASSERT_TRUE(writeFile(out + "/test_media.ts", {}));
  ASSERT_TRUE(writeFile(out + "/test_media.mp4", QByteArray::fromStdString(readMedia("test_media.mp4")).left(2048)));
  ASSERT_TRUE(QDir().mkpath(out + "/hls_live"));
  ASSERT_TRUE(writeFile(out + "/hls_live/live_000.ts", QByteArray(100, 'x')));
  ASSERT_TRUE(writeFile(out + "/test_media.mkv.part.1", QByteArray(100, 'x')));

  QProcess runs[2];
  for (QProcess& p : runs) {
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), {QStringLiteral(OMBRIX_SOURCE_DIR "/scripts/make_test_media.sh"), out});
  }
  for (QProcess& p : runs) {
    ASSERT_TRUE(p.waitForFinished(300000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
  }

  for (const char* name :
       {"test_media.ts", "test_media.mp4", "test_media.mkv", "test_media_picsub.mkv", "test_media_film.mkv"}) {
    const double s = mediaSeconds(out + "/" + name);
    EXPECT_GT(s, 2.5) << name;
    EXPECT_LT(s, 4.0) << name;
  }
  EXPECT_TRUE(QFile::exists(out + "/hls_live/complete"));
  const QStringList segments = QDir(out + "/hls_live").entryList({QStringLiteral("live_*.ts")}, QDir::Files);
  EXPECT_EQ(segments.size(), 6);
  for (const QString& s : segments) EXPECT_GT(mediaSeconds(out + "/hls_live/" + s), 1.5) << s.toStdString();
  EXPECT_TRUE(QFile::exists(out + "/hls_movie/complete"));
  EXPECT_GT(mediaSeconds(out + "/hls_movie/movie.m3u8"), 29.0);
  // Nothing half-made stays behind.
  const QStringList left =
      QDir(out).entryList({QStringLiteral("*.part.*"), QStringLiteral(".tmp.*")}, QDir::AllEntries | QDir::Hidden);
  EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}
