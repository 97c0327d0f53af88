/*
 * Draws logos, posters and backdrops for the demo catalogue in memory and returns them as PNG
 * bytes. A request looks up the item's title, hashes it with the id, and lets that hash choose
 * colours and shapes, so the same title and id give the same picture again. Each picture is
 * painted on a Canvas from back to front, background, shapes, then text, and encoded at the end
 * with zlib. The one piece of shared state is the map of finished pictures, guarded by a mutex
 * that is not held while drawing.
 */
#include "demo_artwork.h"

#include "demo_catalog.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace demo {
namespace {

// 5×7 capitals and digits, one row per entry, the leftmost pixel in bit 4.
struct Glyph {
  char c;
  // Rows run from top to bottom: the first row of 'A', 0x0E, is 01110 in binary and lights the
  // three middle pixels.
  uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
};

// Lower case shares the capitals' shapes. A null result means the character cannot be drawn, and
// drawableWords uses it as its test for where a word ends.
const Glyph* glyphOf(char c) {
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The channels are signed, so a falling channel gives a negative difference here instead of
// wrapping. Values are cut, not rounded: from 0 to 255 at 0.25 gives 63.
Rgb mix(Rgb a, Rgb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {int(a.r + (b.r - a.r) * t), int(a.g + (b.g - a.g) * t), int(a.b + (b.b - a.b) * t)};
}

// A saturated colour of the given hue (0..360) and lightness.
Rgb hue(double h, double light) {
  const double c = light;
  // The circle has six sectors of 60 degrees; in each, one channel is full, one ramps and one
  // stays at zero. For h = 30 the ramp is 1 - |0.5 - 1| = 0.5, half of the full channel.
  const double x = c * (1 - std::fabs(std::fmod(h / 60.0, 2) - 1));
  double r = 0, g = 0, b = 0;
  if (h < 60) r = c, g = x;
  else if (h < 120) r = x, g = c;
  else if (h < 180) g = c, b = x;
  else if (h < 240) g = x, b = c;
  else if (h < 300) r = x, b = c;
  else r = c, b = x;
  // The floor lifts all three channels a little, so none drops to pure zero in the brighter tones.
  // The factors add up to 40 + 215 = 255, the most a channel can reach at a lightness of 1.
  const int floor = int(light * 40);
  return {floor + int(r * 215), floor + int(g * 215), floor + int(b * 215)};
}

// Pixels lie row by row in one vector. The drawing methods clip at the edges, so shapes may hang
// over the border, but at() does no check and needs coordinates inside the canvas.
class Canvas {
public:
  Canvas(int w, int h) : _w(w), _h(h), _px(size_t(w) * size_t(h)) {}
  int width() const { return _w; }
  int height() const { return _h; }
  void set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < _w && y < _h) _px[size_t(y) * size_t(_w) + size_t(x)] = c;
  }
  Rgb at(int x, int y) const { return _px[size_t(y) * size_t(_w) + size_t(x)]; }
  void blend(int x, int y, Rgb c, double alpha) {
    // The bounds are tested before at() reads the old pixel, not left to set() alone.
    if (x >= 0 && y >= 0 && x < _w && y < _h) set(x, y, mix(at(x, y), c, alpha));
  }
  void rect(int x0, int y0, int w, int h, Rgb c, double alpha = 1.0) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) blend(x, y, c, alpha);
  }
  void disc(double cx, double cy, double radius, Rgb c, double alpha) {
    for (int y = int(cy - radius); y <= int(cy + radius); ++y)
      for (int x = int(cx - radius); x <= int(cx + radius); ++x) {
        // Distance is taken from the pixel's centre, hence the half. The opacity fades over the
        // last pixel to smooth the rim: at radius 40 a distance of 39.5 gets half of it.
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        if (d <= radius) blend(x, y, c, alpha * std::min(1.0, radius - d));
      }
  }
  void glyph(char ch, int x, int y, int scale, Rgb c) {
    const Glyph* g = glyphOf(ch);
    if (!g) return;
    // 0x10 >> col walks from the leftmost pixel to the right, and each lit pixel becomes a square
    // of scale × scale.
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g->rows[row] & (0x10 >> col)) rect(x + col * scale, y + row * scale, scale, scale, c);
  }
  static int textWidth(const std::string& text, int scale) {
    // A character takes five columns and one of space, and the space after the last one is not
    // counted: two characters at scale 8 are 2 × 48 - 8 = 88 wide.
    return text.empty() ? 0 : int(text.size()) * 6 * scale - scale;
  }
  // One line centred on cx; characters without a glyph leave a gap.
  void text(const std::string& line, int cx, int y, int scale, Rgb c) {
    int x = cx - textWidth(line, scale) / 2;
    for (char ch : line) {
      glyph(ch, x, y, scale, c);
      x += 6 * scale;
    }
  }
  std::string png() const;

private:
  int _w, _h;
  std::vector<Rgb> _px;
};

