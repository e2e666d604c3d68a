// Content streams: graphics state, paths, text, images and form objects.
#include "pdf/surface_p.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "scene/drawable.hpp"
#include "util/format.hpp"
#include "util/numeric.hpp"

namespace corvaxel::pdf::detail {

namespace {

// Values past the single-precision range become infinite and are then refused as not finite.
float narrow(double v) { return narrow_to_float(v); }

// Writes the six coefficients as one "cm" operator, each narrowed to single precision and followed
// by a space. The last value's space stays before "cm", so the text always ends in a newline,
// which draw_xobject_in overwrites.
void append_matrix(std::string& out, const scene::Affine& m) {
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
        // Marks where this number's text begins, so the search for a decimal point looks only at
        // this number and not at the ones before it.
        const std::size_t start = out.size();
        append_shortest_plain(out, narrow(v));
        // Past the integer range a number must read as a real: readers overflow on such integers.
        if (std::abs(v) > 2147483647.0 && out.find('.', start) == std::string::npos) out += '.';
        out += ' ';
    }
    out += "cm\n";
}

// Writes the three 0–255 components as reals from 0 to 1, followed by the operator: 255 gives 1
// and 51 gives 0.2. Callers pass "rg" for the fill and "RG" for the stroke.
void append_rgb(std::string& out, const std::uint8_t (&c)[3], const char* op) {
    for (int i = 0; i < 3; ++i) {
        append_real(out, c[i] / 255.0);
        out += ' ';
    }
    out += op;
    out += '\n';
}

// Inverts the 2×2 linear part by its determinant, then maps the translation back through the
// result. For a scale of 2 with a shift of (10, 0), det is 4, r.a and r.d are 0.5 and r.e is -5.
std::optional<scene::Affine> inverse(const scene::Affine& m) {
    const double det = m.a * m.d - m.b * m.c;
    // The negated test also refuses a NaN determinant, which would pass a plain comparison with
    // zero.
    if (!(std::isfinite(det) && det != 0)) return std::nullopt;
    scene::Affine r;
    r.a = m.d / det;
    r.b = -m.b / det;
    r.c = -m.c / det;
    r.d = m.a / det;
    r.e = -(r.a * m.e + r.c * m.f);
    r.f = -(r.b * m.e + r.d * m.f);
    // A tiny but nonzero determinant can still overflow the division, so the result is checked as
    // well.
    if (!scene::affine_finite(r)) return std::nullopt;
    return r;
}

// The four numbers of a bounding box rounded outward at `decimals`, so rounding never cuts off an
// edge.
std::string box_numbers(const Box& b, int decimals) {
    // With 2 decimals, x0 = 1.234 gives floor(123.4) / 100 = 1.23 and x1 = 1.231 gives ceil(123.1)
    // / 100 = 1.24, so the box only grows.
    const double unit = std::pow(10.0, decimals);
    const double v[4] = {std::floor(b.x0 * unit) / unit, std::floor(b.y0 * unit) / unit, std::ceil(b.x1 * unit) / unit,
                         std::ceil(b.y1 * unit) / unit};
    std::string out;
    for (int i = 0; i < 4; ++i) {
        if (i) out += ' ';
        append_real(out, v[i], decimals);
    }
    return out;
}

// A resource key ("X5") or name ("/X5"): a prefix and a number.
std::string numbered(std::string_view prefix, std::uint32_t n) {
    std::string key(prefix);
    key += std::to_string(n);
    return key;
}

// Appends the path operators and what paints them. One B paints the stroke over the fill as a
// single object, so a translucent stroke knocks the fill out beneath it (as the standard says and
// MuPDF and Ghostscript do); where either is translucent, the fill and the stroke are painted one
// after the other, as the raster renderer composites them.
void append_painted(std::string& out, std::string_view path, const std::optional<PdfFill>& fill,
                    const std::optional<PdfStroke>& stroke, bool translucent) {
    // The even-odd rule only matters when there is a fill; a stroke alone ignores it.
    const bool even_odd = fill && fill->rule == scene::FillRule::EvenOdd;
    out += path;
    // "f" ends the path, so the stroke needs its own copy of the path text after it.
    if (fill && stroke && translucent) {
        out += even_odd ? "f*\n" : "f\n";
        out += path;
        out += "S\n";
    } else if (fill && stroke) {
        out += even_odd ? "B*\n" : "B\n";
    } else if (fill) {
        out += even_odd ? "f*\n" : "f\n";
    } else {
        // Without a fill the path is only stroked.
        out += "S\n";
    }
}


}  // namespace

