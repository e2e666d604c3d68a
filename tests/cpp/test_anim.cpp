/*
 * Tests the animation encoders. They check the NeuQuant quantiser's nearest-colour search, how it
 * learns a striped image, and how it behaves on a huge, nearly uniform frame. They also check the
 * GIF frame builder's choice between an exact palette and the quantiser. Finally they cover
 * write_gif and write_apng: header bytes, frame-size and empty-input errors, and the fallback
 * taken for an unusable scale or dpi. Fixed seeds keep every random input reproducible.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "anim/anim.hpp"
#include "anim/gif_p.hpp"
#include "anim/neuquant_p.hpp"

using namespace corvaxel;

namespace {

// Opaque pixels with random RGB, each channel taken from the low byte of an mt19937 draw and alpha
// always 255.
std::vector<std::uint8_t> random_image(std::size_t pixels, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> rgba(4 * pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) rgba[4 * i + c] = static_cast<std::uint8_t>(rng());
        rgba[4 * i + 3] = 255;
    }
    return rgba;
}

// The L1 distance between a palette colour and (r, g, b). The search test measures nearest()
// against exactly this distance.
int l1(const anim::Rgb& a, int r, int g, int b) { return std::abs(a[0] - r) + std::abs(a[1] - g) + std::abs(a[2] - b); }

// A scene that sets only its width and height, with nothing drawn.
scene::Scene page(double w, double h) {
    scene::Scene s;
    s.width = w;
    s.height = h;
    return s;
}

}  // namespace

TEST_CASE("NeuQuant's index search finds a nearest palette colour") {
    // The pixel counts run from a tiny image to one large enough for full sampling.
    for (std::size_t pixels : {std::size_t{7}, std::size_t{600}, std::size_t{50'000}}) {
        const auto image = random_image(pixels, 11);
        const anim::NeuQuant q(image.data(), pixels, anim::kSampleFactor);
        std::vector<anim::Rgb> palette;
        for (int i = 0; i < anim::NeuQuant::kColors; ++i) palette.push_back(q.color(i));
        std::mt19937 rng(5);
        for (int t = 0; t < 3000; ++t) {
            const int r = rng() % 256, g = rng() % 256, b = rng() % 256;
            int best = 1 << 30;
            for (const anim::Rgb& p : palette) best = std::min(best, l1(p, r, g, b));
            const int got = q.nearest(r, g, b);
            REQUIRE(got >= 0);
            REQUIRE(got < 256);
            // The test compares distances rather than indices, so nearest() may return any of
            // several equally close entries.
            CHECK(l1(palette[got], r, g, b) == best);
        }
    }
}

TEST_CASE("NeuQuant learns the colours of an image with a few large areas") {
    // Eight colours in equal stripes over 300 x 200 pixels; every one must get a close palette entry.
    const anim::Rgb colours[] = {{255, 255, 255}, {0, 0, 0},     {214, 39, 40},  {31, 119, 180},
                                 {44, 160, 44},   {255, 127, 14}, {148, 103, 189}, {23, 190, 207}};
    const std::size_t w = 300, h = 200;
    std::vector<std::uint8_t> rgba(4 * w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Each of the eight stripes is h / 8 = 25 rows tall; for example, row 199 gives 199 *
            // 8 / 200 = 7, the last colour.
            const anim::Rgb& c = colours[y * 8 / h];
            std::copy(c.begin(), c.end(), &rgba[4 * (y * w + x)]);
            rgba[4 * (y * w + x) + 3] = 255;
        }
    const anim::NeuQuant q(rgba.data(), w * h, anim::kSampleFactor);
    for (const anim::Rgb& c : colours) CHECK(l1(q.color(q.nearest(c[0], c[1], c[2])), c[0], c[1], c[2]) <= 6);
}

TEST_CASE("GIF frames: the exact palette up to 256 colours, NeuQuant's beyond") {
    SUBCASE("256 colours stay exact, in (R, G, B) order") {
        std::vector<std::uint8_t> rgba(4 * 512);
        for (int i = 0; i < 512; ++i) {
            // Because 37 is odd, it is coprime with 256, so i = 0..255 reaches every k exactly
            // once and i + 256 repeats the same k. The colours (255 - k, k / 2, 7) differ because
            // their red channels differ.
            const int k = (i * 37) % 256;  // each colour twice, shuffled
            rgba[4 * i] = static_cast<std::uint8_t>(255 - k), rgba[4 * i + 1] = static_cast<std::uint8_t>(k / 2);
            rgba[4 * i + 2] = 7, rgba[4 * i + 3] = 255;
        }
        const anim::GifFrame f = anim::build_gif_frame(rgba.data(), 32, 16);
        REQUIRE(f.palette.size() == 256);
        CHECK(std::is_sorted(f.palette.begin(), f.palette.end()));
        CHECK(std::set<anim::Rgb>(f.palette.begin(), f.palette.end()).size() == 256);
        for (int i = 0; i < 512; ++i) {
            const anim::Rgb& p = f.palette[f.indices[i]];
            CHECK(p == anim::Rgb{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]});
        }
    }
    SUBCASE("a 257th colour switches to the quantiser") {
        std::vector<std::uint8_t> rgba(4 * 257);
        for (int i = 0; i < 257; ++i) {
            // Pixels 0..255 are (i, 0, 0). Pixel 256 truncates to red 0 but has green 1, which
            // makes a 257th distinct colour.
            rgba[4 * i] = static_cast<std::uint8_t>(i);  // the last pixel is (0, 1, 0)
            rgba[4 * i + 1] = i == 256 ? 1 : 0;
            rgba[4 * i + 3] = 255;
        }
        const anim::GifFrame f = anim::build_gif_frame(rgba.data(), 257, 1);
        CHECK(f.palette.size() == 256);
        CHECK(f.indices.size() == 257);
    }
    SUBCASE("one colour") {
        const std::vector<std::uint8_t> rgba = {9, 8, 7, 255, 9, 8, 7, 255};
        const anim::GifFrame f = anim::build_gif_frame(rgba.data(), 1, 2);
        CHECK(f.palette == std::vector<anim::Rgb>{{9, 8, 7}});
        CHECK(f.indices == Bytes{0, 0});
    }
}

TEST_CASE("animated exports from scenes") {
    scene::Scene a = page(30, 20), b = page(30, 20), c = page(31, 20);
    const scene::Scene* two[] = {&a, &b};
    auto gif = anim::write_gif(two, {1.0, 10, true});
    REQUIRE(gif.ok());
    const Bytes& g = gif.value();
    CHECK(std::string(g.begin(), g.begin() + 6) == "GIF89a");
    // The logical screen size is little-endian, so the low bytes of width 30 and height 20 sit at
    // offsets 6 and 8. Byte 10, the packed field, has only the global-colour-table flag set, and
    // 0x3B is the GIF trailer.
    CHECK(g[6] == 30);
    CHECK(g[8] == 20);
    CHECK(g[10] == 0x80);
    CHECK(g.back() == 0x3B);
    auto apng = anim::write_apng(two, {144.0, 1, 10, false});
    REQUIRE(apng.ok());
    // 30 points at 144 dpi is 30 * 144 / 72 = 60 pixels, the low byte of the big-endian IHDR
    // width.
    CHECK(apng.value()[19] == 60);  // IHDR width 60 at 144 dpi

    const scene::Scene* mixed[] = {&a, &c};
    // The required size comes from the first frame. The GIF message omits the index of the bad
    // frame, while the APNG message names it.
    CHECK(anim::write_gif(mixed, {}).error().message == "every animation frame must be 30 x 20 px, got 31 x 20");
    CHECK(anim::write_apng(mixed, {}).error().message ==
          "every animation frame must be 30 x 20 px, got 31 x 20 at frame 1");
    CHECK(anim::write_gif({}, {}).error().message == "animation needs at least one frame");
    CHECK(anim::write_apng({}, {}).error().message == "animation needs at least one frame");
}

TEST_CASE("NeuQuant on a large frame of one dominant colour") {
    // 600,000 samples, nearly all white: the white neuron wins almost every contest, its frequency
    // and bias run to their limits (checked for overflow under the sanitizers), and the page stays
    // pure white.
    const std::size_t w = 3000, h = 2000;
    // Every byte is 255, so the whole frame starts as opaque white.
    std::vector<std::uint8_t> rgba(4 * w * h, 255);
    for (std::size_t i = 0; i < 300; ++i) {
        // 300 pixels, 4999 apart, become (i, i / 2, 255). Even the last, at index 299 * 4999, lies
        // inside the 6,000,000 pixels, and together they give far more than 256 colours, which
        // forces the quantiser.
        rgba[4 * i * 4999] = static_cast<std::uint8_t>(i);
        rgba[4 * i * 4999 + 1] = static_cast<std::uint8_t>(i / 2);
    }
    const anim::GifFrame f = anim::build_gif_frame(rgba.data(), w, h);
    REQUIRE(f.palette.size() == 256);
    // Pixel 1 is one of the untouched white pixels.
    CHECK(f.palette[f.indices[1]] == anim::Rgb{255, 255, 255});
}

TEST_CASE("animated exports: an unusable scale or dpi takes the documented fallback") {
    scene::Scene a = page(30, 20);
    const scene::Scene* one[] = {&a};
    // HUGE_VAL is positive infinity.
    const double nan = std::nan(""), inf = HUGE_VAL;
    // These are reference encodings at the fallback settings. Each bad scale or dpi must produce
    // byte-for-byte the same output.
    const Bytes gif = anim::write_gif(one, {1.0, 10, true}).value();
    const Bytes apng = anim::write_apng(one, {72.0, 1, 10, true}).value();
    for (double bad : {nan, inf, -inf, 0.0, -2.0}) {
        CAPTURE(bad);
        CHECK(anim::write_gif(one, {bad, 10, true}).value() == gif);        // 1 pixel per point
        CHECK(anim::write_apng(one, {bad, 1, 10, true}).value() == apng);  // 72 dpi
    }
}