// PNG stores its numbers with the highest byte first; the shifts give that order on any machine.
void putBe32(std::string& out, uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  putBe32(out, uint32_t(data.size()));
  // The checksum covers the type and the data but not the length, so those two are joined first.
  // The type must have four characters.
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  putBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

std::string Canvas::png() const {
  std::string raw;
  raw.reserve(size_t(_h) * (1 + size_t(_w) * 3));
  for (int y = 0; y < _h; ++y) {
    // Each PNG row starts with a filter byte, 0 for unfiltered. That is the extra 1 per row in the
    // reserve above: 128 × (1 + 384) = 49,280 bytes for a logo.
    raw.push_back('\0');
    for (int x = 0; x < _w; ++x) {
      const Rgb c = at(x, y);
      raw.push_back(char(std::clamp(c.r, 0, 255)));
      raw.push_back(char(std::clamp(c.g, 0, 255)));
      raw.push_back(char(std::clamp(c.b, 0, 255)));
    }
  }
  // The buffer starts at the worst-case size; compress2 then writes the real length into
  // packedSize, and the resize cuts off the unused tail, which must not end up in the chunk.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::string packed(packedSize, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), Z_BEST_SPEED);
  packed.resize(packedSize);
  std::string ihdr;
  putBe32(ihdr, uint32_t(_w));
  putBe32(ihdr, uint32_t(_h));
  // The explicit length is needed because the literal contains zero bytes, which would otherwise
  // end the string early.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

uint32_t hashOf(const std::string& text, int seed) {
  // The seed changes the starting value, so equal titles with different ids get different
  // pictures. Unsigned arithmetic wraps by definition, and the uint8_t cast below gives the same
  // hash whether char is signed or not.
  uint32_t h = 2166136261u ^ uint32_t(seed) * 2654435761u;
  for (char c : text) h = (h ^ uint8_t(c)) * 16777619u;
  return h;
}

// Words of the title that can be drawn (ASCII letters and digits, upper-cased); quality tags
// and years in brackets are left out.
std::vector<std::string> drawableWords(const std::string& title) {
  std::vector<std::string> words;
  std::string word;
  // "Alpha (2021) HD" gives only ALPHA: the year is skipped inside the bracket and HD is removed
  // at the end as a whole word. A bracket that is never closed hides the rest of the title.
  bool inBracket = false;
  auto flush = [&] {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (char c : title) {
    if (c == '(') inBracket = true;
    if (c == ')') {
      inBracket = false;
      flush();
      continue;
    }
    if (!inBracket && glyphOf(c)) {
      word.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    } else {
      // Anything without a glyph ends the word, so "Spider-Man" becomes SPIDER and MAN.
      flush();
    }
  }
  flush();
  std::vector<std::string> kept;
  for (const std::string& w : words)
    if (w != "HD" && w != "FHD" && w != "4K" && w != "UHD") kept.push_back(w);
  return kept;
}

std::string initialsOf(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (out.size() == 2) break;
    // Words that start with a digit give no initial: CHANNEL 5 NEWS becomes CN. If all of them do,
    // the first two characters of the first word are used, and no words at all give an empty
    // string, which drawLogo handles.
    if (!w.empty() && (w[0] < '0' || w[0] > '9')) out.push_back(w[0]);
  }
  if (out.empty() && !words.empty()) out = words.front().substr(0, 2);
  return out;
}

// Lines of at most `perLine` characters (a longer word is cut), at most `maxLines`.
std::vector<std::string> wrap(const std::vector<std::string>& words, size_t perLine, size_t maxLines) {
  std::vector<std::string> lines;
  std::string line;
  for (std::string w : words) {
    if (w.size() > perLine) w.resize(perLine);
    // The 1 is the joining blank. With 14 per line, "THE LONG" and "WINTER" need 8 + 1 + 6 = 15,
    // so WINTER starts a new line.
    if (!line.empty() && line.size() + 1 + w.size() > perLine) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + w;
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > maxLines) lines.resize(maxLines);
  return lines;
}

std::string drawLogo(const std::string& title, uint32_t h) {
  Canvas c(128, 128);
  const double base = double(h % 360);
  const Rgb top = hue(base, 0.55), bottom = hue(std::fmod(base + 40, 360), 0.3);
  // x + y runs from 0 to 127 + 127 = 254, so the gradient spans the full diagonal.
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) c.set(x, y, mix(top, bottom, (x + y) / 254.0));
  c.disc(96, 30, 40, {255, 255, 255}, 0.12);
  const std::string initials = initialsOf(drawableWords(title));
  if (initials.empty()) {
    // Titles in other scripts: a broadcast mark instead of letters.
    c.disc(64, 64, 30, {255, 255, 255}, 0.9);
    c.disc(64, 64, 18, top, 1.0);
    c.disc(64, 64, 8, {255, 255, 255}, 0.9);
  } else {
    const int scale = initials.size() > 1 ? 8 : 10;
    // The black copy, shifted by 2 pixels, has to be drawn first to show as a shadow behind the
    // white letters.
    c.text(initials, 64 + 2, 64 - 7 * scale / 2 + 2, scale, {0, 0, 0});
    c.text(initials, 64, 64 - 7 * scale / 2, scale, {255, 255, 255});
  }
  c.rect(0, 120, 128, 8, {0, 0, 0}, 0.25);
  return c.png();
}

std::string drawPoster(const std::string& title, uint32_t h) {
  Canvas c(200, 300);
  const double base = double(h % 360);
  const Rgb top = hue(base, 0.6), bottom = hue(std::fmod(base + 150, 360), 0.18);
  for (int y = 0; y < 300; ++y) {
    const Rgb row = mix(top, bottom, y / 299.0);
    for (int x = 0; x < 200; ++x) c.set(x, y, row);
  }
  // A sun and hills, so each poster reads as a picture behind the overlaid title.
  c.disc(140 - double(h % 60), 90, 38 + double(h % 17), hue(std::fmod(base + 60, 360), 0.85), 0.85);
  for (int x = 0; x < 200; ++x) {
    // The two waves keep the ridge between 190 - 27 = 163 and 190 + 27 = 217, in the lower half of
    // the poster.
    const double ridge = 190 + 18 * std::sin((x + double(h % 97)) / 23.0) + 9 * std::sin(x / 7.0);
    for (int y = int(ridge); y < 300; ++y) c.blend(x, y, {8, 8, 20}, 0.75);
  }
  const std::vector<std::string> words = drawableWords(title);
  // 14 characters at scale 2 are 14 × 12 - 2 = 166 pixels wide, which fits the 200 of the poster.
  const std::vector<std::string> lines = wrap(words, 14, 3);
  int y = 150 - int(lines.size()) * 12;
  for (const std::string& line : lines) {
    c.text(line, 101, y + 1, 2, {0, 0, 0});
    c.text(line, 100, y, 2, {255, 255, 255});
    y += 20;
  }
  c.rect(0, 0, 200, 3, {255, 255, 255}, 0.2);
  return c.png();
}

std::string drawBackdrop(const std::string& title, uint32_t h) {
  Canvas c(640, 360);
  const double base = double(h % 360);
  const Rgb left = hue(base, 0.45), right = hue(std::fmod(base + 200, 360), 0.2);
  // The weighted sum reaches 639 × 0.8 + 359 × 0.4 = 654.8 at the far corner, just under the
  // divisor.
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) c.set(x, y, mix(left, right, (x * 0.8 + y * 0.4) / 656.0));
  for (int i = 0; i < 6; ++i) {
    // One hash gives both coordinates: the remainder by 640 is x, and the quotient feeds y, so the
    // two do not move together. Adding i gives each disc its own hash.
    const uint32_t k = hashOf(title, i + int(h % 1000));
    c.disc(double(k % 640), double((k / 640) % 360), 30 + double(k % 70), {255, 255, 255}, 0.08);
  }
  const std::vector<std::string> lines = wrap(drawableWords(title), 28, 2);
  int y = 280 - int(lines.size()) * 24;
  for (const std::string& line : lines) {
    c.text(line, 322, y + 2, 3, {0, 0, 0});
    c.text(line, 320, y, 3, {255, 255, 255});
    y += 28;
  }
  return c.png();
}

