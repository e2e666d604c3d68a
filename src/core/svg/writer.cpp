// The document in two walks of the tree: the first collects the fonts and what each draws and
// writes the <defs> (clip paths, marker shapes and glyph outlines, which must precede their users), the second appends the drawing
// elements to the same buffer. Nothing is allocated per element.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "image/resample.hpp"
#include "png/png.hpp"
#include "scene/drawable.hpp"
#include "scene/walk.hpp"
#include "svg/detail_p.hpp"
#include "svg/fonts_p.hpp"
#include "svg/svg.hpp"
#include "text/colour.hpp"
#include "text/face.hpp"
#include "text/harfbuzz.hpp"
#include "text/tables.hpp"
#include "util/base64.hpp"
#include "util/format.hpp"
#include "util/utf8.hpp"

namespace corvaxel::svg {

namespace detail {

void append_num(std::string& out, double v) { append_fixed(out, v, 3); }

namespace {

// Path commands with three-decimal coordinates (or, for glyph outlines in font units, the
// shortest form of the single-precision value), each followed by one space.
struct PathCommands {
    std::string& out;
    bool shortest = false;

    void command(char c, std::initializer_list<double> coords) {
        out += c;
        for (std::size_t i = 0; i < coords.size(); ++i) {
            if (i) out += ' ';
            if (shortest) append_shortest_plain(out, float(coords.begin()[i]));
            else append_num(out, coords.begin()[i]);
        }
        out += ' ';
    }
    void move_to(double x, double y) { command('M', {x, y}); }
    void line_to(double x, double y) { command('L', {x, y}); }
    void quad_to(double x1, double y1, double x, double y) { command('Q', {x1, y1, x, y}); }
    void cubic_to(double x1, double y1, double x2, double y2, double x, double y) {
        command('C', {x1, y1, x2, y2, x, y});
    }
    void close() { out += "Z "; }
};

}  // namespace

bool append_path_data(std::string& out, const scene::Path& path) {
    const std::size_t start = out.size();
    scene::SubpathRules<double> rules;
    PathCommands commands{out, false};
    if (!scene::feed_path(path, rules, commands, [](double v) { return v; }) || rules.drawing_segments() == 0) {
        out.resize(start);
        return false;
    }
    out.pop_back();  // the space after the last command
    return true;
}

void append_color(std::string& out, scene::Color c) {
    out += '#';
    append_hex(out, std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b, 6, HexCase::Lower);
}

}  // namespace detail

namespace {

using detail::append_color;
using detail::append_num;
using detail::append_path_data;
using scene::Affine;
using scene::Group;
using scene::Node;

using scene::dash_usable;
using scene::path_draws;
using scene::stroke_drawn;

void append_opacity(std::string& out, const char* attribute, std::uint8_t alpha) {
    if (alpha == 255) return;
    out += attribute;
    append_num(out, alpha / 255.0);
    out += '"';
}

void append_fill(std::string& out, const std::optional<scene::Color>& fill, scene::FillRule rule) {
    if (fill) {
        out += " fill=\"";
        append_color(out, *fill);
        out += '"';
        append_opacity(out, " fill-opacity=\"", fill->a);
    } else {
        out += " fill=\"none\"";
    }
    if (rule == scene::FillRule::EvenOdd) out += " fill-rule=\"evenodd\"";
}

void append_stroke(std::string& out, const std::optional<scene::Stroke>& stroke, bool with_dash) {
    if (!stroke || !stroke_drawn(*stroke)) {
        out += " stroke=\"none\"";
        return;
    }
    out += " stroke=\"";
    append_color(out, stroke->color);
    out += "\" stroke-width=\"";
    append_num(out, stroke->width);
    out += '"';
    append_opacity(out, " stroke-opacity=\"", stroke->color.a);
    if (stroke->cap == scene::LineCap::Round) out += " stroke-linecap=\"round\"";
    if (stroke->cap == scene::LineCap::Square) out += " stroke-linecap=\"square\"";
    if (stroke->join == scene::LineJoin::Round) out += " stroke-linejoin=\"round\"";
    if (stroke->join == scene::LineJoin::Bevel) out += " stroke-linejoin=\"bevel\"";
    if (with_dash && stroke->dash && dash_usable(*stroke->dash)) {
        out += " stroke-dasharray=\"";
        for (std::size_t i = 0; i < stroke->dash->size(); ++i) {
            if (i) out += ',';
            append_num(out, (*stroke->dash)[i]);
        }
        out += '"';
    }
}

// Markers are written when they have positions and a shape the raster renderer could draw.
bool markers_written(const scene::MarkersNode& m) {
    return !m.positions.empty() && scene::path_finite(m.shape) && path_draws(m.shape);
}

// One font file per document, named in the order fonts are first met. A collection's faces are
// told apart by index, since each is embedded as a file of its own.
struct FontEntry {
    const Bytes* bytes = nullptr;
    std::uint32_t index = 0;
    bool collection = false;
    std::string family;                 // the face's own name, for readers without @font-face
    text::HbSet characters, glyphs;     // what the document draws with it
    bool text = false;                  // some run is written as <text> in it: the file is embedded
};

struct FontList {
    std::vector<FontEntry> entries;

