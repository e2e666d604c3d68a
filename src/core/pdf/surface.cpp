// Content streams: graphics state, paths, text, images and form objects.
#include "pdf/surface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/drawable.hpp"
#include "util/format.hpp"
#include "util/numeric.hpp"

namespace corvaxel::pdf::detail {

namespace {

// Values past the single-precision range become infinite and are then refused as not finite.
float narrow(double v) { return narrow_to_float(v); }

void append_matrix(std::string& out, const scene::Affine& m) {
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
        const std::size_t start = out.size();
        append_shortest_plain(out, narrow(v));
        // Past the integer range a number must read as a real: readers overflow on such integers.
        if (std::abs(v) > 2147483647.0 && out.find('.', start) == std::string::npos) out += '.';
        out += ' ';
    }
    out += "cm\n";
}

void append_rgb(std::string& out, const std::uint8_t (&c)[3], const char* op) {
    for (int i = 0; i < 3; ++i) {
        append_real(out, c[i] / 255.0);
        out += ' ';
    }
    out += op;
    out += '\n';
}

std::optional<scene::Affine> inverse(const scene::Affine& m) {
    const double det = m.a * m.d - m.b * m.c;
    if (!(std::isfinite(det) && det != 0)) return std::nullopt;
    scene::Affine r;
    r.a = m.d / det;
    r.b = -m.b / det;
    r.c = -m.c / det;
    r.d = m.a / det;
    r.e = -(r.a * m.e + r.c * m.f);
    r.f = -(r.b * m.e + r.d * m.f);
    if (!scene::affine_finite(r)) return std::nullopt;
    return r;
}

// A bounding box rounded outward at `decimals`, so rounding never cuts off an edge.
void append_box(std::string& out, const Box& b, int decimals) {
    const double unit = std::pow(10.0, decimals);
    const double v[4] = {std::floor(b.x0 * unit) / unit, std::floor(b.y0 * unit) / unit, std::ceil(b.x1 * unit) / unit,
                         std::ceil(b.y1 * unit) / unit};
    out += '[';
    for (int i = 0; i < 4; ++i) {
        if (i) out += ' ';
        append_real(out, v[i], decimals);
    }
    out += ']';
}

const char* paint_operator(bool fill, scene::FillRule rule, bool stroke) {
    const bool even_odd = rule == scene::FillRule::EvenOdd;
    if (fill && stroke) return even_odd ? "B*\n" : "B\n";
    if (fill) return even_odd ? "f*\n" : "f\n";
    return "S\n";
}

}  // namespace

PdfColor to_pdf_color(scene::Color c) { return {c.r, c.g, c.b, std::min(c.a / 255.0f, 1.0f)}; }

PdfStroke to_pdf_stroke(const scene::Stroke& s) {
    PdfStroke out;
    out.color = to_pdf_color(s.color);
    out.width = narrow(s.width);
    // The raster renderer and the SVG writer miter up to 4 widths; the same here, so the three
    // outputs show the same corners.
    out.miter_limit = 4.0f;
    out.cap = s.cap;
    out.join = s.join;
    if (s.dash && scene::dash_usable(*s.dash)) out.dash = *s.dash;
    return out;
}

int decimals_for(const scene::Affine& m) {
    const double scale = std::max({std::abs(m.a), std::abs(m.b), std::abs(m.c), std::abs(m.d)});
    if (!(scale > 1.0)) return 3;
    if (!(scale < 1e6)) return 9;
    return 3 + int(std::ceil(std::log10(scale)));
}

