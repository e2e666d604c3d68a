// Internal to pdf/: embedded fonts. Each face of a document becomes a Type0 font with Identity-H
// encoding whose character codes are the glyph ids (plus codes past them for a glyph that stands
// for other characters elsewhere), subset by HarfBuzz keeping the glyph ids, with its widths and a
// ToUnicode map built from the characters each code was shaped from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "pdf/objects_p.hpp"
#include "scene/scene.hpp"
#include "text/colour.hpp"
#include "text/face.hpp"
#include "util/result.hpp"

namespace corvaxel::pdf::detail {

class FontResource {
public:
    FontResource(std::shared_ptr<const text::OpenFace> face, std::uint32_t object_id, std::uint32_t number);

    std::uint32_t object_id() const { return object_id_; }
    std::uint32_t number() const { return number_; }  // the resource name is /F{number}

    // The glyph's advance in thousandths of the font size.
    double advance(std::uint16_t glyph);

    // The character code that draws `glyph` standing for `text`, and its width: the glyph's
    // advance plus `extra` (thousandths of the size), the room of glyphs drawn beside it as
    // outlines, so extractors see no gap where they are. A glyph's first use gets the glyph id
    // as its code. A glyph met again for other characters (the missing glyph for each character
    // a face lacks) or another width gets a code of its own past the glyph ids, which the
    // CID-to-glyph map sends to the same glyph, so the Unicode map gives each its own text.
    // `exact` is false when no such code can be had (CFF faces, whose glyphs are reached by CID;
    // no code left): the code then draws the glyph but reads as its first use.
    struct Code {
        std::uint16_t code = 0;
        double width = 0;
        bool exact = true;
    };
    Code use(std::uint16_t glyph, std::string_view text, double extra = 0);

    // Writes the Type0 font, its CID font, descriptor, font file and ToUnicode map.
    Status write(ObjectWriter& writer) const;

private:
    std::uint16_t glyph_of(std::uint16_t code) const;

    std::shared_ptr<const text::OpenFace> face_;
    std::uint32_t object_id_, number_;
    unsigned glyph_count_;
    bool cff_;
    struct Use {
        std::string text;  // UTF-8, possibly empty
        double width = 0;  // as written, one decimal
        double exact = 0;  // as content streams place the next glyph from it
    };
    std::map<std::uint16_t, Use> codes_;  // sorted by code
    std::map<std::uint16_t, std::uint16_t> extra_glyphs_;  // a code past the glyph ids → its glyph
    std::map<std::tuple<std::uint16_t, std::string, double>, std::uint16_t> extra_codes_;
    std::unordered_map<std::uint16_t, double> advances_;  // by glyph
};

class Document;

// The glyph's advance in thousandths of the em.
double advance_in_thousandths(const text::OpenFace& face, std::uint16_t glyph);

// The ToUnicode CMap of a font whose codes are `digits` hex digits wide: each code with its text.
std::string unicode_cmap(const std::vector<std::pair<std::uint32_t, const std::string*>>& mapped, int digits);

// Colour glyphs of one face (bitmaps, colour layers) as a Type3 font whose glyph procedures paint
// them: the bitmap as an image XObject over the glyph's box, the layers as filled outlines (a
// layer in the text's colour takes the colour the text is shown in). The glyphs stay text, with
// a ToUnicode map, so every extractor reads them. One-byte codes: a face whose document draws
// more than 256 of them gets further fonts.
class ColourFont {
public:
    ColourFont(std::shared_ptr<const text::OpenFace> face, std::uint32_t object_id, std::uint32_t number);

    std::uint32_t object_id() const { return object_id_; }
    std::string resource_name() const { return "/T" + std::to_string(number_); }

    // The code that draws `glyph` for `text`, as FontResource::use; nothing when all 256 codes
    // are taken. `points` and `t` are the glyph's size and the transform it is drawn under: a
    // bitmap is embedded at the resolution its largest use at `dpi` asks for. What is painted in
    // the text's colour is painted in `colour` by the procedure itself (readers differ on the
    // colour a glyph procedure starts with), so such glyphs get a code per colour.
    std::optional<FontResource::Code> use(std::uint16_t glyph, std::string_view text, double extra, float points,
                                          const scene::Affine& t, double dpi, scene::Color colour);

    // Writes the font, its glyph procedures, their images and its ToUnicode map.
    Status write(Document& doc) const;

private:
    struct Glyph {
        std::uint16_t id = 0;
        std::string text;
        double width = 0;  // as written, one decimal
        scene::Color colour;
    };
    struct Paint {
        text::GlyphPaint paint;
        std::uint32_t pixels_w = 0, pixels_h = 0;  // the bitmap's embedded size
    };

    std::shared_ptr<const text::OpenFace> face_;
    std::uint32_t object_id_, number_;
    std::vector<Glyph> codes_;  // by code
    std::map<std::tuple<std::uint16_t, std::string, double, std::uint32_t>, std::uint8_t> code_of_;
    std::map<std::uint16_t, Paint> paints_;
};

}  // namespace corvaxel::pdf::detail