// Alpha 0–255 becomes opacity 0–1, clamped to at most 1: 128 gives about 0.502.
PdfColor to_pdf_color(scene::Color c) { return {c.r, c.g, c.b, std::min(c.a / 255.0f, 1.0f)}; }

PdfStroke to_pdf_stroke(const scene::Stroke& s) {
    PdfStroke out;
    out.color = to_pdf_color(s.color);
    // Narrowed like every other number; a width beyond single precision becomes infinite.
    out.width = narrow(s.width);
    // The raster renderer and the SVG writer miter up to 4 widths; the same here, so the three
    // outputs show the same corners.
    out.miter_limit = 4.0f;
    out.cap = s.cap;
    out.join = s.join;
    // A dash that dash_usable refuses is dropped, and the stroke keeps PdfStroke's default dash.
    if (s.dash && scene::dash_usable(*s.dash)) out.dash = *s.dash;
    return out;
}

// Picks how many decimals to write for coordinates, so that a value magnified by the transform
// keeps about three decimals on the page. A scale of 1 or less gives 3, and a scale of 50 gives 3
// + ceil(1.7) = 5. A scale of 1e6 or more gives 9. A NaN scale fails the first test and gets 3.
int decimals_for(const scene::Affine& m) {
    const double scale = std::max({std::abs(m.a), std::abs(m.b), std::abs(m.c), std::abs(m.d)});
    if (!(scale > 1.0)) return 3;
    if (!(scale < 1e6)) return 9;
    return 3 + int(std::ceil(std::log10(scale)));
}

namespace {

// Path operators in single precision; quadratic segments become the cubics of the same curve.
struct PathOperators {
    std::string& out;
    int decimals;
    // The current point is kept because quad_to needs the segment's start to place the cubic
    // control points.
    float cx = 0, cy = 0;  // current point
    float sx = 0, sy = 0;  // start of the current subpath

    // Each coordinate is followed by a space, so the operator letter can follow directly.
    void point(float x, float y) {
        append_real(out, x, decimals);
        out += ' ';
        append_real(out, y, decimals);
        out += ' ';
    }
    void move_to(float x, float y) {
        point(x, y);
        out += "m\n";
        cx = sx = x, cy = sy = y;
    }
    void line_to(float x, float y) {
        point(x, y);
        out += "l\n";
        cx = x, cy = y;
    }
    // From (0,0) with control (3,3) to (6,0), the cubic controls come out as (2,2) and (4,2).
    void quad_to(float x1, float y1, float x, float y) {
        // Control points 2/3 of the way from each end to the quadratic one.
        cubic_to(cx + 2.0f / 3.0f * (x1 - cx), cy + 2.0f / 3.0f * (y1 - cy), x + 2.0f / 3.0f * (x1 - x),
                 y + 2.0f / 3.0f * (y1 - y), x, y);
    }
    void cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
        point(x1, y1);
        point(x2, y2);
        point(x, y);
        out += "c\n";
        cx = x, cy = y;
    }
    void close() {
        out += "h\n";
        // "h" leaves the current point at the subpath's start, so the tracked point follows it.
        cx = sx, cy = sy;
    }
};

}  // namespace

// Runs the path through SubpathRules, narrowing each coordinate, and appends the operators
// straight to out. If feeding fails or the path has no drawing segment, out is cut back to its old
// length, so nothing partial remains, and false is returned.
bool append_path(std::string& out, const scene::Path& path, int decimals) {
    const std::size_t start = out.size();
    scene::SubpathRules<float> rules;
    PathOperators ops{out, decimals};
    if (!scene::feed_path(path, rules, ops, narrow) || rules.drawing_segments() == 0) {
        out.resize(start);
        return false;
    }
    return true;
}

// True only when all six coefficients survive narrowing: an overflow turns infinite and a NaN
// stays NaN, and both fail the test.
bool affine_fits(const scene::Affine& m) {
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(narrow(v))) return false;
    return true;
}

