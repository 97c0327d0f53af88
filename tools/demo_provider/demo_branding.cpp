// The reseller's branding ("seller-info": a white-label seller with a logo and a splash for
// every device, except identifiers starting "plain-", which belong to nobody's store) and the
// artwork the catalogue points at (demo_artwork draws it).
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "demo_artwork.h"
#include "demo_catalog.h"
#include "demo_registry.h"

namespace demo {
namespace {

void putBe32(std::string& out, uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

void pngChunk(std::string& out, const char* type, const std::string& data) {
  putBe32(out, uint32_t(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  putBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

// An opaque RGB PNG of one colour.
std::string solidPng(int width, int height, uint32_t rgb) {
  std::string raw;
  raw.reserve(size_t(height) * (1 + size_t(width) * 3));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < width; ++x) {
      // A lighter band across the middle so the picture is not entirely flat.
      const bool band = y > height / 3 && y < 2 * height / 3;
      const int lift = band ? 40 : 0;
      raw.push_back(char(std::min(255, int((rgb >> 16) & 0xFF) + lift)));
      raw.push_back(char(std::min(255, int((rgb >> 8) & 0xFF) + lift)));
      raw.push_back(char(std::min(255, int(rgb & 0xFF) + lift)));
    }
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::string packed(packedSize, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), Z_BEST_SPEED);
  packed.resize(packedSize);
  std::string ihdr;
  putBe32(ihdr, uint32_t(width));
  putBe32(ihdr, uint32_t(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  pngChunk(png, "IHDR", ihdr);
  pngChunk(png, "IDAT", packed);
  pngChunk(png, "IEND", {});
  return png;
}

void installBranding(Context& ctx) {
  Catalog* catalog = &ctx.catalog;
  addFunction("seller-info", [catalog](const httplib::Request& req, httplib::Response& res) {
    const std::string base = catalog->config().base;
    auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object() || body.value("action", "") != "get_by_mac" || !body["mac"].is_string()) {
      replyJson(res, R"({"error":"action get_by_mac and mac required"})", 400);
      return;
    }
    const std::string mac = body["mac"].get<std::string>();
    if (mac.rfind("plain-", 0) == 0) {
      replyJson(res, R"({"seller":null})");
      return;
    }
    nlohmann::ordered_json seller = {
        {"id", 7},
        {"username", "aurora"},
        {"store_name", "Aurora TV"},
        {"logo_url", base + "/brand/logo.png"},
        {"message", "Welcome to Aurora TV"},
        {"phone_number", "+1 555 0100"},
        {"is_whitelabel", true},
        {"primary_color", "#0E1A2B"},
        {"accent_color", "#2EC4B6"},
        {"splash_url", base + "/brand/splash.png"},
        {"support_email", "help@aurora.example"},
        {"telegram_link", "https://t.me/aurora_example"},
        {"store_slug", "aurora"},
    };
    replyJson(res, nlohmann::ordered_json{{"seller", seller}}.dump());
  });

  ctx.server.Get("/brand/logo.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(solidPng(256, 96, 0x2EC4B6u), "image/png");
  });
  ctx.server.Get("/brand/splash.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(solidPng(640, 360, 0x0E1A2Bu), "image/png");
  });
  // Channel logos, posters (also series covers) and backdrops for every catalogue item, drawn
  // by demo_artwork (posters are PNG behind a .jpg name; decoders go by the bytes).
  const auto art = [catalog](ArtKind kind) {
    return [catalog, kind](const httplib::Request& req, httplib::Response& res) {
      if (kind == ArtKind::poster && catalog->config().posterDelayMs > 0) {
        // Held, but let go at once when the server stops.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(catalog->config().posterDelayMs);
        while (!catalog->stallsReleased.load() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      res.set_content(artworkPng(*catalog, kind, std::atoi(req.matches[1].str().c_str())), "image/png");
      res.set_header("Cache-Control", "max-age=86400");
    };
  };
  ctx.server.Get(R"(/logo/(\d+)\.png)", art(ArtKind::logo));
  ctx.server.Get(R"(/poster/(\d+)\.jpg)", art(ArtKind::poster));
  ctx.server.Get(R"(/backdrop/(\d+)\.jpg)", art(ArtKind::backdrop));
}

const Module kBrandingModule("branding", &installBranding);

}  // namespace
}  // namespace demo
