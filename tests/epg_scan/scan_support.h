/*
 * Builds XMLTV text and runs it through the scanner, so that a test can state a guide in a few
 * calls. programme() makes elements, guide() wraps them in a document, options() sets the clock
 * and the filter, and scanAll() feeds the text and returns the result with the file bytes;
 * scanToStore() goes on to decode them. The default clock is one fixed moment, so results do not
 * depend on the day of the run.
 */
#pragma once
// Small helpers of the guide scanner tests: a guide builder and a one-call scan.
#include "services/epg/epg_store.h"
#include "services/epg/xmltv_scanner.h"

#include <QByteArray>
#include <QString>
#include <string>

namespace ombrix::test {

// 2024-01-01 12:00:00 UTC
inline constexpr qint64 kNowMs = 1'704'110'400'000;
inline constexpr qint64 kNowSec = kNowMs / 1000;

// XMLTV time text of a moment given in seconds since 1970 UTC.
inline std::string xmltvTime(qint64 sec) {
  return QDateTime::fromSecsSinceEpoch(sec, Qt::UTC)
             .toString(QStringLiteral("yyyyMMddHHmmss"))
             .toStdString() +
         " +0000";
}

inline std::string programme(const std::string& channel, qint64 startSec, qint64 stopSec,
                             const std::string& title, const std::string& desc = {}) {
  // Texts are inserted unescaped, so callers can pass entities, CDATA or markup as guide content.
  std::string s = "<programme start=\"" + xmltvTime(startSec) + "\" stop=\"" + xmltvTime(stopSec) +
                  "\" channel=\"" + channel + "\">\n  <title lang=\"en\">" + title + "</title>\n";
  if (!desc.empty()) s += "  <desc>" + desc + "</desc>\n";
  s += "</programme>\n";
  return s;
}

inline std::string guide(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"t\">\n" + body +
         "</tv>\n";
}

inline ScanOptions options(ScanFilter filter, qint64 nowMs = kNowMs) {
  ScanOptions o;
  o.nowMs = nowMs;
  o.filter = std::move(filter);
  o.source = QStringLiteral("abcdef012345");
  return o;
}

inline ScanResult scanAll(const std::string& xml, const ScanOptions& opt, size_t chunk = 0,
                          qint64 wireBytes = 0) {
  XmltvScanner s(opt);
  if (chunk == 0) {
    s.add(xml.data(), xml.size());
  } else {
    // The last chunk is cut to what is left: 10 bytes with chunk 4 go in as 4, 4 and 2.
    for (size_t i = 0; i < xml.size(); i += chunk) s.add(xml.data() + i, std::min(chunk, xml.size() - i));
  }
  return s.finish(wireBytes);
}

inline EpgStore scanToStore(const std::string& xml, const ScanOptions& opt) {
  return EpgStore::decode(scanAll(xml, opt).bytes);
}

}  // namespace ombrix::test