// Bounds every stored point, control points included. The box always contains the curves but may
// be larger than them. A path without points gives nullopt.
std::optional<Box> path_bounds(const scene::Path& path) {
    std::optional<Box> box;
    for (const scene::Point& p : path.points()) {
        if (!box) box = Box{p.x, p.y, p.x, p.y};
        box->x0 = std::min(box->x0, p.x), box->y0 = std::min(box->y0, p.y);
        box->x1 = std::max(box->x1, p.x), box->y1 = std::max(box->y1, p.y);
    }
    return box;
}

// ---- Document -----------------------------------------------------------------------------------

Document::Document() : resources_id_(writer_.reserve()) {}

std::string Document::alpha_state(float fill_opacity, float stroke_opacity) {
    // Each new (fill, stroke) opacity pair is numbered by the map's size before insertion, and a
    // repeated pair keeps its first number. (1,1) gives /G0, (0.5,1) gives /G1, and (1,1) again
    // gives /G0.
    auto [it, inserted] = alpha_states_.try_emplace({fill_opacity, stroke_opacity}, std::uint32_t(alpha_states_.size()));
    return numbered("/G", it->second);
}

std::string Document::add_xobject(std::uint32_t object_id) {
    // XObjects are numbered in call order. The key "Xn" goes into the resource dictionary, and the
    // name "/Xn" is returned for use in content.
    const std::uint32_t n = xobject_count_++;
    xobjects_.ref(numbered("X", n), object_id);
    return numbered("/X", n);
}

FontResource* Document::font(const scene::FontData& data) {
    // Keyed by buffer and face: two faces of one collection file are two fonts.
    const std::pair<const Bytes*, std::uint32_t> key{data.bytes.get(), data.index};
    // A face that fails to open is not cached, so a later call tries to open it again.
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second.get();
    auto face = text::open_face(data);
    if (!face) return nullptr;
    // The object id is reserved now and filled in by finish_resources. The number is the font's
    // place in font_order_ and becomes its "F" key.
    auto font = std::make_unique<FontResource>(std::move(face), writer_.reserve(), std::uint32_t(font_order_.size()));
    FontResource* p = font.get();
    fonts_.emplace(key, std::move(font));
    font_order_.push_back(p);
    return p;
}

Document::ColourCode Document::colour_code(const scene::FontData& data, const std::shared_ptr<const text::OpenFace>& face,
                                           std::uint16_t glyph, std::string_view text, double extra, float points,
                                           const scene::Affine& t, double dpi, scene::Color colour) {
    // operator[] creates an empty list for a face not seen before.
    auto& fonts = colour_fonts_[{data.bytes.get(), data.index}];
    // Tries the existing colour fonts of this face in creation order, and the first one whose use
    // accepts the glyph supplies the code.
    for (const auto& f : fonts)
        if (const auto code = f->use(glyph, text, extra, points, t, dpi, colour)) return {f.get(), *code};
    auto& font = fonts.emplace_back(
        std::make_unique<ColourFont>(face, writer_.reserve(), static_cast<std::uint32_t>(colour_order_.size())));
    colour_order_.push_back(font.get());
    // If even the fresh font refuses the glyph, a default-constructed Code is returned.
    return {font.get(), font->use(glyph, text, extra, points, t, dpi, colour).value_or(FontResource::Code{})};
}

Result<std::string> Document::add_image(const scene::ImageData& image) {
    // The pixels are read as 4 bytes per pixel (RGBA), and the count is computed in std::size_t.
    const std::size_t n = std::size_t{image.width} * image.height;
    const std::uint8_t* px = image.pixels->data();
    Bytes rgb(n * 3), alpha(n);
    bool opaque = true;
    for (std::size_t i = 0; i < n; ++i) {
        rgb[3 * i] = px[4 * i];
        rgb[3 * i + 1] = px[4 * i + 1];
        rgb[3 * i + 2] = px[4 * i + 2];
        alpha[i] = px[4 * i + 3];
        // The soft mask is written only if some pixel is not fully opaque.
        opaque &= alpha[i] == 255;
    }
    // The image and its mask share one dictionary and differ only in colour space.
    auto image_dict = [&](std::string_view space) {
        return Dict()
            .name("Type", "XObject")
            .name("Subtype", "Image")
            .integer("Width", image.width)
            .integer("Height", image.height)
            .integer("BitsPerComponent", 8)
            .name("ColorSpace", space);
    };
    auto dict = image_dict("DeviceRGB");
    if (!opaque) {
        // The mask is written first, so its id can go into the image's SMask entry.
        const std::uint32_t mask = writer_.reserve();
        Status st = writer_.write_stream(mask, image_dict("DeviceGray").entries(), alpha);
        if (!st) return st.error();
        dict.ref("SMask", mask);
    }
    // Swapping with an empty buffer releases the alpha memory before the RGB stream is written.
    Bytes().swap(alpha);
    const std::uint32_t id = writer_.reserve();
    Status st = writer_.write_stream(id, dict.entries(), rgb);
    if (!st) return st.error();
    return add_xobject(id);
}