bool append_path(std::string& out, const scene::Path& path, int decimals) {
    const std::size_t start = out.size();
    std::size_t verbs = 0;
    bool pending_move = false;
    float mx = 0, my = 0;      // the pending move
    float cx = 0, cy = 0;      // current point
    float sx = 0, sy = 0;      // start of the current subpath
    bool last_close = true;    // a close at the very start is dropped like one after a close
    auto point = [&](float x, float y) {
        append_real(out, x, decimals);
        out += ' ';
        append_real(out, y, decimals);
        out += ' ';
    };
    auto flush_move = [&] {
        if (!pending_move) return;
        point(mx, my);
        out += "m\n";
        ++verbs;
        cx = sx = mx, cy = sy = my;
        pending_move = false;
    };
    for (const auto& seg : path) {
        float p[6];
        const int n = seg.point_count();
        for (int i = 0; i < n; ++i) {
            p[2 * i] = narrow(seg.pts[i].x);
            p[2 * i + 1] = narrow(seg.pts[i].y);
            if (!std::isfinite(p[2 * i]) || !std::isfinite(p[2 * i + 1])) {
                out.resize(start);
                return false;
            }
        }
        switch (seg.kind) {
            case scene::SegmentKind::MoveTo:
                pending_move = true;
                mx = p[0], my = p[1];
                last_close = false;
                break;
            case scene::SegmentKind::LineTo:
                flush_move();
                point(p[0], p[1]);
                out += "l\n";
                ++verbs;
                cx = p[0], cy = p[1];
                last_close = false;
                break;
            case scene::SegmentKind::QuadTo: {
                flush_move();
                // The cubic with the same curve: control points 2/3 of the way to the quadratic one.
                const float c1x = cx + 2.0f / 3.0f * (p[0] - cx), c1y = cy + 2.0f / 3.0f * (p[1] - cy);
                const float c2x = p[2] + 2.0f / 3.0f * (p[0] - p[2]), c2y = p[3] + 2.0f / 3.0f * (p[1] - p[3]);
                point(c1x, c1y);
                point(c2x, c2y);
                point(p[2], p[3]);
                out += "c\n";
                ++verbs;
                cx = p[2], cy = p[3];
                last_close = false;
                break;
            }
            case scene::SegmentKind::CubicTo:
                flush_move();
                point(p[0], p[1]);
                point(p[2], p[3]);
                point(p[4], p[5]);
                out += "c\n";
                ++verbs;
                cx = p[4], cy = p[5];
                last_close = false;
                break;
            case scene::SegmentKind::Close:
                if (last_close) break;
                flush_move();
                out += "h\n";
                ++verbs;
                cx = sx, cy = sy;
                last_close = true;
                break;
        }
    }
    flush_move();
    if (verbs < 2) {
        out.resize(start);
        return false;
    }
    return true;
}

bool affine_fits(const scene::Affine& m) {
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(narrow(v))) return false;
    return true;
}

std::optional<Box> path_bounds(const scene::Path& path) {
    std::optional<Box> box;
    for (const auto& seg : path)
        for (int i = 0; i < seg.point_count(); ++i) {
            const auto& p = seg.pts[i];
            if (!box) box = Box{p.x, p.y, p.x, p.y};
            box->x0 = std::min(box->x0, p.x), box->y0 = std::min(box->y0, p.y);
            box->x1 = std::max(box->x1, p.x), box->y1 = std::max(box->y1, p.y);
        }
    return box;
}

// ---- Document -----------------------------------------------------------------------------------

Document::Document() : resources_id_(writer_.reserve()) {}

std::string Document::alpha_state(float fill_opacity, float stroke_opacity) {
    auto [it, inserted] = alpha_states_.try_emplace({fill_opacity, stroke_opacity}, std::uint32_t(alpha_states_.size()));
    return "/G" + std::to_string(it->second);
}

std::string Document::add_xobject(std::uint32_t object_id) {
    std::string name = "/X" + std::to_string(xobject_count_++);
    xobjects_ += name;
    xobjects_ += ' ';
    xobjects_ += std::to_string(object_id);
    xobjects_ += " 0 R";
    return name;
}

FontResource* Document::font(const scene::FontData& data) {
    // Keyed by buffer and face: two faces of one collection file are two fonts.
    const std::pair<const Bytes*, std::uint32_t> key{data.bytes.get(), data.index};
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second.get();
    auto face = text::open_face(data);
    if (!face) return nullptr;
    auto font = std::make_unique<FontResource>(std::move(face), writer_.reserve(), std::uint32_t(font_order_.size()));
    FontResource* p = font.get();
    fonts_.emplace(key, std::move(font));
    font_order_.push_back(p);
    return p;
}

