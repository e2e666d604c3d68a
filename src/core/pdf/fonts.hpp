// Internal to pdf/: embedded fonts. Each face of a document becomes a Type0 font with Identity-H
// encoding whose character codes are the glyph ids, subset by HarfBuzz keeping the glyph ids, with
// its widths and a ToUnicode map built from the characters each glyph was shaped from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pdf/objects.hpp"
#include "text/face.hpp"
#include "util/result.hpp"

namespace corvaxel::pdf::detail {

class FontResource {
public:
    FontResource(std::shared_ptr<const text::OpenFace> face, std::uint32_t object_id, std::uint32_t number);

    std::uint32_t object_id() const { return object_id_; }
    std::uint32_t number() const { return number_; }  // the resource name is /F{number}

    // Records a glyph for the subset and the text it draws (the first text met wins for a glyph
    // drawn from several places); returns its advance in thousandths of the font size.
    double use(std::uint16_t glyph, std::string_view text);

    // Writes the Type0 font, its CID font, descriptor, font file and ToUnicode map.
    Status write(ObjectWriter& writer) const;

private:
    std::shared_ptr<const text::OpenFace> face_;
    std::uint32_t object_id_, number_;
    std::map<std::uint16_t, std::string> glyphs_;  // glyph id → UTF-8 text (possibly empty), sorted
    std::unordered_map<std::uint16_t, double> widths_;
};

}  // namespace corvaxel::pdf::detail
