#include "services/prepared/prepare_section_worker.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <set>

#include "platform/large_json.h"
#include "platform/log.h"
#include "services/prepared/vod_row_scanner.h"
#include "services/prepared/xtream_item_rules.h"
#include "services/search/search_keys.h"
#include "utils/collation_key.h"
#include "utils/text_sanitizer.h"

namespace ombrix::prepare_section {
namespace {

using platform::OJson;

constexpr qint64 kThrottleMs = 200;
constexpr qint64 kRowsPerCheck = 256;
constexpr qsizetype kMaxLogoChars = 2048;

// At most one report per 200 ms; the first question is always answered yes.
class Throttle {
 public:
  Throttle() { _clock.start(); }
  bool ready() {
    const qint64 now = _clock.elapsed();
    if (now - _lastMs < kThrottleMs) return false;
    _lastMs = now;
    return true;
  }

 private:
  QElapsedTimer _clock;
  qint64 _lastMs = -1073741824;
};

void report(const PrepareSectionArgs& args, const char* stage, double fraction) {
  if (args.progressPort) args.progressPort->send(PrepareProgress{QString::fromLatin1(stage), fraction});
}

const std::optional<QString>& firstPresent(const VodRow& row, std::initializer_list<VodSlot> keys) {
  static const std::optional<QString> none;
  for (VodSlot s : keys)
    if (row[s]) return row[s];
  return none;
}

bool usableLogo(const QString& logo) {
  return !logo.isEmpty() && !logo.startsWith(QLatin1String("data:")) && logo.size() <= kMaxLogoChars;
}

// The text form of a value of the decoded tree; none for null.
std::optional<QString> textOf(const OJson& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return QString::fromStdString(platform::dumpJson(value));
}

VodRow rowFromObject(const OJson& object) {
  static const std::pair<const char*, VodSlot> kKeys[] = {
      {"name", VodSlot::name},
      {"title", VodSlot::title},
      {"stream_id", VodSlot::streamId},
      {"id", VodSlot::id},
      {"series_id", VodSlot::seriesId},
      {"direct_source", VodSlot::directSource},
      {"stream_url", VodSlot::streamUrl},
      {"url", VodSlot::url},
      {"container_extension", VodSlot::containerExtension},
      {"category_id", VodSlot::categoryId},
      {"stream_icon", VodSlot::streamIcon},
      {"cover", VodSlot::cover},
      {"image", VodSlot::image},
  };
  VodRow row;
  for (const auto& [key, slot] : kKeys) {
    const auto it = object.find(key);
    if (it != object.end()) row.values[std::size_t(slot)] = textOf(*it);
  }
  return row;
}

}  // namespace

QString sortKeyFor(const QString& section, const QString& name) {
  if (section == QLatin1String("series")) return collationKeyFromNormalized(normalizeSearchKeyFast(name), name);
  return name.toLower();
}

CategoryNames categoryNamesOf(const PrepareSectionArgs& args) {
  CategoryNames names;
  names.reserve(qsizetype(args.categoriesById.size()));
  for (const auto& [id, name] : args.categoriesById) names.insert(id, TextSanitizer::clean(name));
  return names;
}

std::optional<PreparedTitle> titleFromRow(const VodRow& row, qint64 position, const PrepareSectionArgs& args,
                                          const CategoryNames* names) {
  const QString title = XtreamItemRules::cleanContentTitle(firstPresent(row, {VodSlot::name, VodSlot::title})
                                                               .value_or(QString())
                                                               .trimmed());
  if (title.isEmpty()) return std::nullopt;
  PreparedTitle t;
  t.position = position;
  PreparedRecord& r = t.record;
  r.name = TextSanitizer::clean(title);
  QString id = firstPresent(row, {VodSlot::streamId, VodSlot::id, VodSlot::seriesId}).value_or(QString());
  QString url = firstPresent(row, {VodSlot::directSource, VodSlot::streamUrl, VodSlot::url}).value_or(QString()).trimmed();
  if (id.isEmpty() && url.isEmpty()) return std::nullopt;
  const auto& extension = row[VodSlot::containerExtension];
  const QString ext = extension ? extension->trimmed() : QStringLiteral("mp4");

  const auto& categoryId = row[VodSlot::categoryId];
  QString category = kUncategorized;
  if (names) {
    if (categoryId) {
      const auto it = names->constFind(categoryId->trimmed());
      if (it != names->constEnd()) category = *it;
    }
  } else {
    if (categoryId) {
      const auto it = args.categoriesById.find(categoryId->trimmed());
      if (it != args.categoriesById.end()) category = it->second;
    }
    category = TextSanitizer::clean(category);
  }
  t.categoryKey = category.isEmpty() ? kUncategorized : category;
  if (!category.isEmpty()) r.category = category;

  if (url.isEmpty() || !XtreamItemRules::isValidStreamUrl(url)) {
    if (id.isEmpty()) return std::nullopt;
    url = XtreamItemRules::buildStreamUrl(args.baseUrl, args.username, args.password, id, args.kind,
                                          ext.isEmpty() ? std::nullopt : std::optional<QString>(ext));
    if (!XtreamItemRules::isValidStreamUrl(url)) return std::nullopt;
  }
  t.sortKey = sortKeyFor(args.section, r.name);
  if (id.isEmpty()) id = QStringLiteral("tmp_") + QString::number(position + 1);
  r.id = id;
  r.url = url;
  const QString logo = firstPresent(row, {VodSlot::streamIcon, VodSlot::cover, VodSlot::image}).value_or(QString()).trimmed();
  if (usableLogo(logo)) r.logo = logo;
  r.type = args.kind;
  return t;
}

QStringList categoryOrder(const std::vector<QString>& categoryKeys, const std::vector<std::uint32_t>& order,
                          const PrepareSectionArgs& args) {
  QSet<QString> used;
  for (const QString& key : categoryKeys) used.insert(key);
  QStringList names;
  QSet<QString> taken;
  for (const QString& id : args.orderedCategoryIds) {
    const auto it = args.categoriesById.find(id);
    if (it == args.categoriesById.end()) continue;
    const QString name = TextSanitizer::clean(it->second);
    if (name.isEmpty() || name == kUncategorized || !used.contains(name) || taken.contains(name)) continue;
    taken.insert(name);
    names.append(name);
  }
  bool uncategorized = false;
  for (std::uint32_t i : order) {
    const QString& key = categoryKeys[i];
    if (key == kUncategorized) {
      uncategorized = true;
      continue;
    }
    if (taken.contains(key)) continue;
    taken.insert(key);
    names.append(key);
  }
  if (uncategorized) names.append(kUncategorized);
  return names;
}

PreparedTitles titlesFromScanner(const PrepareSectionArgs& args) {
  QFile file(args.rawPath);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open the raw section file");
  const auto scanner = VodRowScanner::fromFile(file);
  const CategoryNames names = categoryNamesOf(args);
  PreparedTitles titles;
  // Room for a row per 150 bytes of reply: growing the columns by doubling would move them
  // (and fault in fresh pages) again and again. Untouched room costs no memory.
  titles.reserve(std::size_t(std::min<qint64>(scanner->total() / 150 + 16, 8'000'000)));
  Throttle throttle;
  while (scanner->next()) {
    if (auto t = titleFromRow(scanner->row(), qint64(titles.size()), args, &names)) titles.add(std::move(*t));
    if (scanner->rows() % kRowsPerCheck == 0 && throttle.ready()) {
      const qint64 total = scanner->total();
      report(args, "preparing", total > 0 ? double(scanner->consumed()) / double(total) : 0.0);
    }
  }
  report(args, "preparing", 1.0);
  return titles;
}

PreparedTitles titlesFromTree(const PrepareSectionArgs& args) {
  std::optional<OJson> tree;
  {
    QFile file(args.rawPath);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open the raw section file");
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw std::runtime_error("cannot read the raw section file");
    tree = platform::parseLargeJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  }
  if (!tree) throw std::runtime_error("Provider reply is not valid JSON");
  std::vector<OJson> items = XtreamItemRules::extractChannelsFrom(std::move(*tree));
  tree.reset();
  const CategoryNames names = categoryNamesOf(args);
  PreparedTitles titles;
  titles.reserve(items.size());
  for (OJson& slot : items) {
    // Each element is released as soon as it has been read.
    const OJson item = std::move(slot);
    slot = OJson();
    if (!item.is_object()) continue;
    if (auto t = titleFromRow(rowFromObject(item), qint64(titles.size()), args, &names)) titles.add(std::move(*t));
  }
  if (titles.empty()) {
    throw std::runtime_error(
        (args.section + QStringLiteral(" endpoint returned 0 usable records \u2014 keeping the previous prepared "
                                       "catalog (rows in response: ") +
         QString::number(items.size()) + u')')
            .toStdString());
  }
  return titles;
}

std::vector<std::uint32_t> sortedOrder(const std::vector<QString>& sortKeys) {
  // The first four code units packed big-endian decide most comparisons without touching the
  // strings; equal prefixes fall back to the whole keys. Ties keep the provider order.
  struct Entry {
    std::uint64_t prefix;
    std::uint32_t index;
  };
  std::vector<Entry> entries(sortKeys.size());
  for (std::size_t i = 0; i < sortKeys.size(); ++i) {
    const QString& key = sortKeys[i];
    std::uint64_t prefix = 0;
    for (qsizetype k = 0; k < 4; ++k) prefix = (prefix << 16) | (k < key.size() ? key[k].unicode() : 0u);
    entries[i] = Entry{prefix, std::uint32_t(i)};
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return sortKeys[a.index] < sortKeys[b.index];
  });
  std::vector<std::uint32_t> order(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) order[k] = entries[k].index;
  return order;
}

