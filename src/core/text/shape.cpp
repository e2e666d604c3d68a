// Shaping with HarfBuzz, and the run splitting that sends characters the primary face lacks to
// the fallback faces.
#include <hb.h>

#include <climits>

#include "text/face.hpp"
#include "text/harfbuzz.hpp"
#include "text/text.hpp"
#include "util/utf8.hpp"

namespace corvaxel::text {

namespace {


Error invalid_font() { return internal_error("invalid font data"); }

// Shapes into the thread's buffer; false when the text is too long for the shaper's buffer.
bool shape_into(hb_buffer_t* buffer, const OpenFace& face, std::string_view text) {
    hb_buffer_clear_contents(buffer);
    // HarfBuzz ignores longer UTF-8 input without marking the buffer as failed.
    if (text.size() > static_cast<std::size_t>(INT_MAX / 8)) return false;
    const int length = static_cast<int>(text.size());
    // Clusters are byte offsets into `text`.
    hb_buffer_add_utf8(buffer, text.data(), length, 0, length);
    // Control characters (tab, newline, the other C0 and C1 controls, DEL) carry no ink: they are
    // shaped as the space of the run rather than drawn as missing-glyph boxes.
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    for (unsigned i = 0; i < count; ++i)
        if (info[i].codepoint < 0x20 || (info[i].codepoint >= 0x7F && info[i].codepoint <= 0x9F)) info[i].codepoint = 0x20;
    hb_buffer_guess_segment_properties(buffer);
    // No language: the default one is an entry of the shaper's language list, which the shaper
    // frees in its own exit handlers while a daemon thread may still be shaping. Labels carry no
    // language, so the fonts' default language system applies either way.
    hb_buffer_set_language(buffer, HB_LANGUAGE_INVALID);
    hb_shape(face.font.get(), buffer, nullptr, 0);
    return hb_buffer_allocation_successful(buffer);
}

hb_buffer_t* thread_buffer() {
    // One shaping buffer per thread, reused: labels are short and many.
    thread_local const HbBuffer holder{hb_buffer_create()};
    return holder.get();
}

Error too_long() { return memory_error("text too long to shape"); }

// The text shaped into the thread's buffer, and the factor from font units to points.
struct Shaped {
    hb_buffer_t* buffer;
    float scale;
};

Result<Shaped> shape_in_buffer(const FontData& font, std::string_view text, float size) {
    const auto face = open_face(font);
    if (!face) return invalid_font();
    hb_buffer_t* buffer = thread_buffer();
    if (!shape_into(buffer, *face, text)) return too_long();
    return Shaped{buffer, size / static_cast<float>(face->upem)};
}

}  // namespace

bool is_neutral(char32_t cp) {
    if (cp <= 0x20) return true;  // controls, space
    if (cp < 0x7F) return false;
    if (cp <= 0xA0) return true;  // DEL, C1 controls (U+0085 among them), no-break space
    switch (cp) {
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

Result<GlyphRun> shape_text(const FontData& font, std::string_view text, float size) {
    const auto shaped = shape_in_buffer(font, text, size);
    if (!shaped) return shaped.error();
    const auto [buffer, scale] = shaped.value();
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    GlyphRun run;
    run.glyphs.resize(count);
    // The shaper measures y upwards; glyph positions in the scene run downwards.
    float pen_x = 0, pen_y = 0;
    for (unsigned i = 0; i < count; ++i) {
        scene::PositionedGlyph& g = run.glyphs[i];
        g.x = pen_x + static_cast<float>(pos[i].x_offset) * scale;
        g.y = -(pen_y + static_cast<float>(pos[i].y_offset) * scale);
        g.advance = static_cast<float>(pos[i].x_advance) * scale;
        g.cluster = info[i].cluster;
        g.glyph_id = static_cast<std::uint16_t>(info[i].codepoint);
        pen_x += g.advance;
        pen_y += static_cast<float>(pos[i].y_advance) * scale;
    }
    run.text.assign(text);
    run.font = font;
    run.size = size;
    return run;
}

Result<float> text_advance(const FontData& font, std::string_view text, float size) {
    const auto shaped = shape_in_buffer(font, text, size);
    if (!shaped) return shaped.error();
    const auto [buffer, scale] = shaped.value();
    unsigned count = 0;
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    float total = 0;  // the same single-precision sum as the advances of shape_text's glyphs
    for (unsigned i = 0; i < count; ++i) total += static_cast<float>(pos[i].x_advance) * scale;
    return total;
}

Result<std::vector<GlyphRun>> shape_with_fallback(const FontData& primary, std::span<const FontData> chain,
                                                  std::string_view text, float size) {
    std::vector<GlyphRun> runs;
    const auto single = [&]() -> Result<std::vector<GlyphRun>> {
        auto run = shape_text(primary, text, size);
        if (!run) return run.error();
        runs.push_back(std::move(run).value());
        return std::move(runs);
    };
    if (text.empty() || missing_glyphs(primary, text).empty()) return single();

    // Face 0 is the primary face, face i the chain's (i - 1)th; each is opened when first asked.
    const auto face_of = [&](std::size_t n) -> const FontData& { return n == 0 ? primary : chain[n - 1]; };
    std::vector<std::shared_ptr<const OpenFace>> opened(chain.size() + 1);
    std::vector<bool> tried(chain.size() + 1);
    const auto face_for = [&](char32_t cp) -> std::size_t {
        for (std::size_t n = 0; n < opened.size(); ++n) {
            if (!tried[n]) opened[n] = open_face(face_of(n)), tried[n] = true;
            if (face_covers(opened[n].get(), cp)) return n;
        }
        return 0;
    };
    float pen = 0;
    const auto close_run = [&](std::size_t begin, std::size_t end, std::size_t face) -> Status {
        if (end <= begin) return {};
        auto run = shape_text(face_of(face), text.substr(begin, end - begin), size);
        if (!run) return run.error();
        float advance = 0;
        for (scene::PositionedGlyph& g : run.value().glyphs) {
            g.x += pen;
            advance += g.advance;
        }
        pen += advance;
        runs.push_back(std::move(run).value());
        return {};
    };

    std::size_t run_start = 0, run_face = 0, pos = 0;
    bool seen = false;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = utf8_next(text, pos);
        const std::size_t face = is_neutral(cp) ? (seen ? run_face : 0) : face_for(cp);
        if (seen && face != run_face) {
            if (Status s = close_run(run_start, at, run_face); !s) return s.error();
            run_start = at;
        }
        run_face = face;
        seen = true;
    }
    if (Status s = close_run(run_start, text.size(), run_face); !s) return s.error();
    if (runs.empty()) return single();
    return runs;
}

Status add_text(scene::Scene& scene, double x, double y, std::string_view text, float size, scene::Color color,
                FontKind font_kind) {
    const FontData primary = font_for_kind(font_kind);
    auto runs = shape_with_fallback(primary, fallback_faces(), text, size);
    if (!runs) return runs.error();
    scene::push_node(scene, {scene::TextNode{std::move(runs).value(), x, y, color}});
    return {};
}

}  // namespace corvaxel::text
