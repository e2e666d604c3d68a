#include "raster/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

#include "raster/device_p.hpp"
#include "raster/glyphs_p.hpp"
#include "raster/images_p.hpp"
#include "raster/markers_p.hpp"
#include "raster/paths_p.hpp"
#include "raster/render_cache_p.hpp"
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

bool needs_own_target(const scene::Group& group) { return group.clip || effective_opacity(group.opacity) < 1.0f; }

Box leaf_extent(const Node& node, const Affine& t) {
    Box box;
    scene::visit_leaf(
        node, [&](const scene::PathNode& n) { box = path_extent(n, t); },
        [&](const scene::TextNode& n) { box = text_extent(n, t); },
        [&](const scene::ImageNode& n) { box = image_extent(n, t); },
        [&](const scene::MarkersNode& n) { box = markers_extent(n, t); });
    return box;
}

// The pixels [floor(x0), ceil(x1)) × [floor(y0), ceil(y1)) of a device box that lie within `limit`.
PixelBox pixels_of(double x0, double y0, double x1, double y1, const PixelBox& limit) {
    const double left = std::max(double(limit.x0), std::floor(x0)), right = std::min(double(limit.x1), std::ceil(x1));
    const double top = std::max(double(limit.y0), std::floor(y0)), bottom = std::min(double(limit.y1), std::ceil(y1));
    if (!(left < right && top < bottom)) return {};
    return {static_cast<std::int64_t>(left), static_cast<std::int64_t>(top), static_cast<std::int64_t>(right),
            static_cast<std::int64_t>(bottom)};
}

bool covers(const ClipRect& rect, const PixelBox& box) {
    return rect.covers(double(box.x0), double(box.y0), double(box.x1), double(box.y1));
}

// Every clipped or translucent group's plan (what its content can ink, bottom up, and its clip),
// in one walk; content outside such groups is not measured at all. Also what the masks and layers
// of nested groups cost at their deepest, allocated as the painter allocates them: each group's
// own (a byte per pixel of mask, four of layer) plus the costliest chain below it.
GroupMemory measure_groups(const std::vector<Node>& nodes, const Affine& t, RenderCache& cache) {
    struct Measure {
        RenderCache& cache;
        PixelBox raster;
        struct Open {
            std::size_t plan = SIZE_MAX;  // none for groups drawn in place
            Box box;
            PixelBox within;            // the raster's pixels the clips around it and its own leave
            ClipRect outer_rect, rect;  // the rectangle clips since the last other clip, likewise
            bool translucent = false;
            std::size_t children = 0, translucent_children = 0;
            double below = 0, below_banded = 0;  // the costliest chains of nested groups inside
        };
        std::vector<Open> open;
        std::size_t recording = 0;  // open groups that record their content
        double top_chain = 0, top_chain_banded = 0;
        // The rectangle clip measured last, for its path and transform: nested groups often
        // repeat one clip, and the same input gives the same rectangle.
        const scene::ClipPath* last_clip = nullptr;
        Affine last_transform;
        ClipRect last_rect;

        void measure_clip(const Node& node, const scene::Group& group, const Affine& gt, GroupPlan& plan, Open& o) {
            const Affine ct = gt * group.transform;
            if (last_clip && ct == last_transform && group.clip->fill_rule == last_clip->fill_rule &&
                group.clip->path == last_clip->path) {
                plan.clip = GroupPlan::Clip::Rect;
                plan.rect = last_rect;
            } else {
                NodeGeometry clip = clip_geometry(group, gt);
                // A clip that yields no path clips nothing.
                if (!clip.clip) return;
                if (const auto rect = rectangle_of(clip.fill)) {
                    plan.clip = GroupPlan::Clip::Rect;
                    plan.rect = *rect;
                    last_clip = &*group.clip, last_transform = ct, last_rect = *rect;
                } else {
                    plan.clip = GroupPlan::Clip::Shape;
                    const Geometry& g = clip.fill;
                    plan.rect = g.empty() ? ClipRect{0, 0, 0, 0} : ClipRect{g.xmin, g.ymin, g.xmax, g.ymax};
                    cache.geometry[&node] = std::move(clip);
                }
            }
            o.rect = plan.clip == GroupPlan::Clip::Rect ? o.rect.intersect(plan.rect) : ClipRect{};
            const ClipRect& r = plan.rect;
            o.within = pixels_of(r.x0, r.y0, r.x1, r.y1, o.within);
        }

        bool enter(const Node& node, const scene::Group& group, const Affine& gt) {
            Open o;
            o.within = open.empty() ? raster : open.back().within;
            o.rect = open.empty() ? ClipRect{} : open.back().rect;
            o.outer_rect = o.rect;
            o.translucent = effective_opacity(group.opacity) < 1.0f;
            if (!open.empty()) ++open.back().children, open.back().translucent_children += o.translucent;
            if (needs_own_target(group)) {
                o.plan = cache.groups.size();
                GroupPlan& plan = cache.groups.emplace_back();
                if (group.clip) measure_clip(node, group, gt, plan, o);
                ++recording;
            }
            open.push_back(o);
            return true;
        }
        void leave(const Node&, const scene::Group&) {
            const Open& done = open.back();
            double chain = done.below, chain_banded = done.below_banded;
            if (done.plan != SIZE_MAX) {
                --recording;
                GroupPlan& plan = cache.groups[done.plan];
                plan.end = cache.groups.size();
                const Box& b = done.box;
                const PixelBox region = plan.pixels = pixels_of(b.xmin, b.ymin, b.xmax, b.ymax, done.within);
                if (!region.empty() && !done.rect.empty()) {
                    // A mask for any clip but a rectangle that leaves the clipping as it was or
                    // covers the region; a layer unless all the group holds is one translucent
                    // group, whose layer it takes over.
                    const bool mask = plan.clip == GroupPlan::Clip::Shape ||
                                      (done.rect != done.outer_rect && !covers(done.rect, region));
                    const bool layer = done.translucent && !(done.children == 1 && done.translucent_children == 1);
                    const double bytes = (mask ? 1.0 : 0.0) + (layer ? 4.0 : 0.0);
                    const double rows = double(region.y1 - region.y0), row_bytes = double(region.x1 - region.x0) * bytes;
                    chain += rows * row_bytes;
                    chain_banded += std::min(rows, double(kBandRows)) * row_bytes;
                }
            }
            const Box box = done.box;
            open.pop_back();
            double& below = open.empty() ? top_chain : open.back().below;
            double& below_banded = open.empty() ? top_chain_banded : open.back().below_banded;
            below = std::max(below, chain), below_banded = std::max(below_banded, chain_banded);
            if (!open.empty() && !box.empty()) {
                open.back().box.add(box.xmin, box.ymin);
                open.back().box.add(box.xmax, box.ymax);
            }
        }
        void leaf(const Node& node, const Affine& nt) {
            if (open.empty()) return;
            ++open.back().children;
            if (recording == 0) return;
            const Box box = leaf_extent(node, nt);
            if (box.empty()) return;
            open.back().box.add(box.xmin, box.ymin);
            open.back().box.add(box.xmax, box.ymax);
        }
    } measure{cache, {0, 0, std::int64_t(cache.view.x1), std::int64_t(cache.view.y1)}, {}, 0, 0, 0, nullptr, {}, {}};
    scene::walk(nodes, t, measure);
    return {measure.top_chain, measure.top_chain_banded};
}

