#include "raster/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

#include "raster/device.hpp"
#include "raster/glyphs.hpp"
#include "raster/images.hpp"
#include "raster/markers.hpp"
#include "raster/paths.hpp"
#include "raster/render_cache.hpp"
#include "scene/walk.hpp"
#include "util/format.hpp"
#include "util/limits.hpp"
#include "util/pool.hpp"

namespace corvaxel::raster {

using scene::Affine;
using scene::Node;

namespace {

constexpr std::uint32_t kBandRows = 32;

// Masks and layers worth this many whole rasters alive at once send a render into bands.
constexpr double kWholeRasterLayers = 4;

float effective_opacity(float opacity) { return std::isnan(opacity) ? 1.0f : opacity; }

// The geometry of a path, text or clipped group: shared from the cache of a banded render, or
// built here when a single band draws the node.
template <class Build>
const NodeGeometry& geometry_of(const Node& node, const RenderCache& cache, NodeGeometry& built, Build&& build) {
    if (const NodeGeometry* cached = cache.find(&node)) return *cached;
    built = build();
    return built;
}

bool needs_own_target(const scene::Group& group) { return group.clip || effective_opacity(group.opacity) < 1.0f; }

Box leaf_extent(const Node& node, const Affine& t) {
    if (const auto* path = std::get_if<scene::PathNode>(&node.kind)) return path_extent(*path, t);
    if (const auto* text = std::get_if<scene::TextNode>(&node.kind)) return text_extent(*text, t);
    if (const auto* image = std::get_if<scene::ImageNode>(&node.kind)) return image_extent(*image, t);
    if (const auto* markers = std::get_if<scene::MarkersNode>(&node.kind)) return markers_extent(*markers, t);
    return {};
}

// The device rows the content of every clipped or translucent group can reach, bottom up in one
// walk; content outside such groups is not measured at all. Also what the masks and layers of
// nested groups cost at their deepest: each group's own (a byte per pixel of mask, four of layer)
// plus the costliest chain below it.
void measure_groups(const std::vector<Node>& nodes, const Affine& t, RenderCache& cache) {
    struct Measure {
        RenderCache& cache;
        struct Open {
            const Node* node;
            Box box;
            double bytes_per_pixel;  // of its own mask and layer; 0 for groups drawn in place
            double below = 0, below_banded = 0;  // the costliest chains of nested groups inside
        };
        std::vector<Open> open;
        std::size_t recording = 0;  // open groups that record their rows
        double top_chain = 0, top_chain_banded = 0;
        bool enter(const Node& node, const scene::Group& group, const Affine&) {
            const bool record = needs_own_target(group);
            const double bytes = record ? (group.clip ? 1.0 : 0.0) + (effective_opacity(group.opacity) < 1 ? 4.0 : 0.0) : 0;
            open.push_back({&node, {}, bytes});
            recording += record;
            return true;
        }
        void leave(const Node&, const scene::Group&) {
            const Open done = open.back();
            open.pop_back();
            double chain = done.below, chain_banded = done.below_banded;
            if (done.bytes_per_pixel > 0) {
                --recording;
                cache.group_rows[done.node] = {done.box.ymin, done.box.ymax};
                const double rows = done.box.empty() ? 0
                                                     : std::clamp(std::ceil(double(done.box.ymax)) -
                                                                      std::floor(double(done.box.ymin)),
                                                                  0.0, cache.view.y1);
                const double row_bytes = cache.view.x1 * done.bytes_per_pixel;
                chain += rows * row_bytes;
                chain_banded += std::min(rows, double(kBandRows)) * row_bytes;
            }
            double& below = open.empty() ? top_chain : open.back().below;
            double& below_banded = open.empty() ? top_chain_banded : open.back().below_banded;
            below = std::max(below, chain), below_banded = std::max(below_banded, chain_banded);
            if (!open.empty() && !done.box.empty()) {
                open.back().box.add(done.box.xmin, done.box.ymin);
                open.back().box.add(done.box.xmax, done.box.ymax);
            }
        }
        void leaf(const Node& node, const Affine& nt) {
            if (recording == 0) return;
            const Box box = leaf_extent(node, nt);
            if (box.empty()) return;
            open.back().box.add(box.xmin, box.ymin);
            open.back().box.add(box.xmax, box.ymax);
        }
    } measure{cache, {}};
    scene::walk(nodes, t, measure);
    cache.group_bytes = measure.top_chain;
    cache.group_bytes_per_band = measure.top_chain_banded;
}

// Draws the tree into one band. A clipped or translucent group draws into the rows of the band
// its content can reach: a mask of those rows holds its clip, and below full opacity a layer of
// those rows is composited into its parent's target when the group closes.
class BandPainter {
public:
    BandPainter(RasterView band, const RenderCache& cache) : cache_(cache) { frames_.push_back(Frame{band}); }

