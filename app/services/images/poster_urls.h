#pragma once
// Poster URLs of the outside image service rewritten to the width the device tier wants. The
// unrewritten URL travels to the poster file service in a private header, so a size the
// service refuses can fall back to it. Pure functions; the host is the setting
// "poster_image_host".
#include <QMap>
#include <QString>

#include <optional>

namespace ombrix::images {

// Private header from the view to the poster file service; never sent on the network.
inline constexpr const char* kPosterOriginalHeader = "x-tovra-poster-original";

QString posterImageHost();
void setPosterImageHostForTests(const QString& host);  // empty restores the setting

QString posterUrlForWidth(const QString& url, const QString& want, bool allowCropTokens = true);
std::optional<QMap<QString, QString>> posterHeadersFor(const QString& rewritten, const QString& original);

QString tieredPosterUrl(const QString& url);
QString thumbPosterUrl(const QString& url);
QString stillImageUrl(const QString& url);
QString heroImageUrl(const QString& url);
int heroMemWidth();

}  // namespace ombrix::images