Status Document::finish_resources() {
    for (FontResource* f : font_order_) {
        Status st = f->write(writer_);
        if (!st) return st;
    }
    std::string s = "<</ProcSet[/PDF/Text/ImageB/ImageC]";
    if (!font_order_.empty()) {
        s += "/Font<<";
        for (FontResource* f : font_order_) s += "/F" + std::to_string(f->number()) + ' ' + std::to_string(f->object_id()) + " 0 R";
        s += ">>";
    }
    if (!xobjects_.empty()) s += "/XObject<<" + xobjects_ + ">>";
    if (!alpha_states_.empty()) {
        std::vector<std::pair<std::uint32_t, std::pair<float, float>>> states;
        for (const auto& [alphas, n] : alpha_states_) states.push_back({n, alphas});
        std::sort(states.begin(), states.end());
        s += "/ExtGState<<";
        for (const auto& [n, alphas] : states) {
            s += "/G" + std::to_string(n) + "<</ca ";
            append_real(s, alphas.first);
            s += "/CA ";
            append_real(s, alphas.second);
            s += ">>";
        }
        s += ">>";
    }
    s += ">>";
    writer_.write_object(resources_id_, s);
    return {};
}

// ---- Surface ------------------------------------------------------------------------------------

Surface::Surface(Document& doc, double width, double height) : doc_(doc), width_(width), height_(height) {
    streams_.push_back({});
    // The scene's y-down space with the origin at the top left.
    std::string& s = streams_.back().content;
    s += "1 0 0 -1 0 ";
    append_shortest_plain(s, narrow(height));
    s += " cm\n";
}

void Surface::save() {
    pushes_.push_back({PushKind::Save, streams_.back().state, streams_.back().ctm, 1.0f});
    out() += "q\n";
}

void Surface::push_transform(const scene::Affine& m) {
    save();
    append_matrix(out(), m);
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
    streams_.back().ctm = streams_.back().ctm * scene::Affine{1, 0, 0, 1, x, y};
}

void Surface::apply_settings() { apply(out(), streams_.back().state, fill_, stroke_); }

bool Surface::push_clip(const scene::Path& path, scene::FillRule rule) {
    scratch_.clear();
    if (!append_path(scratch_, path, decimals_)) return false;
    save();
    out() += scratch_;
    out() += rule == scene::FillRule::EvenOdd ? "W* n\n" : "W n\n";
    return true;
}

void Surface::push_opacity(float opacity) {
    const Stream& parent = streams_.back();
    pushes_.push_back({PushKind::Group, parent.state, parent.ctm, opacity});
    Stream group;
    group.state = parent.state;
    group.state.ca = group.state.CA = 1;  // a transparency group starts at full alpha
    group.ctm = parent.ctm;
    streams_.push_back(std::move(group));
}

Status Surface::pop() {
    if (pushes_.empty()) return {};
    Push p = std::move(pushes_.back());
    pushes_.pop_back();
    if (p.kind == PushKind::Save) {
        out() += "Q\n";
        streams_.back().state = std::move(p.state);
        streams_.back().ctm = p.ctm;
        decimals_ = decimals_for(p.ctm);
        return {};
    }
    Stream group = std::move(streams_.back());
    streams_.pop_back();
    // The group's box: the page seen from the group's space (nothing shows outside the page).
    Box box;
    if (auto inv = inverse(group.ctm)) {
        bool first = true;
        for (auto [x, y] : {std::pair{0.0, 0.0}, {width_, 0.0}, {0.0, height_}, {width_, height_}}) {
            const scene::Point q = inv->apply({x, y});
            if (first) box = {q.x, q.y, q.x, q.y}, first = false;
            box.x0 = std::min(box.x0, q.x), box.y0 = std::min(box.y0, q.y);
            box.x1 = std::max(box.x1, q.x), box.y1 = std::max(box.y1, q.y);
        }
    }
    const std::uint32_t id = doc_.writer().reserve();
    std::string dict = "/Type/XObject/Subtype/Form/BBox";
    append_box(dict, box, decimals_);
    dict += "/Group<</S/Transparency>>/Resources " + std::to_string(doc_.resources_id()) + " 0 R";
    Status st = doc_.writer().write_stream(id, dict, group.content);
    if (!st) return st;
    const std::string name = doc_.add_xobject(id);
    std::string& o = out();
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
    if (fill) {
        const std::uint8_t c[3] = {fill->color.r, fill->color.g, fill->color.b};
        if (all || !std::equal(c, c + 3, st.fill)) {
            append_rgb(o, c, "rg");
            std::copy(c, c + 3, st.fill);
        }
        ca = fill->color.opacity;
    }
    if (stroke) {
        const std::uint8_t c[3] = {stroke->color.r, stroke->color.g, stroke->color.b};
        if (all || !std::equal(c, c + 3, st.stroke)) {
            append_rgb(o, c, "RG");
            std::copy(c, c + 3, st.stroke);
        }
        CA = stroke->color.opacity;
        if (all || stroke->width != st.width) {
            append_shortest_plain(o, stroke->width);  // exact: a width is written once per change
            o += " w\n";
            st.width = stroke->width;
        }
        if (all || stroke->cap != st.cap) {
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
            o += "] 0 d\n";
            st.dash = stroke->dash;
        }
    }
    if (all || ca != st.ca || CA != st.CA) {
        o += doc_.alpha_state(ca, CA);
        o += " gs\n";
        st.ca = ca, st.CA = CA;
    }
}