    // Position of the run's font in the list, or -1.
    long find(const scene::FontData& font) const {
        const Bytes* key = font.bytes.get();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].bytes == key && (!entries[i].collection || entries[i].index == font.index)) return long(i);
        return -1;
    }
    // Position of the run's font, added when new; -1 for a run without font data.
    long add(const scene::FontData& font) {
        if (!font.bytes || font.bytes->empty()) return -1;
        const long found = find(font);
        if (found >= 0) return found;
        entries.push_back({font.bytes.get(), font.index, text::is_collection(view(font.bytes)), detail::family_name(font),
                           text::HbSet{hb_set_create()}, text::HbSet{hb_set_create()}});
        return long(entries.size() - 1);
    }
};

void append_glyph_id(std::string& out, std::size_t font, std::uint16_t glyph) {
    out += std::to_string(font);
    out += '-';
    out += std::to_string(glyph);
}

// Glyph outlines in font units as path commands.
struct OutlinePath final : text::OutlineSink {
    detail::PathCommands commands;
    explicit OutlinePath(std::string& out) : commands{out, true} {}
    void move_to(float x, float y) override { commands.move_to(x, y); }
    void line_to(float x, float y) override { commands.line_to(x, y); }
    void quad_to(float x1, float y1, float x, float y) override { commands.quad_to(x1, y1, x, y); }
    void curve_to(float x1, float y1, float x2, float y2, float x, float y) override {
        commands.cubic_to(x1, y1, x2, y2, x, y);
    }
    void close() override { commands.close(); }
};

// Appends the glyph's outline as path data; false, with nothing appended, for a glyph without one
// (such as a space).
bool append_outline(std::string& out, const text::OpenFace& face, std::uint16_t glyph) {
    const std::size_t start = out.size();
    OutlinePath sink{out};
    text::draw_outline(face, glyph, sink);
    if (out.size() == start) return false;
    out.pop_back();  // the space after the last command
    return true;
}

// The glyphs written as paths, by font << 16 | glyph id: whether each has an outline.
using GlyphDefs = std::unordered_map<std::uint64_t, bool>;

// Whether the run has a glyph its face paints in colour: such runs are written as glyphs, since
// a reader's text engine may not draw colour glyphs, and the layers and bitmaps are ours to draw.
bool has_colour_glyphs(const scene::GlyphRun& run) {
    const auto face = text::open_face(run.font);
    if (!face || !(face->colour_layers || face->colour_bitmaps)) return false;
    return std::any_of(run.glyphs.begin(), run.glyphs.end(),
                       [&](const scene::PositionedGlyph& g) { return text::has_colour(*face, g.glyph_id); });
}