// Draws the tree into one band. A clipped or translucent group draws into the pixels of the band
// its content can reach. Rectangle clips intersect into one rectangle, which needs a mask only
// where it cuts into those pixels; other clips make a mask of them. Below full opacity a group
// draws into a layer of its pixels, made when something is first drawn into it and composited
// into its parent's target when the group closes. A layer whose group has drawn nothing else
// yet takes its child's layer over instead, with the child's opacity still to apply: nested
// translucent groups cost one layer and a 256-entry map each.
class BandPainter {
public:
    BandPainter(RasterView band, const RenderCache& cache, RenderCounters& counters)
        : cache_(cache), counters_(counters), device_width_(band.width) {
        band.device_width = band.width;
        Target& page = targets_.emplace_back();
        page.region = band.box();
        page.target = band;
        page.made = true;
        frames_.emplace_back().region = band.box();
    }

    bool enter(const Node& node, const scene::Group& group, const Affine&) {
        frames_.push_back(frames_.back());
        frames_.back().owns_clip = false;
        if (!needs_own_target(group)) return true;
        // Measured first, in the order of this walk.
        const GroupPlan& plan = cache_.groups[next_plan_++];
        Frame& frame = frames_.back();
        const Frame& parent = frames_[frames_.size() - 2];
        const float opacity = effective_opacity(group.opacity);
        if (opacity < 1.0f && opacity_alpha(std::max(opacity, 0.0f)) == 0) return skip(plan);
        frame.region = parent.region.intersect(plan.pixels);
        if (plan.clip == GroupPlan::Clip::Rect) frame.rect = frame.rect.intersect(plan.rect);
        if (frame.region.empty() || frame.rect.empty()) return skip(plan);
        // The group's pixels, to make its mask over.
        const RasterView over{nullptr, static_cast<std::uint32_t>(frame.region.x1 - frame.region.x0),
                              static_cast<std::uint32_t>(frame.region.y1 - frame.region.y0), 0, frame.region.y0,
                              frame.region.x0, device_width_};
        if (plan.clip == GroupPlan::Clip::Shape) {
            Mask& mask = clips_.emplace_back(make_mask(over, cache_.find(&node)->fill));
            if (parent.mask) intersect_mask(mask, *parent.mask);
            frame.base = frame.mask = &mask;
            frame.rect = ClipRect{};
            frame.owns_clip = true;
        } else if (covers(frame.rect, frame.region)) {
            frame.mask = frame.base;
        } else if (frame.rect != parent.rect) {
            // The intersection's own coverage: a rectangle inside another draws its own edges,
            // not their product.
            Mask& mask = clips_.emplace_back(make_mask(over, rectangle_geometry(frame.rect)));
            if (frame.base) intersect_mask(mask, *frame.base);
            frame.mask = &mask;
            frame.owns_clip = true;
        }  // else the parent's clips, and its mask holds them over these pixels too
        if (opacity < 1.0f) {
            frame.owner = targets_.size();
            Target& layer = targets_.emplace_back();
            layer.region = frame.region;
            layer.opacity = opacity;
        }
        return true;
    }
    void leave(const Node&, const scene::Group&) {
        const Frame done = frames_.back();
        frames_.pop_back();
        if (done.owns_clip) clips_.pop_back();
        if (done.owner == frames_.back().owner) return;
        // A translucent group: its opacity on top of what its layer still has to apply.
        Target layer = std::move(targets_.back());
        targets_.pop_back();
        if (!layer.made) return;  // nothing drawn
        std::vector<std::uint8_t> scale = opacity_scale(layer.opacity);
        if (!layer.scale.empty()) {
            for (std::uint8_t& v : layer.scale) v = scale[v];
            scale = std::move(layer.scale);
        }
        Target& into = targets_.back();
        if (targets_.size() > 1 && !into.made) {
            into.pixels = std::move(layer.pixels);
            into.target = layer.target;
            into.scale = std::move(scale);
            into.made = true;
        } else {
            composite_layer(target_of(into), layer.target, scale);
        }
    }

