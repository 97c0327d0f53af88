/*
 * Picks mpv or media3 for an item by running an ordered list of rules, and returns the engine
 * together with a short text naming the rule that decided. decideRoute first settles platform
 * limits and forced choices, then the user's preference, and only then weighs resolution, learned
 * results and decoder reports. The text helpers feed it: channelKey finds a channel in the force
 * lists, and isUhd folds stylised letters before it searches a title. The only state kept between
 * calls is the emulator flag at the end, which decideRoute does not read itself.
 */
#include "utils/live_engine_policy.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <utility>

#include "utils/media3_vod_container.h"

namespace ombrix {

namespace {

EngineRoute mpvRoute(const char* why) { return {LiveEngine::mpv, QString::fromLatin1(why)}; }
EngineRoute media3Route(const char* why) { return {LiveEngine::media3, QString::fromLatin1(why)}; }

// Superscript digits, modifier letters and small capitals with their plain forms.
constexpr std::array<std::pair<char32_t, char>, 82> kStylisedLetters = {{
    {0x00B2, '2'},  {0x00B3, '3'},  {0x00B9, '1'},  {0x0262, 'G'},  {0x026A, 'I'},  {0x0274, 'N'},
    {0x0280, 'R'},  {0x028F, 'Y'},  {0x0299, 'B'},  {0x029C, 'H'},  {0x029F, 'L'},  {0x02B0, 'h'},
    {0x02B2, 'j'},  {0x02B3, 'r'},  {0x02B7, 'w'},  {0x02B8, 'y'},  {0x02E1, 'l'},  {0x02E2, 's'},
    {0x02E3, 'x'},  {0x1D00, 'A'},  {0x1D04, 'C'},  {0x1D05, 'D'},  {0x1D07, 'E'},  {0x1D0A, 'J'},
    {0x1D0B, 'K'},  {0x1D0D, 'M'},  {0x1D0F, 'O'},  {0x1D18, 'P'},  {0x1D1B, 'T'},  {0x1D1C, 'U'},
    {0x1D20, 'V'},  {0x1D21, 'W'},  {0x1D22, 'Z'},  {0x1D2C, 'A'},  {0x1D2E, 'B'},  {0x1D30, 'D'},
    {0x1D31, 'E'},  {0x1D33, 'G'},  {0x1D34, 'H'},  {0x1D35, 'I'},  {0x1D36, 'J'},  {0x1D37, 'K'},
    {0x1D38, 'L'},  {0x1D39, 'M'},  {0x1D3A, 'N'},  {0x1D3C, 'O'},  {0x1D3E, 'P'},  {0x1D3F, 'R'},
    {0x1D40, 'T'},  {0x1D41, 'U'},  {0x1D42, 'W'},  {0x1D43, 'a'},  {0x1D47, 'b'},  {0x1D48, 'd'},
    {0x1D49, 'e'},  {0x1D4D, 'g'},  {0x1D4F, 'k'},  {0x1D50, 'm'},  {0x1D52, 'o'},  {0x1D56, 'p'},
    {0x1D57, 't'},  {0x1D58, 'u'},  {0x1D5B, 'v'},  {0x1D9C, 'c'},  {0x1DA0, 'f'},  {0x1DBB, 'z'},
    {0x2070, '0'},  {0x2071, 'i'},  {0x2074, '4'},  {0x2075, '5'},  {0x2076, '6'},  {0x2077, '7'},
    {0x2078, '8'},  {0x2079, '9'},  {0x207F, 'n'},  {0x2C7D, 'V'},  {0xA730, 'F'},  {0xA731, 'S'},
    {0xA7AF, 'Q'},  {0xA7F2, 'C'},  {0xA7F3, 'F'},  {0xA7F4, 'Q'},
}};

// The binary search needs kStylisedLetters sorted by code point, so a new entry must go in at its
// place. Subscript digits and full-width characters form unbroken runs and are computed instead:
// U+FF14 minus 0xFEE0 is 0x34, the digit 4.
std::optional<char> plainFormOf(char32_t cp) {
  const auto* it = std::lower_bound(kStylisedLetters.begin(), kStylisedLetters.end(), cp,
                                    [](const auto& entry, char32_t v) { return entry.first < v; });
  if (it != kStylisedLetters.end() && it->first == cp) return it->second;
  if (cp >= 0x2080 && cp <= 0x2089) return char('0' + (cp - 0x2080));
  if ((cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A))
    return char(cp - 0xFEE0);
  return std::nullopt;
}

bool isVodKind(const QString& type) { return type == u"movie" || type == u"series"; }

}  // namespace

QString liveEngineName(LiveEngine engine) {
  return engine == LiveEngine::media3 ? QStringLiteral("media3") : QStringLiteral("mpv");
}

QString EngineRoute::toString() const { return liveEngineName(engine) + u':' + why; }

// The first rule that matches returns, so the order of the checks is their priority and moving one
// changes routes.
EngineRoute LiveEnginePolicy::decideRoute(const RouteInputs& in) {
  if (!in.isAndroid) return mpvRoute("not-android");
  if (!in.notLockedDown) return media3Route("lockdown");
  if (!in.media3Available) return mpvRoute("media3-unavailable");

  const Channel& item = in.item;
  const bool isLive = item.type() == u"live";
  const bool isVod = isVodKind(item.type());
  if (!isLive && !isVod) return mpvRoute("not-vod");

  if (isLive) {
    const QString key = channelKey(item);
    // A key present in both lists goes to mpv, because that list is read first.
    if (in.forceMpvIds.contains(key)) return mpvRoute("pin-mpv");
    if (in.forceMedia3Ids.contains(key)) return media3Route("pin-media3");
  } else if (in.vodForcedMpv) {
    return mpvRoute("pin-mpv");
  }

  const QString pref = normalizePrefOr(isLive ? in.livePref : in.vodPref);
  if (pref == u"mpv") return mpvRoute("pref-mpv");

  // Gives nullopt for a live item, which the callers below read as no objection. A movie or series
  // that fails the check goes to mpv with the check's own reason.
  const auto explicitCheck = [&]() -> std::optional<Media3VodEligibility> {
    if (!isVod) return std::nullopt;
    return Media3VodEligibility::check(true, item.id(), item.streamUrl(), item.type());
  };

  // Sits below the pins and the mpv preference, which therefore still win over a wedged gate, but
  // above the auto pin, which would otherwise keep the item on the wedged engine.
  if (in.gateWedged) {
    const auto e = explicitCheck();
    if (!e || e->ok) return media3Route("mpv-wedged-rescue");
    return {LiveEngine::mpv, e->reason};
  }
  // Tested before the media3 preference, so an auto pin overrides it.
  if (in.autoPinned) return mpvRoute("auto-pin");
  if (pref == u"media3") {
    const auto e = explicitCheck();
    if (!e || e->ok) return media3Route("pref-media3");
    return {LiveEngine::mpv, e->reason};
  }

  // Automatic choice.
  const bool uhd = isUhd(item.groupTitle(), item.name());
  const bool lowTvLive = isLive && !uhd && in.lowTvHw;
  if (isVod) {
    const auto e = Media3VodEligibility::check(false, item.id(), item.streamUrl(), item.type());
    // Live items go on from here only if they are UHD or lowTvHw is set; an HD channel without
    // that flag stays on mpv.
    if (!e.ok) return {LiveEngine::mpv, e.reason};
  } else if (!uhd && !in.lowTvHw) {
    return mpvRoute("scope-not-uhd");
  }
  if (in.learnedAvoid) return mpvRoute("learned-avoid");

  // An unreported capability is not a reported false, so missing data alone does not trigger the
  // decoder rules below.
  const auto reportedFalse = [](const std::optional<bool>& v) { return v.has_value() && !*v; };
  // UHD on weak low-tier hardware skips this whole block, so neither a flaky bridge, an emulator
  // nor a missing decoder sends it to mpv.
  if (!(in.lowTierWeak && uhd)) {
    if (in.bridgeFlaky) return mpvRoute("learned-flaky");
    if (in.emulator) return mpvRoute("emulator");
    if (reportedFalse(in.hwHevc) && reportedFalse(in.hwAvc)) return mpvRoute("no-hw-video");
    if (uhd && reportedFalse(in.hwHevc)) return mpvRoute("no-hw-decoder");
    if (uhd && reportedFalse(in.hwHevc4k)) return mpvRoute("no-hw-uhd");
    if (isVod && !uhd && reportedFalse(in.hwAvc)) return mpvRoute("no-hw-avc");
  }
  // Here an unreported decoder does count against media3: at least one must be confirmed. With
  // HEVC unreported and AVC false, the item passes the no-hw-video rule above but stops here.
  if (isLive && !uhd && in.lowTvHw && in.hwHevc != true && in.hwAvc != true) return mpvRoute("hw-unknown-scope");

  // The engine is settled by now; the remaining rules only choose which reason is given.
  if (lowTvLive) return media3Route("lowtv-hw-live");
  if (in.learnedPrefer) return media3Route("learned-prefer-media3");
  return media3Route(isVod ? "auto-vod" : "auto-live");
}

QString LiveEnginePolicy::channelKey(const Channel& item) {
  if (!item.id().isEmpty()) return item.id();
  // The marker is stripped so that a URL gives the same key with or without it.
  return stripRawTsMarker(item.streamUrl());
}

bool LiveEnginePolicy::needsRawTsMarker(const QString& url) {
  return url.endsWith(u".ts") && !url.contains(u"tvr=ts");
}

// Safe to repeat, since a marked URL no longer needs the marker. "7.ts" becomes "7.ts?tvr=ts",
// while "play?f=a.ts" already has a query and becomes "play?f=a.ts&tvr=ts".
QString LiveEnginePolicy::withRawTsMarker(const QString& url) {
  if (!needsRawTsMarker(url)) return url;
  return url + (url.contains(u'?') ? u'&' : u'?') + QStringLiteral("tvr=ts");
}

QString LiveEnginePolicy::stripRawTsMarker(const QString& url) {
  // Seven characters are the separator plus "tvr=ts". A marker elsewhere than at the end is left
  // alone.
  if (url.endsWith(u"?tvr=ts") || url.endsWith(u"&tvr=ts")) return url.left(url.size() - 7);
  return url;
}

bool LiveEnginePolicy::isUhd(const std::optional<QString>& group, const QString& name) {
  return hasUhdToken(name) || (group && hasUhdToken(*group));
}

bool LiveEnginePolicy::hasUhdToken(const QString& text) {
  if (text.isEmpty()) return false;
  // The token must stand apart from ASCII letters and digits: "(4K)" matches, "14K" and "4KIDS" do
  // not. Folding has to come first, because an unfolded superscript letter would count as a
  // separator.
  static const QRegularExpression kUhdToken(
      QStringLiteral("(^|[^0-9A-Za-z])(4K|UHD|2160P?|3840X2160|3840P?|ULTRA\\s*HD)([^0-9A-Za-z]|$)"),
      QRegularExpression::CaseInsensitiveOption);
  return kUhdToken.match(normalizeSuperscripts(text)).hasMatch();
}

// Each replacement is one character for one, so the result has the same length as the input.
QString LiveEnginePolicy::normalizeSuperscripts(const QString& text) {
  const bool allAscii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 127; });
  if (allAscii) return text;
  QString out;
  out.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      // No replacement lies outside the basic plane: a pair is kept as it is.
      out += c;
      out += text.at(++i);
      continue;
    }
    if (c.unicode() > 127) {
      if (const auto plain = plainFormOf(c.unicode())) {
        out += QLatin1Char(*plain);
        continue;
      }
    }
    out += c;
  }
  return out;
}

