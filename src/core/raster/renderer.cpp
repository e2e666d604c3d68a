#include "raster/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "raster/glyphs.hpp"
#include "raster/images.hpp"
#include "raster/markers.hpp"
#include "util/format.hpp"
#include "util/numeric.hpp"
#include "util/pool.hpp"

namespace corvaxel::raster {

using scene::Affine;
using scene::Node;

namespace {

constexpr double kRasterByteLimit = 4'000'000'000.0;
constexpr std::uint32_t kMaxRasterWidth = 536'870'912;  // 4 × width must fit a signed 32-bit stride
constexpr std::uint32_t kBandRows = 32;

std::uint64_t saturate(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

struct Box {
    double xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY;
    void add(double x, double y) {
        xmin = std::min(xmin, x), xmax = std::max(xmax, x);
        ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }
    bool empty() const { return !(xmin <= xmax); }
    // The box's four corners mapped by t.
    Box mapped(const Affine& t) const {
        Box out;
        if (empty()) return out;
        for (double x : {xmin, xmax})
            for (double y : {ymin, ymax}) {
                const auto p = t.apply({x, y});
                out.add(p.x, p.y);
            }
        return out;
    }
    double width() const { return empty() ? 0 : xmax - xmin; }
    double height() const { return empty() ? 0 : ymax - ymin; }
};

Box path_box(const scene::Path& path) {
    Box box;
    for (const auto& seg : path)
        for (int i = 0; i < seg.point_count(); ++i) box.add(seg.pts[i].x, seg.pts[i].y);
    return box;
}

Paint paint_of(scene::Color c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

float effective_opacity(float opacity) { return std::isnan(opacity) ? 1.0f : opacity; }

// Builds the geometry of one node (not of a group's children).
NodeGeometry node_geometry(const Node& node, const Affine& t, FontCache& fonts, const Viewport* view) {
    NodeGeometry out;
    const Transform rt = to_raster_transform(t);
    if (const auto* p = std::get_if<scene::PathNode>(&node.kind)) {
        if (!p->fill && !p->stroke) return out;
        const auto path = to_raster_path(p->path);
        if (!path) return out;
        if (p->fill)
            out.fill = fill_geometry(*path, p->fill_rule == scene::FillRule::EvenOdd ? FillRule::EvenOdd : FillRule::NonZero, rt);
        if (p->stroke) out.stroke = stroke_geometry(*path, to_raster_stroke(*p->stroke), rt, view);
    } else if (const auto* text = std::get_if<scene::TextNode>(&node.kind)) {
        for (const auto& run : text->runs) {
            for (const auto& g : run.glyphs) {
                const float ox = static_cast<float>(text->x) + g.x;
                const float oy = static_cast<float>(text->y) + g.y;
                const auto outline = fonts.outline(run.font, g.glyph_id, run.size, ox, oy);
                if (outline) out.glyphs.push_back(fill_geometry(*outline, FillRule::NonZero, rt));
            }
        }
    } else if (const auto* group = std::get_if<scene::Group>(&node.kind)) {
        if (group->clip) {
            const auto path = to_raster_path(group->clip->path);
            out.clip = path.has_value();
            if (path)
                out.fill = fill_geometry(
                    *path, group->clip->fill_rule == scene::FillRule::EvenOdd ? FillRule::EvenOdd : FillRule::NonZero,
                    to_raster_transform(t * group->transform));
        }
    }
    return out;
}

struct CacheItem {
    const Node* node;
    Affine t;
    NodeGeometry* slot;
};

void collect_items(const std::vector<Node>& nodes, const Affine& t, RenderCache& cache, std::vector<CacheItem>& items) {
    for (const Node& node : nodes) {
        const bool drawable = std::holds_alternative<scene::PathNode>(node.kind) ||
                              std::holds_alternative<scene::TextNode>(node.kind) ||
                              std::holds_alternative<scene::Group>(node.kind);
        if (drawable) items.push_back({&node, t, &cache.geometry[&node]});
        if (const auto* group = std::get_if<scene::Group>(&node.kind))
            collect_items(group->children, t * group->transform, cache, items);
    }
}

// Draws the node with its geometry (from the cache, or built here for a single-band render).
void draw_node(RasterView band, const Node& node, const Affine& t, const Mask* mask, const RenderCache* cache,
               FontCache& fonts) {
    if (const auto* group = std::get_if<scene::Group>(&node.kind)) {
        const Affine child = t * group->transform;
        std::optional<Mask> clip_mask;
        if (group->clip) {
            NodeGeometry built;
            const NodeGeometry* geom = cache ? cache->find(&node) : nullptr;
            if (!geom) {
                built = node_geometry(node, t, fonts, cache ? &cache->view : nullptr);
                geom = &built;
            }
            // A clip that yields no path clips nothing.
            if (geom->clip) {
                clip_mask = make_mask(band, geom->fill);
                if (mask) intersect_mask(*clip_mask, *mask);
            }
        }
        const Mask* child_mask = clip_mask ? &*clip_mask : mask;
        const float opacity = effective_opacity(group->opacity);
        if (opacity < 1.0f) {
            if (!(opacity > 0)) return;
            if (band.width >= kMaxRasterWidth) return;
            Raster layer;
            layer.width = band.width;
            layer.height = band.rows;
            layer.pixels.assign(std::size_t{band.width} * band.rows * 4, 0);
            RasterView lv = layer.view();
            lv.y0 = band.y0;
            for (const Node& c : group->children) draw_node(lv, c, child, child_mask, cache, fonts);
            draw_raster(band, layer.pixels.data(), layer.width, layer.height, lv.stride, Transform{}, opacity, nullptr);
        } else {
            for (const Node& c : group->children) draw_node(band, c, child, child_mask, cache, fonts);
        }
        return;
    }
    if (const auto* image = std::get_if<scene::ImageNode>(&node.kind)) {
        draw_image(band, *image, t, mask, cache);
        return;
    }
    if (const auto* markers = std::get_if<scene::MarkersNode>(&node.kind)) {
        render_markers(band, *markers, t, mask, cache);
        return;
    }
    NodeGeometry built;
    const NodeGeometry* geom = cache ? cache->find(&node) : nullptr;
    if (!geom) {
        built = node_geometry(node, t, fonts, cache ? &cache->view : nullptr);
        geom = &built;
    }
    if (const auto* p = std::get_if<scene::PathNode>(&node.kind)) {
        if (p->fill) draw_geometry(band, geom->fill, paint_of(*p->fill), mask);
        if (p->stroke) draw_geometry(band, geom->stroke, paint_of(p->stroke->color), mask);
    } else if (const auto* text = std::get_if<scene::TextNode>(&node.kind)) {
        const Paint paint = paint_of(text->color);
        for (const Geometry& g : geom->glyphs) draw_geometry(band, g, paint, mask);
    }
}

}  // namespace

namespace {

// A single open or closed polyline (MoveTo, LineTo…, optional Close), the shape of every data
// line, converted on the pool; nothing when the path has another shape or a non-finite point.
std::optional<std::optional<Path>> polyline_path(const scene::Path& segments) {
    const std::size_t n = segments.size();
    if (n < 2 || segments[0].kind != scene::SegmentKind::MoveTo) return std::nullopt;
    const bool closed = segments[n - 1].kind == scene::SegmentKind::Close;
    const std::size_t points = closed ? n - 1 : n;
    if (points < 2) return std::nullopt;
    Path path;
    path.verbs.assign(n, PathVerb::Line);
    path.verbs[0] = PathVerb::Move;
    if (closed) path.verbs[n - 1] = PathVerb::Close;
    path.coords.resize(points * 2);
    constexpr std::size_t kChunk = 1 << 16;
    const std::size_t chunks = (points + kChunk - 1) / kChunk;
    struct Part {
        float xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY;
        bool lines = true, finite = true;
    };
    std::vector<Part> parts(chunks);
    parallel_for(chunks, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t c = b; c < e; ++c) {
            Part& part = parts[c];
            for (std::size_t i = c * kChunk; i < std::min(points, (c + 1) * kChunk); ++i) {
                const auto& seg = segments[i];
                part.lines &= i == 0 || seg.kind == scene::SegmentKind::LineTo;
                const float x = narrow_to_float(seg.pts[0].x), y = narrow_to_float(seg.pts[0].y);
                part.finite &= std::abs(x) <= std::numeric_limits<float>::max() &&
                               std::abs(y) <= std::numeric_limits<float>::max();
                path.coords[i * 2] = x, path.coords[i * 2 + 1] = y;
                part.xmin = x < part.xmin ? x : part.xmin, part.xmax = x > part.xmax ? x : part.xmax;
                part.ymin = y < part.ymin ? y : part.ymin, part.ymax = y > part.ymax ? y : part.ymax;
            }
        }
    });
    Part all;
    for (const Part& part : parts) {
        if (!part.lines) return std::nullopt;  // another shape: the general builder decides
        all.finite &= part.finite;
        all.xmin = std::min(all.xmin, part.xmin), all.xmax = std::max(all.xmax, part.xmax);
        all.ymin = std::min(all.ymin, part.ymin), all.ymax = std::max(all.ymax, part.ymax);
    }
    if (!all.finite) return std::optional<Path>{};
    path.xmin = all.xmin, path.ymin = all.ymin, path.xmax = all.xmax, path.ymax = all.ymax;
    return std::optional<Path>{std::move(path)};
}

}  // namespace

std::optional<Path> to_raster_path(const scene::Path& segments) {
    if (segments.size() >= (std::size_t{1} << 17))
        if (auto fast = polyline_path(segments)) return std::move(*fast);
    PathBuilder b;
    b.reserve(segments.size());
    auto f = [](double v) { return narrow_to_float(v); };
    for (const auto& s : segments) {
        const auto& p = s.pts;
        switch (s.kind) {
            case scene::SegmentKind::MoveTo: b.move_to(f(p[0].x), f(p[0].y)); break;
            case scene::SegmentKind::LineTo: b.line_to(f(p[0].x), f(p[0].y)); break;
            case scene::SegmentKind::QuadTo: b.quad_to(f(p[0].x), f(p[0].y), f(p[1].x), f(p[1].y)); break;
            case scene::SegmentKind::CubicTo:
                b.cubic_to(f(p[0].x), f(p[0].y), f(p[1].x), f(p[1].y), f(p[2].x), f(p[2].y));
                break;
            case scene::SegmentKind::Close: b.close(); break;
        }
    }
    return b.finish();
}

StrokeStyle to_raster_stroke(const scene::Stroke& stroke) {
    StrokeStyle s;
    s.width = narrow_to_float(stroke.width);
    s.cap = stroke.cap == scene::LineCap::Round ? Cap::Round : stroke.cap == scene::LineCap::Square ? Cap::Square : Cap::Butt;
    s.join = stroke.join == scene::LineJoin::Round ? Join::Round : stroke.join == scene::LineJoin::Bevel ? Join::Bevel : Join::Miter;
    s.miter_limit = 4.0f;
    if (stroke.dash && stroke.dash->size() >= 2 && stroke.dash->size() % 2 == 0) {
        double sum = 0;
        bool negative = false;
        for (float v : *stroke.dash) {
            sum += v;
            negative |= v < 0 || std::isnan(v);
        }
        if (!negative && std::isfinite(sum) && sum > 0) s.dash = *stroke.dash;
    }
    return s;
}

Transform to_raster_transform(const Affine& m) {
    return {narrow_to_float(m.a), narrow_to_float(m.b), narrow_to_float(m.c),
            narrow_to_float(m.d), narrow_to_float(m.e), narrow_to_float(m.f)};
}

std::uint64_t scene_work(const std::vector<Node>& nodes, const Affine& t) {
    std::uint64_t total = 0;
    for (const Node& node : nodes) {
        std::uint64_t term = 0;
        if (const auto* p = std::get_if<scene::PathNode>(&node.kind)) {
            const Box box = path_box(p->path).mapped(t);
            term = saturate(double(p->path.size()) * std::max(1.0, box.height()));
        } else if (const auto* text = std::get_if<scene::TextNode>(&node.kind)) {
            for (const auto& run : text->runs)
                term = add_saturating(term, saturate(double(run.glyphs.size()) * std::max(1.0, run.size * std::abs(t.d))));
        } else if (const auto* image = std::get_if<scene::ImageNode>(&node.kind)) {
            Box box;
            box.add(image->x0, image->y0);
            box.add(image->x1, image->y1);
            const Box dev = box.mapped(t);
            term = saturate(std::max(0.0, dev.width() * dev.height())) / 32;
        } else if (const auto* markers = std::get_if<scene::MarkersNode>(&node.kind)) {
            const Box dev = path_box(markers->shape).mapped(t);
            term = saturate(double(markers->positions.size()) * (std::max(1.0, dev.width()) * std::max(1.0, dev.height())));
        } else if (const auto* group = std::get_if<scene::Group>(&node.kind)) {
            term = scene_work(group->children, t * group->transform);
        }
        total = add_saturating(total, term);
    }
    return total;
}

void build_render_cache(const std::vector<Node>& nodes, const Affine& t, RenderCache& cache) {
    std::vector<CacheItem> items;
    collect_items(nodes, t, cache, items);
    FontCache& fonts = *cache.fonts;
    // Nodes are independent: build their geometry on the pool, each into its own slot.
    parallel_for(items.size(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) *items[i].slot = node_geometry(*items[i].node, items[i].t, fonts, &cache.view);
    });
    build_image_cache(nodes, t, cache);
    build_marker_cache(nodes, t, cache);
}