bool Surface::draw_path(const scene::Path& path) {
    if (!fill_ && !stroke_) return true;
    // The scene does not change during an export, so a path drawn again (the shape of markers
    // with their own colours) reuses its text.
    if (&path != memo_path_ || decimals_ != memo_decimals_) {
        memo_text_.clear();
        memo_ok_ = append_path(memo_text_, path, decimals_);
        memo_path_ = &path;
        memo_decimals_ = decimals_;
    }
    if (!memo_ok_) return false;
    std::string& o = out();
    apply(o, streams_.back().state, fill_, stroke_);
    o += memo_text_;
    o += paint_operator(fill_.has_value(), fill_ ? fill_->rule : scene::FillRule::NonZero, stroke_.has_value());
    return true;
}

void Surface::draw_xobject_in(const std::string& name, double x, double y, double w, double h) {
    std::string& o = out();
    o += "q ";
    append_matrix(o, {w, 0, 0, -h, x, y + h});
    o.back() = ' ';
    o += name;
    o += " Do Q\n";
}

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

void Surface::draw_glyphs(const FontResource& font, double size, const std::vector<Glyph>& glyphs) {
    if (glyphs.empty()) return;
    std::string& o = out();
    apply(o, streams_.back().state, fill_, std::nullopt);
    static constexpr char hex[] = "0123456789ABCDEF";
    o += "BT\n/F";
    o += std::to_string(font.number());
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
            o += "1 0 0 -1 ";
            append_real(o, g.x, decimals_);
            o += ' ';
            append_real(o, g.y, decimals_);
            o += " Tm[";
            const double unit = std::pow(10.0, decimals_);
            pen = std::round(g.x * unit) / unit;  // where Tm put the pen, as written
            line_y = g.y;
            open = true;
        } else {
            const double adjust = std::round((pen - g.x) * 1000.0 / size * 10.0) / 10.0;
            if (adjust != 0) {
                append_real(o, adjust, 1);
                pen -= adjust * size / 1000.0;
            }
        }
        o += '<';
        for (int shift = 12; shift >= 0; shift -= 4) o += hex[(g.id >> shift) & 15];
        o += '>';
        pen += g.advance * size / 1000.0;
    }
    o += "]TJ\nET\n";
}

void Surface::begin_marked(std::uint32_t mcid) {
    out() += "/Figure<</MCID " + std::to_string(mcid) + ">>BDC\n";
}

void Surface::end_marked() { out() += "EMC\n"; }

Result<std::string> Surface::marker_form(const scene::Path& shape, const std::optional<PdfFill>& fill,
                                         const std::optional<PdfStroke>& stroke) {
    std::string content;
    State st;
    st.known = false;  // a form is drawn wherever it is placed: it sets everything it uses
    apply(content, st, fill, stroke);
    if (!append_path(content, shape, decimals_)) return value_error("empty marker");
    content += paint_operator(fill.has_value(), fill ? fill->rule : scene::FillRule::NonZero, stroke.has_value());
    Box box = path_bounds(shape).value_or(Box{});
    // Room for the stroke: half its width, mitred corners up to the limit, square caps.
    const double pad = (stroke ? std::max(0.5 * stroke->width * std::max(stroke->miter_limit, 1.5f), 0.0) : 0.0) + 1.0;
    box.x0 -= pad, box.y0 -= pad, box.x1 += pad, box.y1 += pad;
    const std::uint32_t id = doc_.writer().reserve();
    std::string dict = "/Type/XObject/Subtype/Form/BBox";
    append_box(dict, box, decimals_);
    dict += "/Resources " + std::to_string(doc_.resources_id()) + " 0 R";
    Status s = doc_.writer().write_stream(id, dict, content);
    if (!s) return s.error();
    return doc_.add_xobject(id);
}

}  // namespace corvaxel::pdf::detail
