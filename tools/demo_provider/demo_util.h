#pragma once
// Small helpers shared by the demo provider's modules.
#include <string>

namespace demo {

std::string xmlEscape(const std::string& s);
std::string xmltvTime(long long sec);  // "YYYYmmddHHMMSS +0000"
std::string gzip(const std::string& data);
std::string readFile(const std::string& path);
long long nowSec();

}  // namespace demo
