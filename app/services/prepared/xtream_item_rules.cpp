/*
 * Builds stream URLs and pulls the item list out of a decoded reply; title cleaning, the URL test
 * and the item test go straight to the Xtream client. The URL builder checks the id, then joins it
 * to a cached prefix, so a run of rows for one account and folder encodes the login once. The list
 * finder walks the reply depth first and moves items into one result vector, so the value handed
 * in must not be read afterwards.
 */
#include "services/prepared/xtream_item_rules.h"

#include "services/xtream/xtream_client.h"
#include "services/xtream/xtream_url.h"

namespace ombrix {
namespace {

using platform::OJson;

// A preparation builds thousands of URLs for one account: the encoded "<base>/<folder>/<user>/
// <pass>/" prefix is kept per thread, built by the one URL encoder.
const QString& urlPrefix(const QString& base, const QString& username, const QString& password,
                         const QString& folder) {
  thread_local QString lastBase, lastUser, lastPass, lastFolder, prefix;
  // One combination is remembered, so a change of folder rebuilds the prefix. The null test forces
  // the first build even when the arguments are empty and would equal the fresh strings.
  if (prefix.isNull() || lastBase != base || lastUser != username || lastPass != password || lastFolder != folder) {
    lastBase = base;
    lastUser = username;
    lastPass = password;
    lastFolder = folder;
    prefix = xtream_url::serverBase(base) + u'/' + folder + u'/' + xtream_url::encodeComponent(username) + u'/' +
             xtream_url::encodeComponent(password) + u'/';
  }
  return prefix;
}

void extractInto(OJson&& value, std::vector<OJson>& out, int depth) {
  if (depth > 64) return;
  if (value.is_array()) {
    // Only the first element is tested; the others are taken along with it, whatever they are.
    if (!value.empty() && value.front().is_object() && XtreamItemRules::looksLikeChannel(value.front())) {
      out.reserve(out.size() + value.size());
      for (OJson& item : value) out.push_back(std::move(item));
      return;
    }
    for (OJson& item : value) extractInto(std::move(item), out, depth + 1);
    return;
  }
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      // A separate vector shows whether this member gave anything, since out may already hold
      // items from earlier array elements. In {"a": [], "b": [item]} the walk passes "a" and stops
      // after "b".
      std::vector<OJson> found;
      extractInto(std::move(member), found, depth + 1);
      if (!found.empty()) {
        for (OJson& item : found) out.push_back(std::move(item));
        return;
      }
    }
  }
}

}  // namespace

QString XtreamItemRules::cleanContentTitle(const QString& title) {
  return XtreamClient::cleanContentTitle(title);
}

bool XtreamItemRules::isValidStreamUrl(const QString& url) { return XtreamClient::isValidStreamUrl(url); }

QString XtreamItemRules::buildStreamUrl(const QString& base, const QString& username, const QString& password,
                                        const QString& id, const QString& kind, const std::optional<QString>& extension) {
  // The same URL as XtreamClient::buildStreamUrl, without encoding the logins per row.
  if (!xtream_url::isDigits(id)) return {};
  if (kind == QLatin1String("movie") || kind == QLatin1String("episode") || kind == QLatin1String("series")) {
    const QString& prefix = urlPrefix(base, username, password,
                                      kind == QLatin1String("movie") ? QStringLiteral("movie") : QStringLiteral("series"));
    const QString ext = extension && xtream_url::isSafeExtension(*extension) ? *extension : QStringLiteral("mp4");
    return prefix + id + u'.' + ext;
  }
  // Any other kind counts as live, where the given extension is ignored.
  return urlPrefix(base, username, password, QStringLiteral("live")) + id + QStringLiteral(".ts");
}

bool XtreamItemRules::looksLikeChannel(const OJson& object) { return XtreamClient::looksLikeChannel(object); }

std::vector<OJson> XtreamItemRules::extractChannelsFrom(OJson&& value) {
  std::vector<OJson> out;
  extractInto(std::move(value), out, 0);
  return out;
}

}  // namespace ombrix
