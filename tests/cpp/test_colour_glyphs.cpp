// Colour glyphs of a bitmap emoji face (when the host has one): what the face can draw, and a
// face whose PNG strikes do not decode, whose glyphs then count as missing and draw nothing.
#include <doctest/doctest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "raster/renderer.hpp"
#include "text/colour.hpp"
#include "text/face.hpp"
#include "text/text.hpp"

using namespace corvaxel;

namespace {

const char* const kEmojiFace = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// The emoji face, or nothing on a host without it.
std::optional<Bytes> emoji_face_bytes() {
    if (!std::filesystem::exists(kEmojiFace)) return std::nullopt;
    std::ifstream in(kEmojiFace, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the render of the text in the face has any pixel that is not white. Bands drawing from
// the render cache draw what one band draws.
bool inks(const scene::FontData& font, std::string_view text) {
    scene::Scene s;
    s.width = 60, s.height = 40;
    s.root = std::vector<scene::Node>(1);
    auto& node = s.root[0].kind.emplace<scene::TextNode>();
    node.runs.push_back(text::shape_text(font, text, 24).value());
    node.x = 5, node.y = 30;
    node.color = {0, 0, 0, 255};
    const auto r = raster::render_pixmap_banded(s, false, 2.0, 1);
    const auto banded = raster::render_pixmap_banded(s, false, 2.0, 5);
    REQUIRE(r.ok());
    REQUIRE(banded.ok());
    CHECK(banded.value().pixels == r.value().pixels);
    return std::any_of(r.value().pixels.begin(), r.value().pixels.end(), [](std::uint8_t v) { return v != 255; });
}

}  // namespace

TEST_CASE("a bitmap emoji face draws its emoji, and with strikes that do not decode they are missing") {
    auto bytes = emoji_face_bytes();
    if (!bytes) {
        MESSAGE("no colour bitmap emoji face on this host");
        return;
    }
    const scene::FontData face{share_bytes(*bytes), 0};
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
    CHECK(text::missing_glyphs(face, grin + "A") == std::vector<char32_t>{U'A'});
    const auto open = text::open_face(face);
    REQUIRE(open);
    CHECK_FALSE(open->outlines);
    const auto run = text::shape_text(face, grin, 24).value();
    REQUIRE(run.glyphs.size() == 1);
    const auto paint = text::glyph_paint(*open, run.glyphs[0].glyph_id);
    REQUIRE(paint.bitmap);
    CHECK(paint.layers.empty());
    CHECK(paint.bitmap->width > 0);
    CHECK(paint.bitmap->height > 0);
    CHECK(inks(face, grin));

    // Every PNG signature in the file broken: the strikes no longer decode.
    Bytes broken = *bytes;
    const std::uint8_t sig[4] = {0x89, 'P', 'N', 'G'};
    for (auto it = broken.begin(); (it = std::search(it, broken.end(), sig, sig + 4)) != broken.end(); ++it) *it = 0;
    const scene::FontData damaged{share_bytes(std::move(broken)), 0};
    CHECK(text::missing_glyphs(damaged, grin + "A") == std::vector<char32_t>{U'\U0001F600', U'A'});
    CHECK_FALSE(inks(damaged, grin));
}
