// Faces opened for shaping, coverage and metrics, shared between calls and threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "scene/scene.hpp"

struct hb_face_t;
struct hb_font_t;

namespace corvaxel::text {

// A parsed face. HarfBuzz objects are immutable once set up and safe to use from many threads.
struct OpenFace {
    SharedBytes bytes;  // the data the HarfBuzz objects read
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;  // scale = units per em, so positions come out in font units
    unsigned upem = 0;

    OpenFace() = default;
    OpenFace(const OpenFace&) = delete;
    OpenFace& operator=(const OpenFace&) = delete;
    ~OpenFace();
};

// The face, or nullptr when the bytes do not parse as the face `index` of a font file.
std::shared_ptr<const OpenFace> open_face(const scene::FontData& font);

// Whether the face maps the character to a glyph (false for no face).
bool face_covers(const OpenFace* face, char32_t cp);

// Whether the bytes hold an OpenType or TrueType face at `index` (a collection's face by its
// index) whose table directory lies inside the data, with the tables every face needs.
bool face_parses(std::span<const std::uint8_t> data, std::uint32_t index);

// Big-endian fields of a raw table; reads past the end give 0.
struct TableReader {
    std::span<const std::uint8_t> data;
    std::uint16_t u16(std::size_t at) const {
        return at + 2 <= data.size() ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]) : 0;
    }
    std::int16_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
    std::uint32_t u32(std::size_t at) const {
        return at + 4 <= data.size() ? std::uint32_t{u16(at)} << 16 | u16(at + 2) : 0;
    }
};

// The raw bytes of a table of the face (empty when absent). Valid while the face lives.
std::span<const std::uint8_t> face_table(const OpenFace& face, std::uint32_t tag);

constexpr std::uint32_t tag(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

}  // namespace corvaxel::text