void render_node(RasterView band, const Node& node, const Affine& t, const Mask* mask, const RenderCache* cache) {
    if (cache && cache->fonts) {
        draw_node(band, node, t, mask, cache, *cache->fonts);
    } else {
        FontCache fonts;
        draw_node(band, node, t, mask, cache, fonts);
    }
}

RenderCache::RenderCache() : fonts(std::make_shared<FontCache>()) {}

std::uint32_t raster_extent(double points, double scale) {
    const double v = std::round(points * scale);
    if (!(v >= 1)) return 1;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

Status check_raster_size(std::uint32_t w, std::uint32_t h) {
    const double bytes = double(w) * double(h) * 4.0;
    if (bytes > kRasterByteLimit) {
        std::string m = "raster would be " + std::to_string(w) + " x " + std::to_string(h) + " px (";
        append_fixed(m, bytes / 1e9, 1);
        m += " GB, limit ";
        append_fixed(m, kRasterByteLimit / 1e9, 1);
        m += " GB); reduce the figure size or the dpi";
        return value_error(std::move(m));
    }
    if (w >= kMaxRasterWidth)
        return value_error("cannot allocate a " + std::to_string(w) + " x " + std::to_string(h) + " px raster");
    return {};
}

Result<Raster> render_pixmap(const scene::Scene& scene, bool transparent, double scale) {
    if (!(std::isfinite(scale) && scale > 0)) scale = 1.0;
    const std::uint32_t w = raster_extent(scene.width, scale);
    const std::uint32_t h = raster_extent(scene.height, scale);
    if (Status s = check_raster_size(w, h); !s) return s.error();
    const std::uint64_t pixels = std::uint64_t{w} * h;
    const std::uint64_t bands = (std::uint64_t{h} + kBandRows - 1) / kBandRows;
    const bool single = pixels < 250'000 || bands <= 1 ||
                        scene_work(scene.root, scene::Affine{scale, 0, 0, scale, 0, 0}) < 400'000;
    return render_pixmap_banded(scene, transparent, scale, single ? 1 : bands);
}

Result<Raster> render_pixmap_banded(const scene::Scene& scene, bool transparent, double scale, std::uint64_t bands,
                                    RenderStats* stats) {
    if (!(std::isfinite(scale) && scale > 0)) scale = 1.0;
    const std::uint32_t w = raster_extent(scene.width, scale);
    const std::uint32_t h = raster_extent(scene.height, scale);
    if (Status s = check_raster_size(w, h); !s) return s.error();
    const std::uint64_t n = std::clamp<std::uint64_t>(bands, 1, h);
    const std::uint32_t rows_per_band = static_cast<std::uint32_t>((std::uint64_t{h} + n - 1) / n);

    Raster raster;
    raster.width = w;
    raster.height = h;
    raster.pixels.resize(std::size_t{w} * h * 4);  // every band paints its background first

    const std::uint8_t bg = transparent ? 0 : 255;
    const std::uint8_t background[4] = {bg, bg, bg, bg};
    const Affine device{scale, 0, 0, scale, 0, 0};

    // Bands share every node's geometry, built once up front; a single band builds each node's
    // geometry as it draws it and shares only the opened fonts.
    RenderCache cache;
    cache.view = {0, 0, double(w), double(h)};
    if (n > 1) {
        cache.band_rows = rows_per_band;
        cache.bands = static_cast<std::uint32_t>(n);
        build_render_cache(scene.root, device, cache);
    }

    auto draw_band = [&](std::size_t i) {
        const std::uint64_t y0 = std::uint64_t{rows_per_band} * i;
        if (y0 >= h) return;
        RasterView band;
        band.width = w;
        band.rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows_per_band, h - y0));
        band.stride = std::size_t{w} * 4;
        band.data = raster.pixels.data() + y0 * band.stride;
        band.y0 = static_cast<std::int64_t>(y0);
        fill_all(band, background);
        for (const Node& node : scene.root) render_node(band, node, device, nullptr, &cache);
    };
    parallel_for(n, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) draw_band(i);
    });
    if (stats) *stats = {cache.stamp_sets_built, cache.images_built, cache.positions_walked.load()};
    return raster;
}

void unpremultiply(Raster& raster) {
    std::uint8_t* p = raster.pixels.data();
    const std::size_t n = raster.pixels.size() / 4;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const std::uint8_t a = p[3];
        if (a == 255) continue;
        if (a == 0) {
            p[0] = p[1] = p[2] = 0;
            continue;
        }
        const double k = a / 255.0;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(p[c] / k + 0.5, 0.0, 255.0));
    }
}

}  // namespace corvaxel::raster
