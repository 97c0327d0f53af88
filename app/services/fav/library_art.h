#pragma once
// Art of a library, continue-watching or rail item: movie and series posters go through the
// tiered poster rewrite and carry the unrewritten URL in the private "x-tovra-poster-original"
// header; channel logos are used exactly as stored.
#include <QMap>
#include <QString>

#include <optional>

#include "models/channel.h"

namespace ombrix {

QString channelArtUrl(const Channel& item);
std::optional<QMap<QString, QString>> channelArtHeaders(const Channel& item);
QString channelThumbUrl(const Channel& item);
std::optional<QMap<QString, QString>> channelThumbHeaders(const Channel& item);

}  // namespace ombrix
