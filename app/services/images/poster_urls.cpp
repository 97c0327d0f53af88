/*
 * Swaps the size segment of an image service link for one of a fixed set of widths. The helpers at
 * the end pick a width from the device tier and pass it to posterUrlForWidth, which hands back its
 * input untouched when the host, path or width does not fit, so callers need not test a link
 * first. posterHeadersFor compares the link before and after and carries the old one along if they
 * differ.
 */
#include "services/images/poster_urls.h"

#include "platform/settings.h"
#include "utils/device_performance.h"
#include "utils/image_cache_sizes.h"

#include <QRegularExpression>

namespace ombrix::images {

namespace {

QString& posterHostOverride() {
  static QString host;
  return host;
}

bool lowTierDevice() { return DevicePerformance::tier() == DeviceTier::low; }

}  // namespace

QString posterImageHost() {
  if (!posterHostOverride().isEmpty()) return posterHostOverride();
  return platform::AppSettings::value(QStringLiteral("poster_image_host"), QStringLiteral("image.tmdb.org"));
}

void setPosterImageHostForTests(const QString& host) { posterHostOverride() = host; }

QString posterUrlForWidth(const QString& url, const QString& want, bool allowCropTokens) {
  static const QRegularExpression wantRe(QStringLiteral("^w(\\d{2,4})$"));
  const auto wm = wantRe.match(want);
  if (!wm.hasMatch()) return url;
  const int w = wm.captured(1).toInt();
  static const int allowed[] = {92, 154, 185, 300, 342, 500, 780, 1280};
  if (std::find(std::begin(allowed), std::end(allowed), w) == std::end(allowed)) return url;

  const QString trimmed = url.trimmed();
  // Built on each call, since the host in it can change with the setting or the test override.
  const QRegularExpression re(QStringLiteral("^(https?://%1(?::\\d{1,5})?/t/p/)(original|w(\\d{2,4})(_and_h(\\d{2,4})(?:_[a-z0-9]+)+)?)/")
                                  .arg(QRegularExpression::escape(posterImageHost())));
  const auto m = re.match(trimmed);
  if (!m.hasMatch()) return url;
  if (m.captured(2) != QLatin1String("original")) {
    const int current = m.captured(3).toInt();
    // Rewriting must save over 15 percent of the width and never enlarges. For w342, 342 * 115 =
    // 39330: a w393 link stays, a w394 link is rewritten. A width of 0 returns here too, before
    // the division below.
    if (w * 115 >= current * 100) return url;
    if (!m.captured(4).isEmpty()) {
      if (!allowCropTokens) return url;
      const double ratio = double(m.captured(5).toInt()) / current;
      if (ratio < 1.4 || ratio > 1.6) return url;
    }
  }
  // Cutting after the whole size token drops a crop suffix as well: w600_and_h900_bestv2 has ratio
  // 1.5 and becomes plain w342.
  return m.captured(1) + QStringLiteral("w%1").arg(w) + trimmed.mid(m.capturedEnd(2));
}

std::optional<QMap<QString, QString>> posterHeadersFor(const QString& rewritten, const QString& original) {
  const QString o = original.trimmed();
  if (o.isEmpty() || o == rewritten.trimmed()) return std::nullopt;
  return QMap<QString, QString>{{QString::fromLatin1(kPosterOriginalHeader), o}};
}

QString tieredPosterUrl(const QString& url) {
  switch (PosterTier::sizing()) {
    case PosterSizing::weak: return posterUrlForWidth(url, QStringLiteral("w185"));
    case PosterSizing::low: return posterUrlForWidth(url, QStringLiteral("w342"));
    default: return posterUrlForWidth(url, QStringLiteral("w500"));
  }
}

QString thumbPosterUrl(const QString& url) {
  return posterUrlForWidth(url, lowTierDevice() ? QStringLiteral("w92") : QStringLiteral("w154"));
}

QString stillImageUrl(const QString& url) {
  return posterUrlForWidth(url, lowTierDevice() ? QStringLiteral("w185") : QStringLiteral("w300"), false);
}

QString heroImageUrl(const QString& url) {
  return posterUrlForWidth(url, lowTierDevice() ? QStringLiteral("w780") : QStringLiteral("w1280"), false);
}

int heroMemWidth() { return lowTierDevice() ? 780 : 1280; }

}  // namespace ombrix::images