    bool enter(const Node& node, const scene::Group& group, const Affine& t) {
        const Frame& parent = frames_.back();
        // Frames live in a deque: the masks and layers they own stay put while deeper ones come and go.
        Frame& frame = frames_.emplace_back(Frame{parent.target, parent.mask});
        if (!needs_own_target(group)) return true;
        const float opacity = effective_opacity(group.opacity);
        if (opacity < 1.0f && (!(opacity > 0) || parent.target.width >= kMaxRasterWidth)) return skip();
        // The rows of the parent's target this group can ink: its content's, within its clip's.
        double top = double(parent.target.y0), bottom = top + parent.target.rows;
        if (const auto it = cache_.group_rows.find(&node); it != cache_.group_rows.end())
            top = std::max(top, std::floor(it->second.first)), bottom = std::min(bottom, std::ceil(it->second.second));
        const NodeGeometry* clip = nullptr;
        NodeGeometry built;
        if (group.clip) {
            const NodeGeometry& geometry = geometry_of(node, cache_, built, [&] { return clip_geometry(group, t); });
            // A clip that yields no path clips nothing.
            if (geometry.clip) {
                clip = &geometry;
                if (geometry.fill.empty()) return skip();
                top = std::max(top, std::floor(double(geometry.fill.ymin)));
                bottom = std::min(bottom, std::ceil(double(geometry.fill.ymax)));
            }
        }
        if (!(top < bottom)) return skip();
        const auto first = static_cast<std::uint32_t>(top - double(parent.target.y0));
        frame.rows = target_rows(parent.target, first, static_cast<std::uint32_t>(bottom - top));
        frame.target = frame.rows;
        // A rectangle around every row drawn (a clip to the page, say) leaves everything as it is.
        if (clip && rectangle_covers(clip->fill, 0, top, frame.rows.width, bottom)) clip = nullptr;
        if (clip) {
            frame.clip = make_mask(frame.rows, clip->fill);
            if (parent.mask) intersect_mask(*frame.clip, *parent.mask);
            frame.mask = &*frame.clip;
        }
        if (opacity < 1.0f) {
            Raster& layer = frame.layer.emplace();
            layer.width = frame.rows.width;
            layer.height = frame.rows.rows;
            layer.pixels.assign(std::size_t{layer.width} * layer.height * 4, 0);
            frame.target = layer.view();
            frame.target.y0 = frame.rows.y0;
            frame.opacity = opacity;
        }
        return true;
    }

    void leave(const Node&, const scene::Group&) {
        const Frame& frame = frames_.back();
        if (frame.layer)
            draw_raster(frame.rows, frame.layer->pixels.data(), frame.layer->width, frame.layer->height,
                        frame.target.stride, Transform{}, frame.opacity, nullptr);
        frames_.pop_back();
    }

    void leaf(const Node& node, const Affine& t) {
        const Frame& f = frames_.back();
        NodeGeometry built;
        if (const auto* path = std::get_if<scene::PathNode>(&node.kind)) {
            draw_path(f.target, *path,
                      geometry_of(node, cache_, built, [&] { return path_geometry(*path, t, &cache_.view); }), f.mask);
        } else if (const auto* text = std::get_if<scene::TextNode>(&node.kind)) {
            draw_text(f.target, *text, geometry_of(node, cache_, built, [&] { return text_geometry(*text, t); }),
                      f.mask);
        } else if (const auto* image = std::get_if<scene::ImageNode>(&node.kind)) {
            draw_image(f.target, *image, t, f.mask, &cache_);
        } else if (const auto* markers = std::get_if<scene::MarkersNode>(&node.kind)) {
            render_markers(f.target, *markers, t, f.mask, &cache_);
        }
    }

private:
    bool skip() {
        frames_.pop_back();
        return false;
    }

    struct Frame {
        RasterView target;
        const Mask* mask = nullptr;
        RasterView rows{};  // the parent's rows this group draws into (groups with their own target)
        std::optional<Mask> clip = std::nullopt;
        std::optional<Raster> layer = std::nullopt;
        float opacity = 1.0f;
    };
    const RenderCache& cache_;
    std::deque<Frame> frames_;
};

// Everything a banded render prepares before its bands start, found in one walk.
struct CacheItems {
    std::vector<std::pair<const Node*, Affine>> geometry;  // paths, text and clipped groups
    std::vector<Placed<scene::ImageNode>> images;
    std::vector<Placed<scene::MarkersNode>> markers;

    bool enter(const Node& node, const scene::Group& group, const Affine& t) {
        if (group.clip) geometry.emplace_back(&node, t);
        return true;
    }
    void leave(const Node&, const scene::Group&) {}
    void leaf(const Node& node, const Affine& t) {
        if (const auto* image = std::get_if<scene::ImageNode>(&node.kind))
            images.push_back({&node, image, t});
        else if (const auto* m = std::get_if<scene::MarkersNode>(&node.kind))
            markers.push_back({&node, m, t});
        else
            geometry.emplace_back(&node, t);
    }
};

void build_render_cache(const std::vector<Node>& nodes, const Affine& t, RenderCache& cache) {
    CacheItems items;
    scene::walk(nodes, t, items);
    std::vector<NodeGeometry*> slots;
    slots.reserve(items.geometry.size());
    for (const auto& item : items.geometry) slots.push_back(&cache.geometry[item.first]);
    // Nodes are independent: build their geometry on the pool, each into its own slot.
    parallel_for(items.geometry.size(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const auto& [node, nt] = items.geometry[i];
            if (const auto* path = std::get_if<scene::PathNode>(&node->kind))
                *slots[i] = path_geometry(*path, nt, &cache.view);
            else if (const auto* text = std::get_if<scene::TextNode>(&node->kind))
                *slots[i] = text_geometry(*text, nt);
            else if (const auto* group = std::get_if<scene::Group>(&node->kind))
                *slots[i] = clip_geometry(*group, nt);
        }
    });
    build_image_cache(items.images, cache);
    build_marker_cache(items.markers, cache);
}

}  // namespace