PreparedMeta run(const PrepareSectionArgs& args) {
  QElapsedTimer stopwatch;
  stopwatch.start();
  PreparedTitles titles;
  try {
    titles = titlesFromScanner(args);
  } catch (const VodScanBailout& e) {
    platform::logLine("SectionPreparer", QStringLiteral("row scanner gave up (%1); decoding the whole reply")
                                             .arg(e.reason()));
    titles = PreparedTitles();
  } catch (...) {
    platform::logLine("SectionPreparer", QStringLiteral("row scanner failed (scanner-error); decoding the whole reply"));
    titles = PreparedTitles();
  }
  if (titles.empty()) {
    report(args, "preparing", -1);
    titles = titlesFromTree(args);
  }
  const qint64 readMs = stopwatch.elapsed();

  // The records stay in provider order; the writer takes them through the A to Z order.
  PreparedStoreWriter::Input in;
  in.order = sortedOrder(titles.sortKeys);
  titles.sortKeys = {};
  const QStringList categoryNames = categoryOrder(titles.categoryKeys, in.order, args);
  QHash<QString, std::uint32_t> categoryIndex;
  std::vector<PreparedCategory> categories(std::size_t(categoryNames.size()));
  for (qsizetype c = 0; c < categoryNames.size(); ++c) {
    categoryIndex.insert(categoryNames[c], std::uint32_t(c));
    categories[std::size_t(c)].name = categoryNames[c];
  }
  // The provider position of the record at ordinal k is its index in provider order.
  in.providerOrder = in.order;
  for (std::size_t k = 0; k < in.order.size(); ++k)
    categories[categoryIndex.value(titles.categoryKeys[in.order[k]])].ordinals.push_back(std::uint32_t(k));
  titles.categoryKeys = {};
  in.records = std::move(titles.records);
  report(args, "saving", 0);
  const qint64 groupedMs = stopwatch.elapsed();

  in.dir = args.preparedDir;
  in.section = args.section;
  in.categories = std::move(categories);
  in.sourceBytes = args.sourceBytes;
  in.elapsedMs = stopwatch.elapsed();
  in.lease = args.lease;
  if (args.progressPort) {
    auto throttle = std::make_shared<Throttle>();
    in.progress = [&args, throttle](double fraction) {
      if (throttle->ready()) report(args, "saving", fraction);
    };
  }
  PreparedMeta meta = PreparedStoreWriter::writeAll(in);
  platform::logLine("SectionPreparer", QStringLiteral("%1: %2 titles; read %3 ms, sorted and grouped %4 ms, written %5 ms")
                                           .arg(args.section)
                                           .arg(meta.count)
                                           .arg(readMs)
                                           .arg(groupedMs - readMs)
                                           .arg(stopwatch.elapsed() - groupedMs));
  return meta;
}

}  // namespace ombrix::prepare_section
