#include "models/channel.h"

#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::OJson;

namespace {

const ChannelFields& emptyFields() {
  static const ChannelFields empty;
  return empty;
}


// Reads a key that must be text when present; null counts as absent.
bool readText(const OJson& row, const char* key, std::optional<QString>& out) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = QString::fromStdString(it->get<std::string>());
  return true;
}

}  // namespace

Channel::Channel(ChannelFields fields) : _d(std::make_shared<const ChannelFields>(std::move(fields))) {}

const ChannelFields& Channel::f() const { return _d ? *_d : emptyFields(); }

QString Channel::displayName() const { return TextSanitizer::clean(f().name); }

OJson Channel::toHistoryRow(const std::optional<OJson>& idn) const {
  const ChannelFields& c = f();
  OJson row = OJson::object();
  row["id"] = c.id.toStdString();
  row["name"] = c.name.toStdString();
  row["streamUrl"] = c.streamUrl.toStdString();
  row["logoUrl"] = platform::optTextJson(c.logoUrl);
  row["groupTitle"] = platform::optTextJson(c.groupTitle);
  row["type"] = c.type.toStdString();
  if (idn) row["idn"] = *idn;
  return row;
}

std::optional<HistoryRow> Channel::fromHistoryRow(const OJson& row) {
  if (!row.is_object()) return std::nullopt;
  std::optional<QString> id, name, url, logo, group, type;
  if (!readText(row, "id", id) || !readText(row, "name", name) || !readText(row, "streamUrl", url) ||
      !readText(row, "logoUrl", logo) || !readText(row, "groupTitle", group) || !readText(row, "type", type))
    return std::nullopt;
  ChannelFields fields;
  fields.id = id.value_or(QString());
  fields.name = name.value_or(QString());
  fields.streamUrl = url.value_or(QString());
  fields.logoUrl = logo;
  fields.groupTitle = group;
  fields.type = type.value_or(QStringLiteral("live"));
  HistoryRow out;
  out.channel = Channel(std::move(fields));
  if (const auto it = row.find("idn"); it != row.end() && !it->is_null()) out.idn = *it;
  return out;
}

QList<HistoryRow> Channel::readHistoryRows(const OJson& rows) {
  QList<HistoryRow> out;
  if (!rows.is_array()) return out;
  out.reserve(qsizetype(rows.size()));
  for (const OJson& row : rows)
    if (auto r = fromHistoryRow(row)) out.append(std::move(*r));
  return out;
}

}  // namespace ombrix
