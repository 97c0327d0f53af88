#pragma once
// Artwork the demo catalogue points at, drawn by the provider itself: channel logos with the
// channel's initials, posters and series covers with the title, and wide backdrops for the
// details replies. Each image is a PNG made once per item and kept (thread-safe).
#include <string>

namespace demo {

class Catalog;

enum class ArtKind { logo, poster, backdrop };

// Width and height of each kind.
int artWidth(ArtKind kind);
int artHeight(ArtKind kind);

// The PNG of an item's artwork; the title comes from the catalogue (the id alone when the
// item is unknown).
std::string artworkPng(const Catalog& catalog, ArtKind kind, int id);

// The same drawing for a given title and seed (tests, tools).
std::string drawArtwork(ArtKind kind, const std::string& title, int seed);

}  // namespace demo
