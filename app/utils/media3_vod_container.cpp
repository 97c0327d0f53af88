/*
 * Routes a movie or episode to "media3:" or "mpv:" from its type, id and URL text alone, without
 * opening the stream. The checks on type, id and scheme run first, then the URL is sorted into a
 * container tier, and that tier, for one tier together with the user's explicit choice, settles
 * the verdict. HLS detection and extension reading share one path span, so a query or host name is
 * not mistaken for a file extension.
 */
#include "utils/media3_vod_container.h"

#include <QStringList>
#include <algorithm>

namespace ombrix {

namespace stream_url {

namespace {

int firstOfChars(const QString& text, QStringView chars, int from) {
  for (int i = std::max(from, 0); i < text.size(); ++i)
    if (chars.contains(text.at(i))) return i;
  return -1;
}

}  // namespace

std::pair<int, int> pathSpan(const QString& url) {
  static constexpr QStringView kPathStops = u"/?#";
  static constexpr QStringView kQueryStops = u"?#";
  const int s = url.indexOf(u"://");
  int start = 0;
  if (s >= 1) {
    const int first = firstOfChars(url, kPathStops, 0);
    if (first < 0 || first > s) {
      const int after = firstOfChars(url, kPathStops, s + 3);
      start = after < 0 ? int(url.size()) : after;
    }
  }
  const int stop = firstOfChars(url, kQueryStops, start);
  return {start, stop < 0 ? int(url.size()) : stop};
}

bool isHls(const QString& url) {
  const auto [start, end] = pathSpan(url);
  if (url.mid(start, end - start).toLower().endsWith(u".m3u8")) return true;
  // These hints are searched in the whole URL, query included, so "/hls/x.mp4" counts as HLS in
  // spite of its extension.
  const QString lower = url.toLower();
  return lower.contains(u"/hls/") || lower.contains(u"hls=") || lower.contains(u"type=hls");
}

}  // namespace stream_url

namespace {

// Upper case is refused, so the caller must lower the text first.
bool isExtensionText(const QString& s) {
  if (s.isEmpty() || s.size() > 8) return false;
  for (QChar c : s)
    if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) return false;
  return true;
}

}  // namespace

// The first failing test gives the reason, so the order of the tests is part of the result.
Media3VodEligibility Media3VodEligibility::check(bool explicitChoice, const QString& id, const QString& url,
                                                 const QString& type) {
  if (type != u"movie" && type != u"series") return {false, QStringLiteral("not-vod")};
  if (type == u"series" && !id.startsWith(u"ep_")) return {false, QStringLiteral("bare-series")};
  const QString u = url.trimmed();
  if (u.isEmpty()) return {false, QStringLiteral("empty-url")};
  const QString lower = u.toLower();
  if (!lower.startsWith(u"http://") && !lower.startsWith(u"https://")) return {false, QStringLiteral("bad-scheme")};
  // The trimmed URL is passed on, because a trailing space would end up in the extension and turn
  // "a.mp4 " into an unknown container.
  switch (Media3VodContainerPolicy::tierOf(u)) {
    case Media3VodContainerTier::a: return {true, QStringLiteral("ok-a")};
    // The one tier where the choice matters: a ".ts" file passes when chosen explicitly and is
    // refused with "tier-b-auto" otherwise.
    case Media3VodContainerTier::b:
      return explicitChoice ? Media3VodEligibility{true, QStringLiteral("ok-b-explicit")}
                            : Media3VodEligibility{false, QStringLiteral("tier-b-auto")};
    case Media3VodContainerTier::c: return {false, QStringLiteral("container-c")};
    case Media3VodContainerTier::unknown: return {false, QStringLiteral("container-unknown")};
    case Media3VodContainerTier::hls: break;
  }
  return {true, QStringLiteral("ok-hls")};
}

QString Media3VodEligibility::toString() const {
  return (ok ? QStringLiteral("media3:") : QStringLiteral("mpv:")) + reason;
}

Media3VodContainerTier Media3VodContainerPolicy::tierOf(const QString& url) {
  if (stream_url::isHls(url)) return Media3VodContainerTier::hls;
  const auto ext = extensionOf(url);
  return ext ? tierOfExtension(*ext) : Media3VodContainerTier::unknown;
}

// Accepts the extension with or without one leading dot and in either case, so ".MKV" and "mkv"
// both give tier a.
Media3VodContainerTier Media3VodContainerPolicy::tierOfExtension(const QString& extension) {
  QString e = extension.trimmed().toLower();
  if (e.startsWith(u'.')) e.remove(0, 1);
  if (e == u"m3u8") return Media3VodContainerTier::hls;
  static const QStringList kA = {QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"),
                                 QStringLiteral("3gp"), QStringLiteral("3g2"), QStringLiteral("f4v"),
                                 QStringLiteral("mkv"), QStringLiteral("webm")};
  static const QStringList kB = {QStringLiteral("ts"),  QStringLiteral("mpg"),  QStringLiteral("mpeg"),
                                 QStringLiteral("vob"), QStringLiteral("ps"),   QStringLiteral("m2p"),
                                 QStringLiteral("avi"), QStringLiteral("divx"), QStringLiteral("xvid"),
                                 QStringLiteral("flv")};
  static const QStringList kC = {QStringLiteral("wmv"),  QStringLiteral("asf"), QStringLiteral("wma"),
                                 QStringLiteral("rm"),   QStringLiteral("rmvb"), QStringLiteral("ram"),
                                 QStringLiteral("m2ts"), QStringLiteral("mts"), QStringLiteral("ogv"),
                                 QStringLiteral("ogm"),  QStringLiteral("iso")};
  if (kA.contains(e)) return Media3VodContainerTier::a;
  if (kB.contains(e)) return Media3VodContainerTier::b;
  if (kC.contains(e)) return Media3VodContainerTier::c;
  return Media3VodContainerTier::unknown;
}

std::optional<QString> Media3VodContainerPolicy::extensionOf(const QString& url) {
  const auto [start, end] = stream_url::pathSpan(url);
  const QString path = url.mid(start, end - start);
  const QString last = path.mid(path.lastIndexOf(u'/') + 1);
  const int dot = last.lastIndexOf(u'.');
  // Refuses a name without a dot, one whose only dot is the first character (".mp4") and one that
  // ends in a dot ("film.").
  if (dot < 1 || dot >= last.size() - 1) return std::nullopt;
  const QString ext = last.mid(dot + 1).toLower();
  if (!isExtensionText(ext)) return std::nullopt;
  return ext;
}

}  // namespace ombrix