std::uint64_t scene_work(const std::vector<Node>& nodes, const Affine& t) {
    struct Work {
        std::uint64_t total = 0;
        bool enter(const Node&, const scene::Group&, const Affine&) { return true; }
        void leave(const Node&, const scene::Group&) {}
        void leaf(const Node& node, const Affine& nt) {
            std::uint64_t term = 0;
            if (const auto* path = std::get_if<scene::PathNode>(&node.kind))
                term = path_work(*path, nt);
            else if (const auto* text = std::get_if<scene::TextNode>(&node.kind))
                term = text_work(*text, nt);
            else if (const auto* image = std::get_if<scene::ImageNode>(&node.kind))
                term = image_work(*image, nt);
            else if (const auto* markers = std::get_if<scene::MarkersNode>(&node.kind))
                term = markers_work(*markers, nt);
            total = add_saturating(total, term);
        }
    } work;
    scene::walk(nodes, t, work);
    return work.total;
}

Status check_raster_size(std::uint32_t w, std::uint32_t h) {
    const double bytes = double(w) * double(h) * 4.0;
    if (bytes > kAllocationLimit) {
        std::string m = "raster would be " + std::to_string(w) + " x " + std::to_string(h) + " px (";
        append_fixed(m, bytes / 1e9, 1);
        m += " GB, limit ";
        append_fixed(m, kAllocationLimit / 1e9, 1);
        m += " GB); reduce the figure size or the dpi";
        return value_error(std::move(m));
    }
    if (w >= kMaxRasterWidth)
        return value_error("cannot allocate a " + std::to_string(w) + " x " + std::to_string(h) + " px raster");
    return {};
}

RasterSize raster_size(const scene::Scene& scene, double scale) {
    if (!(std::isfinite(scale) && scale > 0)) scale = 1.0;
    return {raster_extent(scene.width * scale), raster_extent(scene.height * scale)};
}

Result<Raster> render_pixmap(const scene::Scene& scene, bool transparent, double scale) {
    if (!(std::isfinite(scale) && scale > 0)) scale = 1.0;
    const RasterSize size = raster_size(scene, scale);
    const std::uint32_t w = size.width, h = size.height;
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
    const RasterSize size = raster_size(scene, scale);
    const std::uint32_t w = size.width, h = size.height;
    if (Status s = check_raster_size(w, h); !s) return s.error();
    std::uint64_t n = std::clamp<std::uint64_t>(bands, 1, h);
    std::uint32_t rows_per_band = static_cast<std::uint32_t>((std::uint64_t{h} + n - 1) / n);

    Raster raster;
    raster.width = w;
    raster.height = h;
    raster.pixels.resize(std::size_t{w} * h * 4);  // every band paints its background first

    const std::uint8_t bg = transparent ? 0 : 255;
    const std::uint8_t background[4] = {bg, bg, bg, bg};
    const Affine device{scale, 0, 0, scale, 0, 0};

    // Bands share every node's geometry, built once up front; a single band builds each node's
    // geometry as it draws it.
    RenderCache cache;
    cache.view = {0, 0, double(w), double(h)};
    measure_groups(scene.root, device, cache);
    // Deeply nested translucent or clipped groups keep a layer or mask per level alive: drawn in
    // one piece they would cost that many whole rasters, so they are drawn in bands of kBandRows
    // rows, and refused when even that cannot fit.
    if (n == 1 && cache.group_bytes > kWholeRasterLayers * double(w) * h * 4) {
        n = (h + kBandRows - 1) / kBandRows;
        rows_per_band = kBandRows;
    }
    const double per_band = std::min(cache.group_bytes, cache.group_bytes_per_band * std::ceil(double(rows_per_band) / kBandRows));
    const double at_once = per_band * double(std::min<std::uint64_t>(n, std::uint64_t(pool_concurrency())));
    if (at_once > kAllocationLimit) {
        std::string m = "nested groups would need ";
        append_fixed(m, at_once / 1e9, 1);
        m += " GB of layers and masks at once (limit ";
        append_fixed(m, kAllocationLimit / 1e9, 1);
        m += " GB); nest fewer clipped or translucent groups";
        return memory_error(std::move(m));
    }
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
        BandPainter painter(band, cache);
        scene::walk(scene.root, device, painter);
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