// A colour bitmap defined once for the document, at the pixel size of its largest use.
struct BitmapDef {
    std::size_t font = 0;
    std::uint16_t glyph = 0;
    text::GlyphBitmap bitmap;
    std::uint32_t w = 0, h = 0;
};

// First pass: the fonts to embed, the <defs> content (clip paths and marker shapes, numbered in
// writing order) and a size estimate for the body.
struct Prepare {
    FontList& fonts;
    std::vector<scene::FontData>& font_data;  // the FontData of each list entry
    std::string& defs;
    GlyphDefs& glyph_defs;
    bool as_paths = false;  // every run is written as glyphs, not only those with colour glyphs
    double dpi = 0;
    std::unordered_set<const scene::GlyphRun*>& colour_runs;
    std::size_t body_estimate = 0;
    std::uint64_t clips = 0, markers = 0;
    std::vector<BitmapDef> bitmaps;
    std::unordered_map<std::uint64_t, std::size_t> bitmap_of;  // by font << 16 | glyph id

    // The glyph's outline in font units, y up, as "g{font}-{glyph}" (once; nothing for a glyph
    // without an outline, such as a space).
    void define_glyph(std::size_t font, std::uint16_t glyph) {
        const auto [it, added] = glyph_defs.try_emplace(std::uint64_t{font} << 16 | glyph, false);
        if (!added) return;
        const auto face = text::open_face(font_data[font]);
        if (!face) return;
        const std::size_t mark = defs.size();
        defs += "<path id=\"g";
        append_glyph_id(defs, font, glyph);
        defs += "\" d=\"";
        if (!append_outline(defs, *face, glyph)) {
            defs.resize(mark);
            return;
        }
        defs += "\"/>";
        it->second = true;
    }

    // A colour glyph as "g{font}-{glyph}": a group of its layers' outlines, each in its colour (a
    // layer in the text's colour inherits it), or its bitmap, whose definition is written once
    // every use has been seen.
    void define_colour_glyph(std::size_t font, std::uint16_t glyph, float size, const Affine& t) {
        const std::uint64_t key = std::uint64_t{font} << 16 | glyph;
        const auto face = text::open_face(font_data[font]);
        if (!face || face->upem == 0) return;
        if (const auto b = bitmap_of.find(key); b != bitmap_of.end()) {
            fit_bitmap(bitmaps[b->second], double(size) / face->upem, t);
            return;
        }
        const auto [it, added] = glyph_defs.try_emplace(key, false);
        if (!added) return;
        text::GlyphPaint paint = text::glyph_paint(*face, glyph);
        if (paint.bitmap) {
            bitmap_of.emplace(key, bitmaps.size());
            bitmaps.push_back({font, glyph, std::move(*paint.bitmap)});
            fit_bitmap(bitmaps.back(), double(size) / face->upem, t);
            it->second = true;
            return;
        }
        const std::size_t mark = defs.size();
        defs += "<g id=\"g";
        append_glyph_id(defs, font, glyph);
        defs += "\">";
        for (const text::ColourLayer& layer : paint.layers) {
            const std::size_t layer_mark = defs.size();
            defs += "<path d=\"";
            if (!append_outline(defs, *face, layer.glyph)) {
                defs.resize(layer_mark);
                continue;
            }
            defs += '"';
            if (layer.color) {
                defs += " fill=\"";
                append_color(defs, *layer.color);
                defs += "\" fill-opacity=\"";
                append_num(defs, layer.color->a / 255.0);
                defs += '"';
            }
            defs += "/>";
            it->second = true;
        }
        if (!it->second) {
            defs.resize(mark);
            return;
        }
        defs += "</g>";
    }

    // The bitmap's pixel size grown to what a use of it at `k` points per font unit under `t` asks.
    void fit_bitmap(BitmapDef& def, double k, const Affine& t) {
        const auto& b = def.bitmap;
        if (const auto size = image::export_size(b.image, b.width * k, b.height * k, t, dpi)) {
            def.w = std::max(def.w, size->w);
            def.h = std::max(def.h, size->h);
        }
    }

