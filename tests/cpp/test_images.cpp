/*
 * Tests how image nodes turn into device pixels. image_target_size picks the pixel size an image
 * is resampled to, from its page extent under the transform and within two caps. image_pixmap
 * premultiplies and resamples the source RGBA bytes, or yields nothing for unusable input. The
 * banded renderer builds one image for two nodes that use the same pixels at the same device size,
 * and draws enlarged images as blocks.
 */
#include <doctest/doctest.h>

#include <cmath>

#include "raster/images_p.hpp"
#include "raster/renderer.hpp"
#include "scene/builder.hpp"

using namespace corvaxel;
using namespace corvaxel::raster;

namespace {

// Builds an image node of opaque white RGBA pixels placed over the given page rectangle;
// std::size_t{iw} widens before the multiply, so iw * ih * 4 is not computed in 32 bits.
scene::ImageNode node(std::uint32_t iw, std::uint32_t ih, double x0, double y0, double x1, double y1) {
    scene::ImageNode n;
    n.image.width = iw;
    n.image.height = ih;
    n.image.pixels = share_bytes(Bytes(std::size_t{iw} * ih * 4, 255));
    n.x0 = x0, n.y0 = y0, n.x1 = x1, n.y1 = y1;
    return n;
}

}  // namespace

TEST_CASE("image target sizes: device extents, the 8x magnification cap, the 16 Mpx cap") {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    const scene::Affine id{};
    // 10 source px over 1000 device px is 100x, past the 8x cap, so the source size is kept and
    // the pixels are drawn as blocks.
    CHECK(image_target_size(node(10, 10, 0, 0, 1000, 1000), id) == Size{10, 10});  // 100x: drawn as blocks
    CHECK(image_target_size(node(10, 10, 0, 0, 70, 70), id) == Size{70, 70});      // 7x: resampled
    // Each axis is judged alone: the width is 100x and keeps 10 px, while the height is 7x and is
    // resampled to 70.
    CHECK(image_target_size(node(10, 10, 0, 0, 1000, 70), id) == Size{10, 70});
    // 5000 x 5000 is 25 Mpx, over the cap, so both sides shrink to 4000 x 4000 = 16 Mpx.
    CHECK(image_target_size(node(5000, 5000, 0, 0, 5000, 5000), id) == Size{4000, 4000});
    // The scale-2 transform turns 800 pt into 1600 device px, and 1600 x 1600 is under both caps.
    CHECK(image_target_size(node(4000, 4000, 0, 0, 800, 800), scene::Affine{2, 0, 0, 2, 0, 0}) == Size{1600, 1600});
    // Rotated by 90°: the width edge runs vertically on the page and still sets the width.
    CHECK(image_target_size(node(100, 50, 0, 0, 30, 60), scene::Affine{0, 1, -1, 0, 0, 0}) == Size{30, 60});
    // A NaN or zero page extent gives no usable device size, so the image keeps its own 100 x 50.
    CHECK(image_target_size(node(100, 50, 0, 0, NAN, 60), id) == Size{100, 50});
    CHECK(image_target_size(node(100, 50, 0, 0, 0, 60), id) == Size{100, 50});
}

TEST_CASE("image pixels: premultiplied, resampled when the size differs, nothing when unusable") {
    scene::ImageData img;
    img.width = 2;
    img.height = 1;
    img.pixels = share_bytes(Bytes{255, 0, 0, 255, 200, 100, 50, 128});
    const auto same = image_pixmap(img, 2, 1);
    REQUIRE(same);
    // The second pixel is premultiplied by alpha 128: 200*128/255 is 100.4, giving 100, then 50
    // and 25; the opaque first pixel is unchanged.
    CHECK(same->pixels == Bytes{255, 0, 0, 255, 100, 50, 25, 128});
    const auto shrunk = image_pixmap(img, 1, 1);
    REQUIRE(shrunk);
    CHECK(shrunk->width == 1);
    // Three bytes cannot hold a 2 x 1 RGBA image, which needs 8, so no pixmap comes back at either
    // target size.
    img.pixels = share_bytes(Bytes{1, 2, 3});
    CHECK_FALSE(image_pixmap(img, 2, 1));
    CHECK_FALSE(image_pixmap(img, 4, 4));
    img.width = 0;
    CHECK_FALSE(image_pixmap(img, 0, 1));
}

TEST_CASE("images sharing pixels at one device size share one cache entry; enlarged images show blocks") {
    scene::Scene s;
    s.width = 400;
    s.height = 400;
    Bytes checker(std::size_t{10} * 10 * 4);
    // Colour channels alternate between 0 and 255 by the parity of x + y, and alpha is always 255.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            for (int c = 0; c < 4; ++c) checker[(y * 10 + x) * 4 + c] = c == 3 ? 255 : ((x + y) % 2 ? 255 : 0);
    scene::add_image(s, checker, 10, 10, {0, 0, 200, 200}, false, false);
    const auto pixels = std::get<scene::ImageNode>(s.root[0].kind).image;
    scene::ImageNode twin;
    twin.image = pixels;
    // The twin has the same 200 pt square size as the first image, so at scale 2 both need 400 x
    // 400 device px.
    twin.x0 = 200, twin.y0 = 200, twin.x1 = 400, twin.y1 = 400;
    scene::push_node(s, scene::Node{twin});
    // Something heavy enough for the renderer to choose bands.
    std::vector<scene::Point> pts;
    for (int i = 0; i < 4000; ++i) pts.push_back({i * 0.1, 200 + 150 * std::sin(i * 0.37)});
    scene::StrokeSpec pen;
    pen.stroke_color = scene::Color{255, 0, 0, 255};
    scene::add_path(s, pts, pen, std::nullopt, false, scene::FillRule::NonZero);

    RenderStats stats;
    auto r = render_pixmap_banded(s, false, 2.0, 25, &stats);
    REQUIRE(r.ok());
    // Two image nodes but one build: they share the pixel data and the device size.
    CHECK(stats.images_built == 1);
    const Raster& img = r.value();
    // 10 px magnified to 400 device px (40x, over the 8x cap): crisp 40-pixel blocks.
    auto px = [&](int x, int y) { return img.pixels[(std::size_t(y) * img.width + x) * 4]; };
    CHECK(px(1, 1) == 0);
    CHECK(px(39, 38) == 0);
    CHECK(px(41, 1) == 255);
    CHECK(px(79, 38) == 255);
    auto single = render_pixmap_banded(s, false, 2.0, 1);
    REQUIRE(single.ok());
    int worst = 0;
    // Compares every byte of the 25-band render with the single-band render of the same scene.
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(img.pixels[i]) - int(single.value().pixels[i])));
    CHECK(worst <= 2);  // strips start at other rows: coverage may round differently by a step
}
