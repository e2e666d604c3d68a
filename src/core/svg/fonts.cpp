// Font files for @font-face rules.
#include "svg/fonts_p.hpp"

#include <hb-ot.h>

#include "text/face.hpp"
#include "text/harfbuzz.hpp"
#include "text/tables.hpp"

namespace corvaxel::svg::detail {

// Any step that fails (face, subset input or subset) returns an empty result, which the writer
// treats as a cue to embed the whole font file instead.
Bytes subset_face(const scene::FontData& font, const hb_set_t* characters, const hb_set_t* glyphs) {
    Bytes out;
    const auto face = text::open_face(font);
    if (!face) return out;
    const text::HbSubsetInput input{hb_subset_input_create_or_fail()};
    if (!input) return out;
    // The union copies the caller's sets into the input's own sets; `characters` and `glyphs` are
    // left unchanged.
    hb_set_union(hb_subset_input_unicode_set(input.get()), characters);
    hb_set_union(hb_subset_input_glyph_set(input.get()), glyphs);
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
    // Tables a browser's text engine never reads.
    hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* t : {"MATH", "BASE", "JSTF", "DSIG"}) hb_set_add(drop, HB_TAG(t[0], t[1], t[2], t[3]));
    const text::HbFace subset{hb_subset_or_fail(face->face.get(), input.get())};
    if (!subset) return out;
    const text::HbBlob blob{hb_face_reference_blob(subset.get())};
    unsigned len = 0;
    const char* data = hb_blob_get_data(blob.get(), &len);
    // The bytes are copied into `out`, so the result does not depend on the blob or the subset
    // face once this returns.
    if (data && len) out.assign(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + len);
    return out;
}

std::string family_name(const scene::FontData& font) {
    std::string name;
    const auto face = text::open_face(font);
    if (!face) return name;
    // If name 16 is missing or filters down to nothing, name 1 is tried; an empty result means
    // neither gave a usable character.
    for (const std::uint16_t id : {std::uint16_t{16}, std::uint16_t{1}}) {  // the typographic family, else the family
        const std::string full = text::read_english_name(text::face_table(*face, text::tag("name")), id);
        // Only the first 127 bytes are read, and every byte of a multi-byte UTF-8 character is
        // dropped, so "Café Sans" becomes "Caf Sans".
        for (std::size_t i = 0; i < full.size() && i < 127; ++i) {
            // Printable ASCII without quotes, backslashes and markup, which would need escaping.
            const char c = full[i];
            if (c >= 0x20 && c < 0x7f && c != '\'' && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') name += c;
        }
        if (!name.empty()) break;
    }
    return name;
}

}  // namespace corvaxel::svg::detail