    // The bitmaps' definitions: in font units, y up, so flipped back to rows from the top.
    void define_bitmaps() {
        for (BitmapDef& def : bitmaps) {
            const text::GlyphBitmap& b = def.bitmap;
            scene::ImageData resampled;
            const scene::ImageData* image = &b.image;
            if (def.w && def.h && (def.w != image->width || def.h != image->height)) {
                resampled = image::resampled_to(*image, def.w, def.h);
                image = &resampled;
            }
            if (!image->pixels_usable()) continue;
            auto png = png::encode_png(view(image->pixels), image->width, image->height, dpi / 0.0254);
            if (!png) continue;
            defs += "<image id=\"g";
            append_glyph_id(defs, def.font, def.glyph);
            defs += "\" transform=\"scale(1,-1)\"";
            for (auto [name, v] : {std::pair{" x=\"", b.left}, {"\" y=\"", -b.top}, {"\" width=\"", b.width},
                                   {"\" height=\"", b.height}}) {
                defs += name;
                append_shortest_plain(defs, v);
            }
            defs += "\" preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64,";
            append_base64(defs, png.value());
            defs += "\"/>";
        }
    }

    bool enter(const Node&, const Group& g, const Affine&) {
        if (!scene::affine_finite(g.transform)) return false;
        body_estimate += 120;
        if (g.clip && path_draws(g.clip->path)) {
            const std::size_t mark = defs.size();
            defs += "<clipPath id=\"clip";
            defs += std::to_string(clips);
            defs += "\" clipPathUnits=\"userSpaceOnUse\"><path d=\"";
            if (append_path_data(defs, g.clip->path)) {
                defs += '"';
                if (g.clip->fill_rule == scene::FillRule::EvenOdd) defs += " clip-rule=\"evenodd\"";
                defs += "/></clipPath>";
                ++clips;
            } else {
                defs.resize(mark);
            }
        }
        return true;
    }
    void leave(const Node&, const Group&) {}
    void leaf(const Node& node, const Affine& at) {
        scene::visit_leaf(
            node,
            [&](const scene::PathNode& p) { body_estimate += 120 + p.path.size() * 20; },
            [&](const scene::TextNode& t) {
                for (const auto& run : t.runs) {
                    if (run.glyphs.empty()) continue;
                    const bool colour = has_colour_glyphs(run);
                    const std::size_t before = fonts.entries.size();
                    const long f = fonts.add(run.font);
                    if (fonts.entries.size() != before) font_data.push_back(run.font);
                    body_estimate += 160 + run.text.size() * 2 + run.glyphs.size() * (as_paths || colour ? 60 : 20);
                    if (f < 0) continue;
                    FontEntry& entry = fonts.entries[std::size_t(f)];
                    if (colour) {
                        colour_runs.insert(&run);
                        const auto face = text::open_face(run.font);
                        for (const auto& g : run.glyphs) {
                            if (text::has_colour(*face, g.glyph_id)) define_colour_glyph(std::size_t(f), g.glyph_id, run.size, at);
                            else define_glyph(std::size_t(f), g.glyph_id);
                        }
                        continue;
                    }
                    if (as_paths) {
                        for (const auto& g : run.glyphs) define_glyph(std::size_t(f), g.glyph_id);
                        continue;
                    }
                    entry.text = true;
                    for (std::size_t p = 0; p < run.text.size();) hb_set_add(entry.characters.get(), utf8_next(run.text, p));
                    for (const auto& g : run.glyphs) hb_set_add(entry.glyphs.get(), g.glyph_id);
                }
            },
            [&](const scene::ImageNode&) { body_estimate += 160; },  // the data URI is reserved when written
            [&](const scene::MarkersNode& m) {
                if (!markers_written(m)) return;
                defs += "<path id=\"m";
                defs += std::to_string(markers++);
                defs += "\" d=\"";
                append_path_data(defs, m.shape);
                defs += "\"/>";
                body_estimate += 120 + m.positions.size() * (m.colors ? 70 : 48);
            });
    }
};

