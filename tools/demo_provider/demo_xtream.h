#pragma once
// The demo provider's player-API replies, shared by the plain routes and the fault routes.
#include <optional>
#include <string>

namespace httplib {
struct Request;
}

namespace demo {

class Catalog;

// The JSON body of a player-API action (request parameters as a real panel reads them:
// category_id filters the streams actions), or nullopt for an unknown action. "" is the
// account check.
std::optional<std::string> xtreamActionBody(const Catalog& catalog, const std::string& action,
                                            const httplib::Request& req);

// "YYYY-MM-DD HH:MM:SS" of a Unix second in UTC.
std::string panelTime(long long sec);

}  // namespace demo
