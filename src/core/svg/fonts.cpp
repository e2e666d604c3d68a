// Font files for @font-face rules.
#include <hb.h>

#include "svg/fonts.hpp"
#include "text/face.hpp"

namespace corvaxel::svg::detail {

bool is_collection(std::span<const std::uint8_t> data) {
    return data.size() >= 4 && data[0] == 't' && data[1] == 't' && data[2] == 'c' && data[3] == 'f';
}

Bytes standalone_face(const scene::FontData& font) {
    Bytes out;
    const auto face = text::open_face(font);
    if (!face) return out;
    hb_face_t* builder = hb_face_builder_create();
    unsigned total = hb_face_get_table_tags(face->face, 0, nullptr, nullptr);
    std::vector<hb_tag_t> tags(total);
    unsigned count = total;
    hb_face_get_table_tags(face->face, 0, &count, tags.data());
    for (unsigned i = 0; i < count; ++i) {
        hb_blob_t* table = hb_face_reference_table(face->face, tags[i]);
        hb_face_builder_add_table(builder, tags[i], table);
        hb_blob_destroy(table);
    }
    hb_blob_t* blob = hb_face_reference_blob(builder);
    unsigned len = 0;
    const char* data = hb_blob_get_data(blob, &len);
    if (data && len) out.assign(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + len);
    hb_blob_destroy(blob);
    hb_face_destroy(builder);
    return out;
}

}  // namespace corvaxel::svg::detail