// The pointer leads into the catalogue's own vector and holds only while that vector is not
// changed.
const Item* findById(const std::vector<Item>& items, int id) {
  for (const Item& it : items)
    if (it.id == id) return &it;
  return nullptr;
}

}  // namespace

// These sizes repeat the Canvas dimensions in the three draw functions and have to change together
// with them.
int artWidth(ArtKind kind) { return kind == ArtKind::logo ? 128 : kind == ArtKind::poster ? 200 : 640; }
int artHeight(ArtKind kind) { return kind == ArtKind::logo ? 128 : kind == ArtKind::poster ? 300 : 360; }

std::string drawArtwork(ArtKind kind, const std::string& title, int seed) {
  const uint32_t h = hashOf(title, seed);
  switch (kind) {
    case ArtKind::logo: return drawLogo(title, h);
    case ArtKind::poster: return drawPoster(title, h);
    case ArtKind::backdrop: return drawBackdrop(title, h);
  }
  // Reached only for a value that is none of the enumerators.
  return {};
}

std::string artworkPng(const Catalog& catalog, ArtKind kind, int id) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::string> made;
  const std::pair<int, int> key{int(kind), id};
  {
    // The lock ends with this block, so a slow drawing does not hold up other requests. Two
    // threads may then draw the same picture; emplace keeps the first, and both copies are equal.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
  }
  // The order matters if an id occurs in more than one list: live comes before movies, and movies
  // before series.
  const Item* item = findById(catalog.live, id);
  if (!item) item = findById(catalog.movies, id);
  if (!item) item = findById(catalog.series, id);
  const std::string title = item ? item->name : std::to_string(id);
  std::string png = drawArtwork(kind, title, id);
  std::lock_guard<std::mutex> lock(mutex);
  // Ids are few (the demo catalogue); unknown ids are drawn each time rather than kept.
  if (item) made.emplace(key, png);
  return png;
}

}  // namespace demo