// Must run after all drawing, because it writes the single resource dictionary into the id
// reserved by the constructor. Plain fonts are written first, then colour fonts, then the
// dictionary. Any failure returns at once, and the dictionary is then not written.
Status Document::finish_resources() {
    for (FontResource* f : font_order_) {
        Status st = f->write(writer_);
        if (!st) return st;
    }
    // Their glyph procedures add images and opacity states: before the dictionary that lists them.
    for (ColourFont* f : colour_order_) {
        Status st = f->write(*this);
        if (!st) return st;
    }
    Dict resources;
    resources.array("ProcSet", "/PDF/Text/ImageB/ImageC");
    if (!font_order_.empty() || !colour_order_.empty()) {
        Dict fonts;
        for (FontResource* f : font_order_) fonts.ref(numbered("F", f->number()), f->object_id());
        // resource_name starts with a slash, so substr(1) turns it into a key.
        for (ColourFont* f : colour_order_) fonts.ref(f->resource_name().substr(1), f->object_id());
        resources.dict("Font", fonts);
    }
    if (!xobjects_.entries().empty()) resources.dict("XObject", xobjects_);
    if (!alpha_states_.empty()) {
        std::vector<std::pair<std::uint32_t, std::pair<float, float>>> states;
        for (const auto& [alphas, n] : alpha_states_) states.push_back({n, alphas});
        // Sorting by number lists G0, G1, … in the order they were created.
        std::sort(states.begin(), states.end());
        Dict gs;
        for (const auto& [n, alphas] : states)
            gs.dict(numbered("G", n), Dict().real("ca", alphas.first).real("CA", alphas.second));
        resources.dict("ExtGState", gs);
    }
    // write_form points every form's Resources at this same object.
    writer_.write_object(resources_id_, resources.str());
    return {};
}

// ---- Surface ------------------------------------------------------------------------------------

Surface::Surface(Document& doc, double width, double height) : doc_(doc), width_(width), height_(height) {
    // Stream 0 holds the page content, and each group or form push adds a stream above it.
    streams_.push_back({});
    // The scene's y-down space with the origin at the top left.
    std::string& s = streams_.back().content;
    // The matrix maps a scene point (x, y) to (x, height − y): with a height of 792, scene y 0
    // lands at the page's top.
    s += "1 0 0 -1 0 ";
    append_shortest_plain(s, narrow(height));
    s += " cm\n";
}

void Surface::save() {
    // Records the state and transform that the matching Q restores, so pop can restore the tracked
    // copies too.
    pushes_.push_back({PushKind::Save, streams_.back().state, streams_.back().ctm, 1.0f});
    out() += "q\n";
}

void Surface::push_transform(const scene::Affine& m) {
    save();
    append_matrix(out(), m);
    // The decimals follow the new transform so coordinates keep their precision under its scale;
    // pop recomputes them from the saved transform.
    streams_.back().ctm = streams_.back().ctm * m;
    decimals_ = decimals_for(streams_.back().ctm);
}

void Surface::push_translation(double x, double y) {
    save();
    std::string& o = out();
    o += "1 0 0 1 ";
    append_real(o, narrow(x), decimals_);
    o += ' ';
    append_real(o, narrow(y), decimals_);
    o += " cm\n";
    // A translation leaves the linear part unchanged, so decimals_ keeps its value.
    streams_.back().ctm = streams_.back().ctm * scene::Affine{1, 0, 0, 1, x, y};
}

// Writes only the fill and stroke settings that differ from what the current stream last set.
void Surface::apply_settings() { apply(out(), streams_.back().state, fill_, stroke_); }

