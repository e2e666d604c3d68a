/*
 * Validates font bytes, opens HarfBuzz faces and fonts from them, and keeps the results in a cache
 * shared by all threads. open_face first checks the table directory with face_parses. Only after
 * that does it build the HarfBuzz face, read head through face_table and create the font scaled to
 * font units. Each object is frozen as immutable before it is shared. draw_outline routes
 * HarfBuzz's draw callbacks to an OutlineSink. PathSink is that sink for scene paths: it flips y
 * downward and scales and translates each point.
 */
#include "text/face.hpp"

#include "text/harfbuzz.hpp"
#include "text/tables.hpp"
#include "text/text.hpp"
#include "util/immortal.hpp"

#include <hb.h>
#include <hb-ot.h>

#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <utility>

namespace corvaxel::text {

bool face_parses(std::span<const std::uint8_t> data, std::uint32_t index) {
    // HarfBuzz shapes any bytes safely, but gives an empty or partial face for damaged data;
    // a truncated file must not pass for a face, so its table directory is checked here.
    if (data.size() > std::numeric_limits<unsigned>::max()) return false;
    std::size_t dir = 0;
    // In a collection, the face's directory offset comes from the offset array after the header, 4
    // bytes per face: index 2 reads at kSize + 8.
    if (const auto collection = read_collection_header(data)) {
        const std::uint64_t at = CollectionHeader::kSize + 4 * std::uint64_t{index};
        if (index >= collection->num_fonts || at + 4 > data.size()) return false;
        dir = be32(data, at);
    } else if (index != 0) {
        return false;
    }
    const auto directory = read_table_directory(data, dir);
    if (!directory) return false;
    const std::uint32_t version = directory->sfnt_version;
    if (version != 0x00010000 && version != tag("OTTO") && version != tag("true")) return false;
    // The whole record array must lie inside the data before any record is read.
    if (dir + TableDirectory::kSize + TableRecord::kSize * std::uint64_t{directory->num_tables} > data.size())
        return false;
    bool head = false, hhea = false, maxp = false;
    std::uint16_t upem = 0;
    for (std::size_t i = 0; i < directory->num_tables; ++i) {
        const auto rec = read_table_record(data, dir + TableDirectory::kSize + TableRecord::kSize * i);
        if (!rec) return false;
        const std::uint64_t offset = rec->offset, length = rec->length;
        // The last table may omit its padding to a multiple of four.
        if (offset + length > data.size() + 3 || offset > data.size()) return false;
        if (rec->table_tag == tag("head")) {
            // The head table is parsed only when its declared length holds a full table. A second
            // head record overrides the first.
            const auto table = length >= HeadTable::kSize ? read_head(data.subspan(offset)) : std::nullopt;
            head = table.has_value();
            if (table) upem = table->units_per_em;
        }
        hhea = hhea || (rec->table_tag == tag("hhea") && length >= HheaTable::kSize);
        // Six bytes hold maxp's version and glyph count, the shortest form of the table.
        maxp = maxp || (rec->table_tag == tag("maxp") && length >= 6);
    }
    // The units-per-em bounds are the range OpenType allows.
    return head && hhea && maxp && upem >= 16 && upem <= 16384;
}

namespace {

// Each entry holds the bytes (also for data that does not parse), so its key stays valid.
std::mutex face_cache_lock;
Immortal<std::map<std::pair<const void*, std::uint32_t>, std::pair<SharedBytes, std::shared_ptr<const OpenFace>>>>
    face_cache;

}  // namespace

std::shared_ptr<const OpenFace> open_face(const scene::FontData& font) {
    // Fonts without bytes are rejected before the cache is touched, so they never take an entry.
    if (!font.bytes) return nullptr;
    // Setting a face up costs far more than shaping a label with it (HarfBuzz builds its cmap
    // and layout accelerators lazily per face), so opened faces are kept. The bound keeps faces
    // that callers dropped long ago from accumulating; their bytes are held here meanwhile.
    constexpr std::size_t kMaxFaces = 64;
    auto& faces = *face_cache;
    // Faces are keyed by buffer address, not content: two copies of the same file open as two
    // faces.
    const auto key = std::make_pair(static_cast<const void*>(font.bytes.get()), font.index);
    // The lock is held through the whole setup, so two threads asking for the same new face cannot
    // both open it.
    std::lock_guard guard(face_cache_lock);
    if (auto it = faces.find(key); it != faces.end()) return it->second.second;
    // When full, the cache empties at once rather than evicting one entry. Faces already returned
    // stay alive through the callers' shared pointers.
    if (faces.size() >= kMaxFaces) faces.clear();

    std::shared_ptr<OpenFace> open;
    if (face_parses(view(font.bytes), font.index)) {
        open = std::make_shared<OpenFace>();
        open->bytes = font.bytes;
        // The blob reads the bytes in place without owning them; open->bytes keeps them alive as
        // long as the face.
        const HbBlob blob{hb_blob_create(reinterpret_cast<const char*>(font.bytes->data()),
                                         static_cast<unsigned>(font.bytes->size()), HB_MEMORY_MODE_READONLY, nullptr,
                                         nullptr)};
        open->face.reset(hb_face_create(blob.get(), font.index));
        const auto head = read_head(face_table(*open, tag("head")));
        open->upem = head ? head->units_per_em : 0;
        // A face without a readable head or with no glyphs is dropped, and nullptr is cached for
        // it.
        if (!head || hb_face_get_glyph_count(open->face.get()) == 0) {
            open.reset();
        } else {
            // Frozen before the face is shared, as OpenFace requires for use from many threads.
            hb_face_make_immutable(open->face.get());
            open->font.reset(hb_font_create(open->face.get()));
            // Scale equals upem, so HarfBuzz reports positions and extents in font units.
            hb_font_set_scale(open->font.get(), static_cast<int>(open->upem), static_cast<int>(open->upem));
            hb_font_make_immutable(open->font.get());
            open->vmetrics = read_vmetrics(*open);
            const auto has = [&](const char(&t)[5]) { return !face_table(*open, tag(t)).empty(); };
            open->outlines = (has("glyf") && has("loca")) || has("CFF ") || has("CFF2");
            open->colour_layers = hb_ot_color_has_layers(open->face.get()) && hb_ot_color_has_palettes(open->face.get());
            open->colour_bitmaps = hb_ot_color_has_png(open->face.get());
        }
    }
    // Failed data is cached as nullptr too, so later calls with the same bytes return at once
    // without parsing again.
    faces.emplace(key, std::make_pair(font.bytes, open));
    return open;
}

std::size_t open_face_count() {
    std::lock_guard guard(face_cache_lock);
    return face_cache->size();
}

std::span<const std::uint8_t> face_table(const OpenFace& face, std::uint32_t t) {
    // A table blob is a view into the face's own blob, which lives as long as the face.
    const HbBlob blob{hb_face_reference_table(face.face.get(), t)};
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    // An absent table comes back as an empty blob and becomes an empty span.
    if (!data || !length) return {};
    return {reinterpret_cast<const std::uint8_t*>(data), length};
}

namespace {

// Each callback casts HarfBuzz's draw data back to the sink passed to draw_outline and forwards
// the points unchanged.
void on_move(hb_draw_funcs_t*, void* sink, hb_draw_state_t*, float x, float y, void*) {
    static_cast<OutlineSink*>(sink)->move_to(x, y);
}
void on_line(hb_draw_funcs_t*, void* sink, hb_draw_state_t*, float x, float y, void*) {
    static_cast<OutlineSink*>(sink)->line_to(x, y);
}
void on_quad(hb_draw_funcs_t*, void* sink, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
    static_cast<OutlineSink*>(sink)->quad_to(cx, cy, x, y);
}
void on_cubic(hb_draw_funcs_t*, void* sink, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
              float y, void*) {
    static_cast<OutlineSink*>(sink)->curve_to(c1x, c1y, c2x, c2y, x, y);
}
void on_close(hb_draw_funcs_t*, void* sink, hb_draw_state_t*, void*) { static_cast<OutlineSink*>(sink)->close(); }

hb_draw_funcs_t* draw_funcs() {
    // Built once, on first use, made immutable and never destroyed, so every thread shares one set
    // of callbacks.
    static hb_draw_funcs_t* funcs = [] {
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(f, on_move, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(f, on_line, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(f, on_quad, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(f, on_cubic, nullptr, nullptr);
        hb_draw_funcs_set_close_path_func(f, on_close, nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

}  // namespace

// HarfBuzz 7.0 and later draw through hb_font_draw_glyph. Older versions use
// hb_font_get_glyph_shape, with the same callbacks.
void draw_outline(const OpenFace& face, std::uint16_t glyph, OutlineSink& sink) {
#if HB_VERSION_ATLEAST(7, 0, 0)
    hb_font_draw_glyph(face.font.get(), glyph, draw_funcs(), &sink);
#else
    hb_font_get_glyph_shape(face.font.get(), glyph, draw_funcs(), &sink);
#endif
}

namespace {

struct PathSink final : OutlineSink {
    PathSink(scene::Path& p, double scale, double x, double y) : path(p), s(scale), tx(x), ty(y) {}
    scene::Path& path;
    double s, tx, ty;

    // Example: scale 0.01, origin (100, 50) and font point (500, 700) land at (105, 43); the
    // subtraction turns y up into y down.
    scene::Point at(float x, float y) const { return {tx + s * x, ty - s * y}; }
    void move_to(float x, float y) override { path.push_back(scene::PathSegment::move_to(at(x, y))); }
    void line_to(float x, float y) override { path.push_back(scene::PathSegment::line_to(at(x, y))); }
    void quad_to(float x1, float y1, float x, float y) override {
        path.push_back(scene::PathSegment::quad_to(at(x1, y1), at(x, y)));
    }
    void curve_to(float x1, float y1, float x2, float y2, float x, float y) override {
        path.push_back(scene::PathSegment::cubic_to(at(x1, y1), at(x2, y2), at(x, y)));
    }
    void close() override { path.push_back(scene::PathSegment::close()); }
};

}  // namespace

// Segments are appended to whatever out already holds; the path is not cleared first.
void append_outline(const OpenFace& face, std::uint16_t glyph, double scale, double tx, double ty, scene::Path& out) {
    PathSink sink(out, scale, tx, ty);
    draw_outline(face, glyph, sink);
}

}  // namespace corvaxel::text
