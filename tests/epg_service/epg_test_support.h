#pragma once
// Helpers of the guide service tests: guide XML, gzip/zlib bodies and task waiting.
#include "services/epg/xmltv_scanner.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <qcoro/qcorotask.h>
#include <zlib.h>

#include <string>

namespace ombrix::test {

// Waits for a state the test brings about end only on a hang: a busy machine under the
// sanitizers can take seconds for what is instant elsewhere.
inline constexpr int kHangGuardMs = 120000;

inline std::string xmltvTime(qint64 sec) {
  return QDateTime::fromSecsSinceEpoch(sec, Qt::UTC).toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() +
         " +0000";
}

inline std::string programme(const std::string& channel, qint64 startSec, qint64 stopSec, const std::string& title) {
  return "<programme start=\"" + xmltvTime(startSec) + "\" stop=\"" + xmltvTime(stopSec) + "\" channel=\"" +
         channel + "\"><title>" + title + "</title></programme>\n";
}

inline std::string channelXml(const std::string& id, const std::string& name) {
  return "<channel id=\"" + id + "\"><display-name>" + name + "</display-name></channel>\n";
}

// Channels "ch1" (One) and "ch2" (Two), each with hourly programmes from 2 h before now.
inline std::string sampleGuide(qint64 nowMs, int hours = 6) {
  const qint64 base = (nowMs / 1000) - 7200;
  std::string body = channelXml("ch1", "One") + channelXml("ch2", "Two");
  for (int h = 0; h < hours; ++h) {
    body += programme("ch1", base + h * 3600, base + (h + 1) * 3600, "One show " + std::to_string(h));
    body += programme("ch2", base + h * 3600, base + (h + 1) * 3600, "Two show " + std::to_string(h));
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"t\">\n" + body + "</tv>\n";
}

// Deflates with the given zlib window bits: 16 + MAX_WBITS gzip, MAX_WBITS zlib, -MAX_WBITS raw.
inline std::string deflated(const std::string& data, int windowBits) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, uLong(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string compressed(const std::string& data, bool gzip) {
  return deflated(data, gzip ? 16 + MAX_WBITS : MAX_WBITS);
}

inline std::string rawDeflate(const std::string& data) { return deflated(data, -MAX_WBITS); }

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace ombrix::test