// Second pass: the drawing elements, in drawing order.
struct Body {
    std::string& out;
    const FontList& fonts;
    const GlyphDefs& glyph_defs;
    bool as_paths;  // every run is written as glyphs
    const std::unordered_set<const scene::GlyphRun*>& colour_runs;
    double dpi;  // the usable resolution of embedded images
    std::uint64_t clips = 0, markers = 0;
    detail::TextLayout layout;

    bool enter(const Node&, const Group& g, const Affine&) {
        if (!scene::affine_finite(g.transform)) return false;
        out += "<g";
        if (!g.transform.is_identity()) {
            const Affine& m = g.transform;
            out += " transform=\"matrix(";
            for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
                append_num(out, v);
                out += ',';
            }
            out.back() = ')';
            out += '"';
        }
        if (g.opacity < 1.0f) {
            out += " opacity=\"";
            append_num(out, std::max(0.0f, g.opacity));
            out += '"';
        }
        if (g.clip && path_draws(g.clip->path) && scene::path_finite(g.clip->path)) {
            out += " clip-path=\"url(#clip";
            out += std::to_string(clips++);
            out += ")\"";
        }
        out += ">\n";
        return true;
    }

    void leave(const Node&, const Group&) { out += "</g>\n"; }

    void leaf(const Node& node, const Affine& t) {
        scene::visit_leaf(
            node, [&](const scene::PathNode& n) { write_path(n); }, [&](const scene::TextNode& n) { write_text(n); },
            [&](const scene::ImageNode& n) { write_image(n, t); }, [&](const scene::MarkersNode& n) { write_markers(n); });
    }

    void write_path(const scene::PathNode& p) {
        const std::size_t mark = out.size();
        out += "<path d=\"";
        if (!append_path_data(out, p.path)) {
            out.resize(mark);  // no line or curve, or a point that is not finite: nothing to draw
            return;
        }
        out += '"';
        append_fill(out, p.fill, p.fill_rule);
        append_stroke(out, p.stroke, true);
        out += "/>\n";
    }

    void write_text(const scene::TextNode& t) {
        for (const auto& run : t.runs) {
            if (run.glyphs.empty() || !(std::isfinite(run.size) && run.size > 0)) continue;
            if (as_paths || colour_runs.count(&run)) {
                write_glyphs(t, run);
                continue;
            }
            detail::layout_run(run, t.x, t.y, layout);
            if (layout.xs.empty()) continue;  // nothing a document can carry
            const bool placed = std::all_of(layout.xs.begin(), layout.xs.end(), [](double v) { return std::isfinite(v); }) &&
                                std::all_of(layout.ys.begin(), layout.ys.end(), [](double v) { return std::isfinite(v); });
            if (!placed) continue;
            out += "<text x=\"";
            for (std::size_t i = 0; i < layout.xs.size(); ++i) {
                if (i) out += ' ';
                append_num(out, layout.xs[i]);
            }
            out += "\" y=\"";
            for (std::size_t i = 0; i < layout.ys.size(); ++i) {
                if (i) out += ' ';
                append_num(out, layout.ys[i]);
            }
            out += "\" font-family=\"'";
            const long f = fonts.find(run.font);
            if (f >= 0) {
                out += "CorvaxelFont";
                out += std::to_string(f);
                // The face's own name next, for readers that ignore embedded fonts.
                const std::string& family = fonts.entries[std::size_t(f)].family;
                if (!family.empty() && family != "sans-serif") {
                    out += "', '";
                    out += family;
                }
            } else {
                out += "sans-serif";
            }
            out += "', sans-serif\" font-size=\"";
            append_shortest_plain(out, run.size);
            append_text_paint(t);
            out += " xml:space=\"preserve\">";
            out += layout.text;
            out += "</text>\n";
        }
    }

    void append_text_paint(const scene::TextNode& t) {
        out += "\" fill=\"";
        append_color(out, t.color);
        out += '"';
        append_opacity(out, " opacity=\"", t.color.a);
    }

    // The run as uses of its glyph paths in a group scaled from font units, y up, to the run's size
    // at the node's origin; the run's text names the group.
    void write_glyphs(const scene::TextNode& t, const scene::GlyphRun& run) {
        const long f = fonts.find(run.font);
        if (f < 0) return;
        const auto face = text::open_face(run.font);
        if (!face || face->upem == 0) return;
        const double k = double(run.size) / face->upem;
        if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(k)) return;
        const std::size_t mark = out.size();
        out += "<g";
        if (!run.text.empty()) {
            out += " aria-label=\"";
            append_xml_text(out, run.text);
            out += '"';
        }
        out += " transform=\"matrix(";
        for (double v : {k, 0.0, 0.0, -k, t.x, t.y}) {
            append_shortest_plain(out, v);
            out += ',';
        }
        out.back() = ')';
        if (colour_runs.count(&run)) {
            // Colour glyphs keep their own colours: the text's alpha goes to what is filled in the
            // text's colour alone, as a fill opacity that layers with colours of their own replace.
            out += "\" fill=\"";
            append_color(out, t.color);
            out += '"';
            append_opacity(out, " fill-opacity=\"", t.color.a);
        } else {
            append_text_paint(t);
        }
        out += ">\n";
        bool drew = false;
        for (const auto& g : run.glyphs) {
            const auto it = glyph_defs.find(std::uint64_t(f) << 16 | g.glyph_id);
            if (it == glyph_defs.end() || !it->second || !std::isfinite(g.x) || !std::isfinite(g.y)) continue;
            out += "<use xlink:href=\"#g";
            append_glyph_id(out, std::size_t(f), g.glyph_id);
            out += "\" x=\"";
            append_num(out, double(g.x) / k);
            out += "\" y=\"";
            append_num(out, -double(g.y) / k);
            out += "\"/>\n";
            drew = true;
        }
        if (drew) out += "</g>\n";
        else out.resize(mark);
    }

    void write_image(const scene::ImageNode& node, const Affine& t) {
        const double x = std::min(node.x0, node.x1), y = std::min(node.y0, node.y1);
        const double w = std::abs(node.x1 - node.x0), h = std::abs(node.y1 - node.y0);
        if (!std::isfinite(x) || !std::isfinite(y)) return;  // drawn as nothing, like the raster renderer
        scene::ImageData resampled;
        const scene::ImageData* image = image::export_pixels(node.image, w, h, t, dpi, resampled);
        if (!image) return;
        auto png = png::encode_png(view(image->pixels), image->width, image->height, dpi / 0.0254);
        if (!png) return;
        out += "<image";
        for (auto [name, v] : {std::pair{" x=\"", x}, {"\" y=\"", y}, {"\" width=\"", w}, {"\" height=\"", h}}) {
            out += name;
            append_num(out, v);
        }
        out += "\" preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64,";
        append_base64(out, png.value());
        out += "\"/>\n";
    }

    void write_markers(const scene::MarkersNode& m) {
        if (!markers_written(m)) return;
        std::string use = "<use xlink:href=\"#m";
        use += std::to_string(markers++);
        use += "\" x=\"";
        out += "<g";
        append_fill(out, m.fill, m.fill_rule);
        append_stroke(out, m.stroke, false);
        out += ">\n";
        const std::size_t n = m.colors ? std::min(m.positions.size(), m.colors->size()) : m.positions.size();
        for (std::size_t i = 0; i < n; ++i) {
            out += use;
            append_num(out, m.positions[i].x);
            out += "\" y=\"";
            append_num(out, m.positions[i].y);
            out += '"';
            if (m.colors) {
                const scene::Color c = (*m.colors)[i];
                out += " fill=\"";
                append_color(out, c);
                out += '"';
                append_opacity(out, " fill-opacity=\"", c.a);
            }
            out += "/>\n";
        }
        out += "</g>\n";
    }
};