bool Surface::push_clip(const scene::Path& path, scene::FillRule rule) {
    scratch_.clear();
    // The path is built in scratch_ first, so a path with nothing to draw makes no save and
    // records no push. A caller that gets false must then not pop.
    if (!append_path(scratch_, path, decimals_)) return false;
    save();
    out() += scratch_;
    // "W n" installs the clip and ends the path without painting it.
    out() += rule == scene::FillRule::EvenOdd ? "W* n\n" : "W n\n";
    return true;
}

// The group's content collects in its own stream. On pop it becomes a transparency-group form
// drawn at the given opacity, so the opacity is applied once to the group as a whole.
void Surface::push_opacity(float opacity) {
    const Stream& parent = streams_.back();
    pushes_.push_back({PushKind::Group, parent.state, parent.ctm, opacity});
    Stream group;
    group.state = parent.state;
    // The group's own drawing starts at full alpha, so the group opacity is not applied twice.
    group.state.ca = group.state.CA = 1;  // a transparency group starts at full alpha
    group.ctm = parent.ctm;
    streams_.push_back(std::move(group));
}

// Works like push_opacity but without opacity or a transparency group; on pop the content becomes
// a form drawn as is.
void Surface::push_form() {
    const Stream& parent = streams_.back();
    pushes_.push_back({PushKind::Form, parent.state, parent.ctm, 1.0f});
    // A form starts in the state it is drawn in: everything known stays known.
    streams_.push_back({std::string(), parent.state, parent.ctm});
}

Status Surface::pop() {
    // A pop with no matching push does nothing and reports success.
    if (pushes_.empty()) return {};
    Push p = std::move(pushes_.back());
    pushes_.pop_back();
    if (p.kind == PushKind::Save) {
        out() += "Q\n";
        streams_.back().state = std::move(p.state);
        streams_.back().ctm = p.ctm;
        // Restoring the state along with the Q keeps later settings from being skipped as already
        // known.
        decimals_ = decimals_for(p.ctm);
        return {};
    }
    Stream group = std::move(streams_.back());
    streams_.pop_back();
    // The group's box: the page seen from the group's space (nothing shows outside the page).
    Box box;
    if (auto inv = inverse(group.ctm)) {
        bool first = true;
        // On a 100×50 page with a group scale of 2, the inverse maps the corners to a box of 0 0
        // 50 25.
        for (auto [x, y] : {std::pair{0.0, 0.0}, {width_, 0.0}, {0.0, height_}, {width_, height_}}) {
            const scene::Point q = inv->apply({x, y});
            if (first) box = {q.x, q.y, q.x, q.y}, first = false;
            box.x0 = std::min(box.x0, q.x), box.y0 = std::min(box.y0, q.y);
            box.x1 = std::max(box.x1, q.x), box.y1 = std::max(box.y1, q.y);
        }
    }
    const bool transparency_group = p.kind == PushKind::Group;
    auto form = write_form(group.content, box, transparency_group);
    if (!form) return form.error();
    const std::string& name = form.value();
    std::string& o = out();
    if (!transparency_group) {
        // Drawing a form saves and restores the state around it: nothing it set leaks out.
        o += name;
        o += " Do\n";
        return {};
    }
    // The q…Q limits the gs to this one Do, so the group's opacity does not change later drawing
    // or the tracked state.
    o += "q ";
    o += doc_.alpha_state(p.opacity, p.opacity);
    o += " gs ";
    o += name;
    o += " Do Q\n";
    return {};
}

