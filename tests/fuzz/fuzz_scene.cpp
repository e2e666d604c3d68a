// Scenes built from the fuzzer's bytes, with extreme transforms, clips, opacities, strokes, dashes,
// markers, images of every buffer length and text, exported to every format.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/resample.hpp"
#include "input.hpp"
#include "raster/renderer.hpp"
#include "scene/builder.hpp"
#include "scene/fast_paths.hpp"
#include "scene/markers.hpp"
#include "scene/walk.hpp"
#include "svg/svg.hpp"
#include "text/text.hpp"
#include "util/resolution.hpp"
#include "util/utf8.hpp"

using namespace corvaxel;

namespace {

// Reads four bytes in order, since a braced initializer list is evaluated left to right, so the
// first byte goes to the first member of the colour.
scene::Color rgba(fuzz::Input& in) { return {in.byte(), in.byte(), in.byte(), in.byte()}; }

// Builds a stroke in which the colour is set only when a flag byte allows it. The dash has between
// zero and five entries, so an empty dash is possible. Cap and join each take one of three enum
// values, 0 to 2.
scene::StrokeSpec stroke(fuzz::Input& in) {
    scene::StrokeSpec s;
    if (in.flag()) s.stroke_color = rgba(in);
    s.stroke_width = in.number();
    if (in.flag()) {
        std::vector<float> dash;
        for (double v : in.numbers(5)) dash.push_back(static_cast<float>(v));
        s.dash = dash;
    }
    s.cap = static_cast<scene::LineCap>(in.below(3));
    s.join = static_cast<scene::LineJoin>(in.below(3));
    return s;
}

scene::AxisMap axis(fuzz::Input& in) {
    // Reads four values in order: a scale kind (0 to 3), its number, and then two further numbers.
    return {{static_cast<ScaleKind>(in.below(4)), in.number()}, in.number(), in.number()};
}

// The most pixels any image of the scene is resampled to when a vector document embeds it.
struct LargestEmbedded {
    double dpi;
    // Starts at zero, so a scene with no images never blocks the SVG export below.
    double pixels = 0;
    bool enter(const scene::Node&, const scene::Group&, const scene::Affine&) { return true; }
    void leave(const scene::Node&, const scene::Group&) {}
    // Only image leaves are counted. Their extents x1 - x0 and y1 - y0 may be negative, NaN or
    // infinite. An empty result from export_size adds nothing, and converting to double before
    // multiplying keeps w * h from overflowing an integer.
    void leaf(const scene::Node& node, const scene::Affine& t) {
        const auto* image = std::get_if<scene::ImageNode>(&node.kind);
        if (!image) return;
        if (const auto size = image::export_size(image->image, image->x1 - image->x0, image->y1 - image->y0, t, dpi))
            pixels = std::max(pixels, double(size->w) * size->h);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    scene::Scene s;
    // The width is 0 to 63, optionally plus a fuzzer number, so it can be NaN, infinite or huge.
    // The height always stays between 0 and 63.
    s.width = in.below(64) + (in.flag() ? in.number() : 0);
    s.height = in.below(64);
    // Counts the groups still open, so that case 1 never ends more groups than were begun.
    int depth = 0;
    // Runs at most 24 operations and stops early once the bytes run out.
    for (int op = 0; op < 24 && !in.empty(); ++op) {
        // The selector picks 0 to 8, and cases 5 and 6 share one body, so markers come up about
        // twice as often as any other operation.
        switch (in.below(9)) {
            case 0: {
                const scene::Affine m{in.number(), in.number(), in.number(), in.number(), in.number(), in.number()};
                std::optional<std::array<double, 4>> clip;
                std::optional<std::array<double, 3>> circle;
                if (in.flag()) clip = std::array{in.number(), in.number(), in.number(), in.number()};
                if (in.flag()) circle = std::array{in.number(), in.number(), in.number()};
                // The opacity is narrowed to float, so a NaN stays NaN and values beyond the float
                // range become infinite.
                scene::begin_group(s, m, clip, static_cast<float>(in.number()), circle);
                ++depth;
                break;
            }
            case 1:
                if (depth > 0) scene::end_group(s), --depth;
                break;
            case 2: {
                // Makes between 0 and 11 points, so empty and single-point paths also occur.
                std::vector<scene::Point> points(in.below(12));
                for (auto& p : points) p = {in.number(), in.number()};
                std::optional<scene::Color> fill;
                if (in.flag()) fill = rgba(in);
                scene::add_path(s, points, stroke(in), fill, in.flag(), static_cast<scene::FillRule>(in.below(2)));
                break;
            }
            case 3: {
                const auto xs = in.numbers(16), ys = in.numbers(16);
                const auto x = axis(in), y = axis(in);
                scene::add_line_xform(s, xs, ys, x, y, stroke(in), in.flag(), in.number());
                break;
            }
            case 4: {
                const auto seq = in.numbers(8), lo = in.numbers(8), hi = in.numbers(8);
                const auto x = axis(in), y = axis(in);
                scene::add_band_xform(s, seq, lo, hi, x, y, rgba(in), in.flag());
                break;
            }
            case 5:
            case 6: {
                const auto xs = in.numbers(80), ys = in.numbers(80);  // past 64 copies markers are stamped
                const auto x = axis(in), y = axis(in);
                scene::MarkerStyle style{static_cast<scene::MarkerShape>(in.below(7)), in.number(), std::nullopt,
                                         in.number()};
                if (in.flag()) style.edge_color = rgba(in);
                if (in.flag()) {
                    scene::add_markers_xform(s, xs, ys, x, y, style, rgba(in));
                } else {
                    // The colour count (0 to 79) is drawn independently of the number of points,
                    // so the two lengths often differ.
                    std::vector<scene::Color> colors(in.below(80));
                    for (auto& c : colors) c = rgba(in);
                    scene::add_markers_xform_colored(s, xs, ys, x, y, style, std::move(colors));
                }
                break;
            }
            case 7: {
                const auto pixels = in.bytes(80);
                // The sides are 0 to 5 each and are drawn apart from the buffer length of 0 to 80
                // bytes, so the buffer rarely fits the dimensions.
                const std::uint32_t w = in.below(6), h = in.below(6);
                scene::add_image(s, Bytes(pixels.begin(), pixels.end()), w, h,
                                 {in.number(), in.number(), in.number(), in.number()}, in.flag(), in.flag());
                break;
            }
            case 8: {
                std::string text;
                for (std::uint32_t n = in.below(8); n > 0; --n) {
                    const char32_t cps[] = {U'a', U'\t', U'\u00e9', U'\u2212', U'\u4e2d', U'\U0001F600', U'\u0301', U'f'};
                    char32_t cp = cps[in.below(8)];
                    // When the byte is zero, the code point is replaced by one below 0xD800, which
                    // never yields a surrogate.
                    if (in.byte() == 0) cp = in.below(0xD800);
                    utf8_append(text, cp);
                }
                (void)text::add_text(s, in.number(), in.number(), text, static_cast<float>(in.number()), rgba(in),
                                     in.flag() ? text::FontKind::Body : text::FontKind::BodyItalic);
                break;
            }
        }
    }
    // The dpi is either any fuzzer number or a plain value from 36 to 115.
    const double dpi = in.flag() ? in.number() : 36 + in.below(80);
    // Rasters between a megapixel and the size limit are valid and merely slow to fill: left
    // out, so the fuzzer's time goes to the code paths. Past the limit the size error is quick.
    const double scale = usable_or(dpi, 72.0) / 72;
    // A NaN side counts as 1, because std::max(1.0, NaN) returns 1.0. For example, at width 63,
    // height 63 and dpi 72 the scale is 1 and the raster is 3969 pixels, so the PNG is written.
    const double pixels = std::max(1.0, std::abs(s.width * scale)) * std::max(1.0, std::abs(s.height * scale));
    // Infinite sizes fail the test for being below 2e9, so they are still written and exercise the
    // size error.
    if (!(pixels > 1e6 && pixels < 2e9)) (void)raster::write_png(s, {dpi, in.flag()});
    // Likewise an image resampled past a megapixel for the SVG (up to the writer's cap of 16).
    LargestEmbedded largest{dpi};
    // Walks from the root with the identity transform, so each image's size reflects the full
    // chain of group transforms above it.
    scene::walk(s.root, scene::Affine{}, largest);
    if (largest.pixels <= 1e6) {
        svg::SvgOptions options;
        options.dpi = dpi;
        (void)svg::write_svg(s, options);
    }
    return 0;
}