// A page side as written: not a usable length (not finite, negative) becomes 0, an empty page.
double page_side(double v) { return std::isfinite(v) && v > 0 ? v : 0.0; }

// The accessible name and description, and the document's language, when either text is given.
void append_svg_open(std::string& out, double w, double h, const SvgOptions& options) {
    const std::string* title = options.title && !options.title->empty() ? &*options.title : nullptr;
    const std::string* desc = options.alt && !options.alt->empty() ? &*options.alt : nullptr;
    if (!title) std::swap(title, desc);
    if (desc && *desc == *title) desc = nullptr;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"";
    append_shortest_plain(out, w);
    out += "pt\" height=\"";
    append_shortest_plain(out, h);
    out += "pt\" viewBox=\"0 0 ";
    append_shortest_plain(out, w);
    out += ' ';
    append_shortest_plain(out, h);
    out += '"';
    if (title) {
        out += desc ? " role=\"img\" aria-labelledby=\"title desc\"" : " role=\"img\" aria-labelledby=\"title\"";
        out += " xml:lang=\"en\" lang=\"en\"";
    }
    out += ">\n";
    if (!title) return;
    out += "<title id=\"title\">";
    append_xml_text(out, *title);
    out += "</title>\n";
    if (desc) {
        out += "<desc id=\"desc\">";
        append_xml_text(out, *desc);
        out += "</desc>\n";
    }
}