void Surface::apply(std::string& o, State& st, const std::optional<PdfFill>& fill, const std::optional<PdfStroke>& stroke) {
    const bool all = !st.known;
    st.known = true;
    float ca = st.ca, CA = st.CA;
    auto colour = [&](const PdfColor& pc, std::uint8_t(&known)[3], const char* op) {
        const std::uint8_t c[3] = {pc.r, pc.g, pc.b};
        if (all || !std::equal(c, c + 3, known)) {
            append_rgb(o, c, op);
            std::copy(c, c + 3, known);
        }
    };
    if (fill) {
        colour(fill->color, st.fill, "rg");
        ca = fill->color.opacity;
    }
    if (stroke) {
        colour(stroke->color, st.stroke, "RG");
        CA = stroke->color.opacity;
        if (all || stroke->width != st.width) {
            append_shortest_plain(o, stroke->width);  // exact: a width is written once per change
            o += " w\n";
            st.width = stroke->width;
        }
        if (all || stroke->cap != st.cap) {
            // The enum's integer value is written as a single digit, so it must stay below 10.
            o += char('0' + int(stroke->cap));
            o += " J\n";
            st.cap = stroke->cap;
        }
        if (all || stroke->join != st.join) {
            o += char('0' + int(stroke->join));
            o += " j\n";
            st.join = stroke->join;
        }
        if (all || stroke->miter_limit != st.miter) {
            append_real(o, stroke->miter_limit);
            o += " M\n";
            st.miter = stroke->miter_limit;
        }
        if (all || stroke->dash != st.dash) {
            o += '[';
            for (std::size_t i = 0; i < stroke->dash.size(); ++i) {
                if (i) o += ' ';
                append_shortest_plain(o, stroke->dash[i]);
            }
            // The dash phase is always 0, and an empty dash writes "[] 0 d", a solid line.
            o += "] 0 d\n";
            st.dash = stroke->dash;
        }
    }
    // The opacity goes last, as one gs naming the fill and stroke pair.
    if (all || ca != st.ca || CA != st.CA) {
        o += doc_.alpha_state(ca, CA);
        o += " gs\n";
        st.ca = ca, st.CA = CA;
    }
}

bool Surface::draw_path(const scene::Path& path, bool kept) {
    // With neither fill nor stroke, nothing is written and the call still succeeds.
    if (!fill_ && !stroke_) return true;
    // The scene does not change during an export, so a path drawn again reuses its text.
    if (!kept || &path != memo_path_ || decimals_ != memo_decimals_) {
        memo_text_.clear();
        memo_ok_ = append_path(memo_text_, path, decimals_);
        // A path passed with kept false is cached under a null address, so the next kept call
        // always rebuilds its text.
        memo_path_ = kept ? &path : nullptr;
        memo_decimals_ = decimals_;
    }
    if (!memo_ok_) return false;
    std::string& o = out();
    apply(o, streams_.back().state, fill_, stroke_);
    // A translucent fill or stroke makes the two paint separately instead of with one B.
    append_painted(o, memo_text_, fill_, stroke_, is_translucent(fill_, stroke_));
    return true;
}

// Maps the image's unit square onto the rectangle, with a negative height to undo the y-down flip.
// With x 10, y 20, w 100 and h 50, the matrix is 100 0 0 -50 10 70: unit y 0 lands at scene y 70
// and y 1 at y 20.
void Surface::draw_xobject_in(const std::string& name, double x, double y, double w, double h) {
    std::string& o = out();
    o += "q ";
    append_matrix(o, {w, 0, 0, -h, x, y + h});
    // Replaces the newline after "cm" so the whole placement stays on one line.
    o.back() = ' ';
    o += name;
    o += " Do Q\n";
}

// Places a form by a translation inside q…Q, so the shift does not outlast the Do.
void Surface::draw_form_at(const std::string& name, double x, double y) {
    std::string& o = out();
    o += "q 1 0 0 1 ";
    append_real(o, narrow(x), decimals_);
    o += ' ';
    append_real(o, narrow(y), decimals_);
    o += " cm ";
    o += name;
    o += " Do Q\n";
}

// Opens marked content carrying ActualText; draw_glyphs closes it with EMC.
void Surface::begin_actual_text(std::string_view actual_text) {
    std::string& o = out();
    o += "/Span";
    o += Dict().text("ActualText", actual_text).str();
    o += "BDC\n";
}

