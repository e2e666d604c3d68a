// Font files for @font-face rules.
#include "svg/fonts.hpp"

#include <vector>

#include "text/face.hpp"
#include "text/harfbuzz.hpp"

namespace corvaxel::svg::detail {

Bytes standalone_face(const scene::FontData& font) {
    Bytes out;
    const auto face = text::open_face(font);
    if (!face) return out;
    const text::HbFace builder{hb_face_builder_create()};
    unsigned total = hb_face_get_table_tags(face->face, 0, nullptr, nullptr);
    std::vector<hb_tag_t> tags(total);
    unsigned count = total;
    hb_face_get_table_tags(face->face, 0, &count, tags.data());
    for (unsigned i = 0; i < count; ++i) {
        const text::HbBlob table{hb_face_reference_table(face->face, tags[i])};
        hb_face_builder_add_table(builder.get(), tags[i], table.get());
    }
    const text::HbBlob blob{hb_face_reference_blob(builder.get())};
    unsigned len = 0;
    const char* data = hb_blob_get_data(blob.get(), &len);
    if (data && len) out.assign(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + len);
    return out;
}

}  // namespace corvaxel::svg::detail