std::string write_document(const scene::Scene& scene, const SvgOptions& options) {
    FontList fonts;
    std::vector<scene::FontData> font_data;
    std::string defs;
    GlyphDefs glyph_defs;
    std::unordered_set<const scene::GlyphRun*> colour_runs;
    Prepare prepare{fonts, font_data, defs, glyph_defs, options.text_as_paths, options.effective_dpi(), colour_runs, 0, 0, 0, {}, {}};
    scene::walk(scene.root, Affine{}, prepare);
    prepare.define_bitmaps();

    // The font files: each face subset to what the document draws (a collection's face comes out
    // as a file of its own, so a browser loads the right face); the whole file if that fails.
    std::vector<Bytes> subsets(options.text_as_paths ? 0 : font_data.size());
    std::size_t style_size = 0;
    bool embeds = false;
    for (std::size_t i = 0; i < subsets.size(); ++i) {
        if (!fonts.entries[i].text) continue;
        embeds = true;
        subsets[i] = detail::subset_face(font_data[i], fonts.entries[i].characters.get(), fonts.entries[i].glyphs.get());
        const std::size_t n = subsets[i].empty() ? font_data[i].bytes->size() : subsets[i].size();
        style_size += base64_length(n) + 128;
    }

    std::string out;
    const std::size_t titles = (options.title ? options.title->size() : 0) + (options.alt ? options.alt->size() : 0);
    out.reserve(512 + 2 * titles + style_size + defs.size() + prepare.body_estimate);
    append_svg_open(out, page_side(scene.width), page_side(scene.height), options);

    if (embeds || !defs.empty()) {
        out += "<defs>";
        if (embeds) {
            out += "<style>\n";
            for (std::size_t i = 0; i < subsets.size(); ++i) {
                if (!fonts.entries[i].text) continue;
                out += "@font-face{font-family:'CorvaxelFont";
                out += std::to_string(i);
                out += "';src:url(data:font/ttf;base64,";
                append_base64(out, subsets[i].empty() ? view(font_data[i].bytes) : std::span<const std::uint8_t>(subsets[i]));
                out += ") format('truetype');}\n";
            }
            out += "</style>";
        }
        out += defs;
        out += "</defs>\n";
    }
    std::string().swap(defs);
    subsets.clear();

    Body body{out, fonts, glyph_defs, options.text_as_paths, colour_runs, options.effective_dpi(), 0, 0, {}};
    scene::walk(scene.root, Affine{}, body);
    out += "</svg>\n";
    return out;
}

}  // namespace

Result<std::string> write_svg(const scene::Scene& scene, const SvgOptions& options) {
    return memory_guarded("SVG document", [&]() -> Result<std::string> { return write_document(scene, options); });
}

}  // namespace corvaxel::svg