void Surface::draw_glyphs(std::string_view font, int code_bytes, double size, const std::vector<Glyph>& glyphs,
                          const std::optional<std::string_view>& actual_text) {
    // An empty run writes nothing, not even the marked-content span.
    if (glyphs.empty()) return;
    std::string& o = out();
    // Text is painted with the fill only, so only the fill settings are applied.
    apply(o, streams_.back().state, fill_, std::nullopt);
    if (actual_text) begin_actual_text(*actual_text);
    o += "BT\n";
    o += font;
    o += ' ';
    append_real(o, size);
    o += " Tf\n";
    // Glyphs on one baseline share a TJ array whose numbers move each glyph from where the font's
    // advance leaves it to where shaping put it; a glyph off the baseline starts a new array.
    bool open = false;
    double pen = 0, line_y = 0;
    for (const Glyph& g : glyphs) {
        if (!open || g.y != line_y) {
            if (open) o += "]TJ\n";
            // The text matrix's -1 turns glyphs upright in the y-down space.
            o += "1 0 0 -1 ";
            append_real(o, g.x, decimals_);
            o += ' ';
            append_real(o, g.y, decimals_);
            o += " Tm[";
            const double unit = std::pow(10.0, decimals_);
            // The pen is tracked at the same rounding as the written position, so later
            // adjustments also correct that rounding.
            pen = std::round(g.x * unit) / unit;  // where Tm put the pen, as written
            line_y = g.y;
            open = true;
        } else {
            // TJ numbers are thousandths of the font size, and a positive one moves left. At size
            // 10, with the pen at 5.00 and a glyph at 5.12, the adjustment is (5 − 5.12) × 1000 /
            // 10 = −12, and the pen moves by 0.12 to 5.12. Values are rounded to tenths.
            const double adjust = std::round((pen - g.x) * 1000.0 / size * 10.0) / 10.0;
            if (adjust != 0) {
                append_real(o, adjust, 1);
                pen -= adjust * size / 1000.0;
            }
        }
        o += '<';
        // Each code takes code_bytes bytes, written as two hex digits per byte.
        append_hex(o, g.id, 2 * code_bytes);
        o += '>';
        // The advance is taken in thousandths of the font size.
        pen += g.advance * size / 1000.0;
    }
    o += "]TJ\nET\n";
    if (actual_text) o += "EMC\n";
}

// Opens a Figure tag with the given MCID; end_marked must close it.
void Surface::begin_marked(std::uint32_t mcid) {
    out() += "/Figure<</MCID " + std::to_string(mcid) + ">>BDC\n";
}

void Surface::end_marked() { out() += "EMC\n"; }

// True if the fill or the stroke is present with an opacity below 1.
bool is_translucent(const std::optional<PdfFill>& fill, const std::optional<PdfStroke>& stroke) {
    return (fill && fill->color.opacity < 1) || (stroke && stroke->color.opacity < 1);
}

// Builds a self-contained form for one shape. With sets_state, it starts from an unknown state and
// writes every setting it uses; otherwise it inherits the settings of wherever it is drawn. A
// shape with nothing to draw is an error.
Result<std::string> Surface::marker_form(const scene::Path& shape, const std::optional<PdfFill>& fill,
                                         const std::optional<PdfStroke>& stroke, bool sets_state,
                                         bool translucent) {
    std::string content;
    if (sets_state) {
        State st;
        st.known = false;  // a form is drawn wherever it is placed: it sets everything it uses
        apply(content, st, fill, stroke);
    }
    std::string path;
    if (!append_path(path, shape, decimals_)) return value_error("empty marker");
    append_painted(content, path, fill, stroke, translucent);
    Box box = path_bounds(shape).value_or(Box{});
    // Room for the stroke: half its width, mitred corners up to the limit, square caps.
    const double pad = (stroke ? std::max(0.5 * stroke->width * std::max(stroke->miter_limit, 1.5f), 0.0) : 0.0) + 1.0;
    // A stroke of width 2 with a miter limit of 4 gives a pad of 0.5 × 2 × 4 + 1 = 5 on each side.
    box.x0 -= pad, box.y0 -= pad, box.x1 += pad, box.y1 += pad;
    return write_form(content, box, false);
}

// Reserves an object and writes the content with its BBox rounded outward at the current decimals.
// A Group entry is added only for transparency groups. Returns the form's "/Xn" name.
Result<std::string> Surface::write_form(const std::string& content, const Box& box, bool transparency_group) {
    const std::uint32_t id = doc_.writer().reserve();
    Dict dict;
    dict.name("Type", "XObject").name("Subtype", "Form").array("BBox", box_numbers(box, decimals_));
    if (transparency_group) dict.dict("Group", Dict().name("S", "Transparency"));
    dict.ref("Resources", doc_.resources_id());
    Status st = doc_.writer().write_stream(id, dict.entries(), content);
    if (!st) return st.error();
    return doc_.add_xobject(id);
}

}  // namespace corvaxel::pdf::detail
