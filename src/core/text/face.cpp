#include "text/face.hpp"

#include <hb.h>

#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <utility>

namespace corvaxel::text {

namespace {

// Where the table directory of face `index` starts, or nothing for data that is no font file.
std::optional<std::size_t> directory_offset(const TableReader& r, std::uint32_t index) {
    if (r.data.size() < 12) return std::nullopt;
    if (r.u32(0) == tag("ttcf")) {
        const std::uint32_t count = r.u32(8);
        if (index >= count || 12 + 4 * std::uint64_t{index} + 4 > r.data.size()) return std::nullopt;
        return r.u32(12 + 4 * std::size_t{index});
    }
    if (index != 0) return std::nullopt;
    return 0;
}

}  // namespace

bool face_parses(std::span<const std::uint8_t> data, std::uint32_t index) {
    // HarfBuzz shapes any bytes safely, but gives an empty or partial face for damaged data;
    // a truncated file must not pass for a face, so its table directory is checked here.
    if (data.size() > std::numeric_limits<unsigned>::max()) return false;
    const TableReader r{data};
    const auto dir = directory_offset(r, index);
    if (!dir) return false;
    const std::uint32_t version = r.u32(*dir);
    if (version != 0x00010000 && version != tag("OTTO") && version != tag("true")) return false;
    const std::size_t tables = r.u16(*dir + 4);
    if (*dir + 12 + 16 * std::uint64_t{tables} > data.size()) return false;
    bool head = false, hhea = false, maxp = false;
    std::uint16_t upem = 0;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t rec = *dir + 12 + 16 * i;
        const std::uint32_t t = r.u32(rec);
        const std::uint64_t offset = r.u32(rec + 8), length = r.u32(rec + 12);
        // The last table may omit its padding to a multiple of four.
        if (offset + length > data.size() + 3 || offset > data.size()) return false;
        if (t == tag("head")) {
            head = length >= 54 && offset + 54 <= data.size();
            if (head) upem = r.u16(offset + 18);
        }
        hhea = hhea || (t == tag("hhea") && length >= 36);
        maxp = maxp || (t == tag("maxp") && length >= 6);
    }
    return head && hhea && maxp && upem >= 16 && upem <= 16384;
}

OpenFace::~OpenFace() {
    hb_font_destroy(font);
    hb_face_destroy(face);
}

std::shared_ptr<const OpenFace> open_face(const scene::FontData& font) {
    if (!font.bytes) return nullptr;
    // Setting a face up costs far more than shaping a label with it (HarfBuzz builds its cmap
    // and layout accelerators lazily per face), so opened faces are kept. The bound keeps faces
    // that callers dropped long ago from accumulating; their bytes are held here meanwhile.
    constexpr std::size_t kMaxFaces = 64;
    static std::mutex lock;
    // Each entry holds the bytes (also for data that does not parse), so its key stays valid.
    static std::map<std::pair<const void*, std::uint32_t>, std::pair<SharedBytes, std::shared_ptr<const OpenFace>>>
        faces;
    const auto key = std::make_pair(static_cast<const void*>(font.bytes.get()), font.index);
    std::lock_guard guard(lock);
    if (auto it = faces.find(key); it != faces.end()) return it->second.second;
    if (faces.size() >= kMaxFaces) faces.clear();

    std::shared_ptr<OpenFace> open;
    if (face_parses(view(font.bytes), font.index)) {
        open = std::make_shared<OpenFace>();
        open->bytes = font.bytes;
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.bytes->data()),
                                         static_cast<unsigned>(font.bytes->size()), HB_MEMORY_MODE_READONLY, nullptr,
                                         nullptr);
        open->face = hb_face_create(blob, font.index);
        hb_blob_destroy(blob);
        open->upem = TableReader{face_table(*open, tag("head"))}.u16(18);
        if (hb_face_get_glyph_count(open->face) == 0) {
            open.reset();
        } else {
            hb_face_make_immutable(open->face);
            open->font = hb_font_create(open->face);
            hb_font_set_scale(open->font, static_cast<int>(open->upem), static_cast<int>(open->upem));
            hb_font_make_immutable(open->font);
        }
    }
    faces.emplace(key, std::make_pair(font.bytes, open));
    return open;
}

std::span<const std::uint8_t> face_table(const OpenFace& face, std::uint32_t t) {
    // A table blob is a view into the face's own blob, which lives as long as the face.
    hb_blob_t* blob = hb_face_reference_table(face.face, t);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    std::span<const std::uint8_t> out;
    if (data && length) out = {reinterpret_cast<const std::uint8_t*>(data), length};
    hb_blob_destroy(blob);
    return out;
}

}  // namespace corvaxel::text