bool LiveEnginePolicy::hasStrongEmulatorTell(const QStringList& tells) {
  return std::any_of(tells.begin(), tells.end(), [](const QString& t) { return isStrongEmulatorTell(t); });
}

bool LiveEnginePolicy::isStrongEmulatorTell(const QString& tell) {
  return tell == u"no-hw-video" || tell.startsWith(u"build.");
}

// Returns nullopt for unrecognised text, so a caller can tell it from a real "auto";
// normalizePrefOr merges the two.
std::optional<QString> LiveEnginePolicy::validPref(const std::optional<QString>& pref) {
  if (!pref) return std::nullopt;
  const QString v = pref->trimmed().toLower();
  if (v == u"auto" || v == u"mpv" || v == u"media3") return v;
  return std::nullopt;
}

QString LiveEnginePolicy::normalizePrefOr(const std::optional<QString>& pref) {
  return validPref(pref).value_or(QStringLiteral("auto"));
}

namespace {
// Shared by the whole process without a lock, so it must be set before other threads read it.
bool gLegacyEmulator = false;
}  // namespace

// On an emulator the lockdown never applies, whatever the flag says.
bool LegacyPlayerPolicy::lockedDownFor(bool flag) { return flag && !gLegacyEmulator; }

void LegacyPlayerPolicy::setEmulator(bool emulator) { gLegacyEmulator = emulator; }

bool LegacyPlayerPolicy::emulator() { return gLegacyEmulator; }

}  // namespace ombrix
