// Catch-up panels: the timeshift endpoints in both URL forms, and two more panels under their
// own base paths whose clock runs in another time zone ("Europe/Berlin"):
//   /zoned    answers both forms, but only for a start that names a programme's first minute
//             in the panel's wall clock (else 200 with an empty body, as real panels do);
//   /zoned-q  the same, except that its path form answers an HTML page (only the query form
//             plays).
// Their programmes last 45 minutes, so a start one or two hours off never names another one.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "demo_catalog.h"
#include "demo_registry.h"
#include "demo_util.h"
#include "demo_xtream.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace demo {
namespace {

using nlohmann::ordered_json;

constexpr long long kProgrammeSec = 2700;
constexpr const char* kZone = "Europe/Berlin";

long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// 01:00 UTC of the last Sunday of a month.
long long lastSundayOneUtc(int year, unsigned month) {
  const unsigned lastDay = month == 3 || month == 10 ? 31 : 30;
  const long long day = daysFromCivil(year, month, lastDay);
  const long long weekday = (day + 4) % 7;  // 1970-01-01 was a Thursday; 0 = Sunday
  return (day - (weekday < 0 ? weekday + 7 : weekday)) * 86400 + 3600;
}

// Central European time: +1 h, +2 h in summer (the EU rule).
long long berlinOffset(long long utcSec) {
  std::time_t t = static_cast<std::time_t>(utcSec);
  std::tm tm{};
  gmtime_r(&t, &tm);
  const int year = tm.tm_year + 1900;
  const bool summer = utcSec >= lastSundayOneUtc(year, 3) && utcSec < lastSundayOneUtc(year, 10);
  return summer ? 7200 : 3600;
}

std::string wallText(long long utcSec) { return panelTime(utcSec + berlinOffset(utcSec)); }

// "YYYY-MM-DD:HH-MM" of the panel's wall clock → UTC seconds, or -1.
long long parseWallStart(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d:%2d-%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5) return -1;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return -1;
  const long long wall = daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600LL + mi * 60LL;
  for (long long guess : {wall - 3600, wall - 7200}) {
    if (guess + berlinOffset(guess) == wall) return guess;
  }
  return -1;
}

const Item* liveItem(const Catalog& catalog, const std::string& id) {
  for (const auto& it : catalog.live) {
    if (std::to_string(it.id) == id) return &it;
  }
  return nullptr;
}

std::string mediaBytes(const Catalog& catalog) {
  std::string data = readFile(catalog.mediaFor("live"));
  if (!data.empty()) return data;
  // No generated media: null transport-stream packets still read as a stream.
  std::string packets;
  for (int i = 0; i < 64; ++i) {
    std::string p(188, '\xff');
    p[0] = 0x47;
    p[1] = 0x1f;
    p[2] = char(0xff);
    p[3] = 0x10;
    packets += p;
  }
  return packets;
}

struct TimeshiftAsk {
  std::string user, pass, id, start;
};

// A start the zoned panel can serve: a programme's first minute inside the channel's archive.
bool zonedServes(const Catalog& catalog, const TimeshiftAsk& ask) {
  const Item* item = liveItem(catalog, ask.id);
  if (!item || item->archiveDays <= 0) return false;
  const long long start = parseWallStart(ask.start);
  if (start < 0 || start % kProgrammeSec != 0) return false;
  const long long now = nowSec();
  return start <= now && start >= now - item->archiveDays * 86400LL;
}

void answerTimeshift(const Catalog& catalog, const TimeshiftAsk& ask, bool zoned, httplib::Response& res) {
  if (!catalog.credentialsOk(ask.user, ask.pass)) {
    res.status = 403;
    return;
  }
  if (zoned && !zonedServes(catalog, ask)) {
    res.status = 200;
    res.set_content("", "video/mp2t");
    return;
  }
  res.set_content(mediaBytes(catalog), "video/mp2t");
}

// /timeshift/<user>/<pass>/<minutes>/<start>/<id>.<ext>, logins read from the raw target.
std::optional<TimeshiftAsk> pathAsk(const httplib::Request& req, const std::string& prefix) {
  std::string target = req.target.empty() ? req.path : req.target;
  target = target.substr(0, target.find('?'));
  const std::string head = prefix + "/timeshift/";
  if (target.rfind(head, 0) != 0) return std::nullopt;
  std::vector<std::string> parts;
  size_t pos = head.size();
  while (pos <= target.size()) {
    const size_t slash = target.find('/', pos);
    const size_t end = slash == std::string::npos ? target.size() : slash;
    parts.push_back(httplib::detail::decode_url(target.substr(pos, end - pos), false));
    pos = end + 1;
  }
  if (parts.size() != 5) return std::nullopt;
  const std::string file = parts[4];
  const size_t dot = file.find('.');
  return TimeshiftAsk{parts[0], parts[1], file.substr(0, dot), parts[3]};
}