    void leaf(const Node& node, const Affine& t) {
        const Frame& f = frames_.back();
        const RasterView target = window(target_of(targets_[f.owner]), f.region);
        scene::visit_leaf(
            node, [&](const scene::PathNode& n) { draw_path(target, n, t, f.mask, cache_); },
            [&](const scene::TextNode& n) { draw_text(target, n, t, f.mask, cache_); },
            [&](const scene::ImageNode& n) { draw_image(target, n, t, f.mask, cache_); },
            [&](const scene::MarkersNode& n) { draw_markers(target, n, t, f.mask, cache_, counters_); });
    }

private:
    bool skip(const GroupPlan& plan) {
        frames_.pop_back();
        next_plan_ = plan.end;
        return false;
    }

    // What an open group draws with.
    struct Frame {
        PixelBox region;             // the device pixels its content can ink
        const Mask* base = nullptr;  // the clips around it but the rectangle `rect`
        const Mask* mask = nullptr;  // all of them, over at least `region` (null: nothing clips)
        ClipRect rect;               // where the rectangle clips since `base` intersect
        std::size_t owner = 0;       // the target it draws into: the band's (0) or a layer's
        bool owns_clip = false;      // `mask` is the last of clips_
    };
    // The band, or the layer of an open translucent group.
    struct Target {
        PixelBox region;
        float opacity = 1.0f;
        bool made = false;             // pixels exist (the band's, or a layer something was drawn into)
        Bytes pixels;                  // a layer's
        RasterView target{};           // its pixels: the region's, or a layer's taken over from a child
        std::vector<std::uint8_t> scale;  // still to apply to its components (empty: none)
    };

    // The target's pixels, made now if nothing was drawn into it yet, and with what a layer taken
    // over from a child still had to apply done.
    RasterView target_of(Target& o) {
        if (o.made && o.scale.empty() && o.target.box() == o.region) return o.target;
        if (&o == &targets_.front()) return o.target;
        const auto w = static_cast<std::uint32_t>(o.region.x1 - o.region.x0);
        const auto h = static_cast<std::uint32_t>(o.region.y1 - o.region.y0);
        Bytes fresh;
        fresh.assign(std::size_t{w} * h * 4, 0);
        const RasterView view{fresh.data(), w, h, std::size_t{w} * 4, o.region.y0, o.region.x0, device_width_};
        // On a transparent layer, compositing leaves exactly the mapped pixels.
        if (o.made) composite_layer(view, o.target, o.scale);
        o.pixels = std::move(fresh);
        o.target = view;
        o.scale.clear();
        o.made = true;
        return o.target;
    }