TimeshiftAsk queryAsk(const httplib::Request& req) {
  return TimeshiftAsk{req.get_param_value("username"), req.get_param_value("password"),
                      req.get_param_value("stream"), req.get_param_value("start")};
}

ordered_json zonedListings(const Item& item, long long now) {
  ordered_json list = ordered_json::array();
  if (item.archiveDays > 0) {
    const long long first = (now - item.archiveDays * 86400LL) / kProgrammeSec * kProgrammeSec + kProgrammeSec;
    for (long long s = first; s < now + 3 * 3600; s += kProgrammeSec) {
      const std::string title = item.name + " news at " + wallText(s).substr(11, 5);
      list.push_back({{"id", std::to_string(s)},
                      {"title", title},
                      {"start", wallText(s)},
                      {"end", wallText(s + kProgrammeSec)},
                      {"description", "Zoned demo programme."},
                      {"start_timestamp", std::to_string(s)},
                      {"stop_timestamp", std::to_string(s + kProgrammeSec)},
                      {"has_archive", s + kProgrammeSec <= now ? 1 : 0}});
    }
  }
  return ordered_json{{"epg_listings", list}};
}

void installZonedPanel(Context& ctx, const std::string& prefix, bool pathAnswersHtml) {
  const Catalog& catalog = ctx.catalog;
  httplib::Server& server = ctx.server;
  server.Get(prefix + "/player_api.php", [&catalog](const httplib::Request& req, httplib::Response& res) {
    if (!catalog.credentialsOk(req.get_param_value("username"), req.get_param_value("password"))) {
      res.status = 401;
      res.set_content(R"({"user_info":{"auth":0}})", "application/json");
      return;
    }
    const std::string action = req.get_param_value("action");
    const long long now = nowSec();
    if (action.empty() || action == "get_account_info") {
      ordered_json out;
      out["user_info"] = {{"username", req.get_param_value("username")}, {"auth", 1}, {"status", "Active"},
                          {"exp_date", std::to_string(now + 90LL * 86400)}, {"max_connections", "1"}};
      out["server_info"] = {{"url", "127.0.0.1"}, {"timezone", kZone}, {"timestamp_now", now},
                            {"time_now", wallText(now)}};
      replyJson(res, out.dump());
      return;
    }
    if (action == "get_simple_data_table") {
      const Item* item = liveItem(catalog, req.get_param_value("stream_id"));
      replyJson(res, item ? zonedListings(*item, now).dump() : R"({"epg_listings":[]})");
      return;
    }
    const auto body = xtreamActionBody(catalog, action, req);
    replyJson(res, body ? *body : "[]");
  });
  server.Get(prefix + "/timeshift/.+", [&catalog, prefix, pathAnswersHtml](const httplib::Request& req,
                                                                           httplib::Response& res) {
    const auto ask = pathAsk(req, prefix);
    if (!ask) {
      res.status = 404;
      return;
    }
    if (pathAnswersHtml && catalog.credentialsOk(ask->user, ask->pass)) {
      res.set_content("<html><body>Use the streaming endpoint.</body></html>", "text/html");
      return;
    }
    answerTimeshift(catalog, *ask, true, res);
  });
  server.Get(prefix + "/streaming/timeshift.php", [&catalog](const httplib::Request& req, httplib::Response& res) {
    answerTimeshift(catalog, queryAsk(req), true, res);
  });
}

void installCatchup(Context& ctx) {
  const Catalog& catalog = ctx.catalog;
  // The main panel's query form (its path form is served with the other streams).
  ctx.server.Get("/streaming/timeshift.php", [&catalog](const httplib::Request& req, httplib::Response& res) {
    answerTimeshift(catalog, queryAsk(req), false, res);
  });
  installZonedPanel(ctx, "/zoned", false);
  installZonedPanel(ctx, "/zoned-q", true);
}

const Module kCatchup("catchup", &installCatchup);

}  // namespace
}  // namespace demo