    const RenderCache& cache_;
    RenderCounters& counters_;
    std::uint32_t device_width_;
    std::size_t next_plan_ = 0;
    std::vector<Frame> frames_;
    std::vector<Target> targets_;
    std::deque<Mask> clips_;  // the masks of open groups; they stay put while deeper ones come and go
};

// Everything a banded render prepares before its bands start, found in one walk.
struct CacheItems {
    std::vector<Placed<scene::PathNode>> paths;
    std::vector<Placed<scene::TextNode>> texts;
    std::vector<Placed<scene::ImageNode>> images;
    std::vector<Placed<scene::MarkersNode>> markers;

    bool enter(const Node&, const scene::Group&, const Affine&) { return true; }
    void leave(const Node&, const scene::Group&) {}
    void leaf(const Node& node, const Affine& t) {
        scene::visit_leaf(
            node, [&](const scene::PathNode& n) { paths.push_back({&node, &n, t}); },
            [&](const scene::TextNode& n) { texts.push_back({&node, &n, t}); },
            [&](const scene::ImageNode& n) { images.push_back({&node, &n, t}); },
            [&](const scene::MarkersNode& n) { markers.push_back({&node, &n, t}); });
    }
};

// Builds each placed node's geometry on the pool, each into its own slot of the cache.
template <class Kind, class Build>
void build_geometry(const std::vector<Placed<Kind>>& placed, RenderCache& cache, Build&& build) {
    std::vector<NodeGeometry*> slots;
    slots.reserve(placed.size());
    for (const auto& item : placed) slots.push_back(&cache.geometry[item.kind]);
    parallel_for(placed.size(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) *slots[i] = build(*placed[i].kind, placed[i].t);
    });
}

void build_render_cache(const std::vector<Node>& nodes, const Affine& t, RenderCache& cache,
                        RenderCounters& counters) {
    CacheItems items;
    scene::walk(nodes, t, items);
    // Nodes are independent: their geometry is built in parallel.
    build_geometry(items.paths, cache, [&](const scene::PathNode& n, const Affine& nt) {
        return path_geometry(n, nt, &cache.view);
    });
    build_geometry(items.texts, cache, [](const scene::TextNode& n, const Affine& nt) { return text_geometry(n, nt); });
    build_image_cache(items.images, cache, counters);
    build_marker_cache(items.markers, cache, counters);
}

}  // namespace

std::uint64_t scene_work(const std::vector<Node>& nodes, const Affine& t) {
    struct Work {
        std::uint64_t total = 0;
        bool enter(const Node&, const scene::Group&, const Affine&) { return true; }
        void leave(const Node&, const scene::Group&) {}
        void leaf(const Node& node, const Affine& nt) {
            std::uint64_t term = 0;
            scene::visit_leaf(
                node, [&](const scene::PathNode& n) { term = path_work(n, nt); },
                [&](const scene::TextNode& n) { term = text_work(n, nt); },
                [&](const scene::ImageNode& n) { term = image_work(n, nt); },
                [&](const scene::MarkersNode& n) { term = markers_work(n, nt); });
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
    scale = usable_or(scale, 1.0);
    return {raster_extent(scene.width * scale), raster_extent(scene.height * scale)};
}

Result<Raster> render_pixmap(const scene::Scene& scene, bool transparent, double scale) {
    scale = usable_or(scale, 1.0);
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
    scale = usable_or(scale, 1.0);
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
    RenderCounters counters;
    cache.view = {0, 0, double(w), double(h)};
    const GroupMemory groups = measure_groups(scene.root, device, cache);
    // Deeply nested translucent or clipped groups keep a layer or mask per level alive: drawn in
    // one piece they would cost that many whole rasters, so they are drawn in bands of kBandRows
    // rows, and refused when even that cannot fit.
    if (n == 1 && groups.whole > kWholeRasterLayers * double(w) * h * 4) {
        n = (h + kBandRows - 1) / kBandRows;
        rows_per_band = kBandRows;
    }
    const double per_band = std::min(groups.whole, groups.per_band * std::ceil(double(rows_per_band) / kBandRows));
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
        build_render_cache(scene.root, device, cache, counters);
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
        BandPainter painter(band, cache, counters);
        scene::walk(scene.root, device, painter);
    };
    parallel_for(n, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) draw_band(i);
    });
    if (stats) *stats = {counters.stamp_sets_built, counters.images_built, counters.positions_walked.load()};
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
