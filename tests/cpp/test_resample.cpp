/*
 * Tests image resampling: box_filter gives each axis a list of taps, where starts holds m+1
 * offsets into one flat tap array and each tap pairs a source index with a weight, and
 * resampled_to applies the two axes in two passes. RGBA images are averaged with colours weighted
 * by alpha, and reference_pixel recomputes one output pixel as the full two-dimensional sum to
 * check both pass orders. Field images carry float values and a 256-entry colour table, and the
 * tests check that the values are averaged first and coloured afterwards. Degenerate inputs have
 * to produce a fresh buffer that cannot be read as a tw × th picture.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "image/resample.hpp"

using namespace corvaxel;
using namespace corvaxel::image;

namespace {

// Sets width and height without checking the buffer length, which lets the degenerate-image test
// build images whose sizes do not match.
scene::ImageData rgba_image(std::uint32_t w, std::uint32_t h, Bytes pixels) {
    scene::ImageData image;
    image.pixels = share_bytes(std::move(pixels));
    image.width = w;
    image.height = h;
    return image;
}

scene::ImageData random_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes px(std::size_t{w} * h * 4);
    for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    // Some fully transparent and some opaque pixels, where alpha weighting matters most.
    for (std::size_t i = 3; i < px.size(); i += 4 * 7) px[i] = 0;
    for (std::size_t i = 7; i < px.size(); i += 4 * 5) px[i] = 255;
    return rgba_image(w, h, std::move(px));
}

// A 256-entry table whose entry q is (q, 255 − q, q / 2, 255).
SharedBytes ramp_lut() {
    // 1024 bytes hold 256 RGBA entries, so expected colours can be worked out by hand: entry 128
    // is (128, 127, 64, 255).
    Bytes lut(1024);
    for (int q = 0; q < 256; ++q) {
        lut[4 * q + 0] = static_cast<std::uint8_t>(q);
        lut[4 * q + 1] = static_cast<std::uint8_t>(255 - q);
        lut[4 * q + 2] = static_cast<std::uint8_t>(q / 2);
        lut[4 * q + 3] = 255;
    }
    return share_bytes(std::move(lut));
}

scene::ImageData field_image(std::uint32_t w, std::uint32_t h, std::vector<float> values, SharedBytes lut) {
    // The stored pixels are left zero, so any colour in the output must come from the values and
    // the table.
    Bytes pixels(std::size_t{w} * h * 4, 0);  // the stored colours play no part in field mode
    return with_field(rgba_image(w, h, std::move(pixels)),
                      std::make_shared<const std::vector<float>>(std::move(values)), std::move(lut));
}

std::array<std::uint8_t, 4> pixel(const scene::ImageData& image, std::uint32_t x, std::uint32_t y) {
    // Row-major, 4 bytes per pixel; y is widened to size_t before the multiply so large images do
    // not overflow 32 bits.
    const std::uint8_t* p = image.pixels->data() + (std::size_t{y} * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The filter written out directly in two dimensions, in double precision.
std::array<double, 4> reference_pixel(const scene::ImageData& image, const AxisTaps& xt, const AxisTaps& yt,
                                      std::uint32_t i, std::uint32_t j) {
    double sum[4] = {};
    for (const Tap& ty : yt.of(j))
        for (const Tap& tx : xt.of(i)) {
            const auto p = pixel(image, tx.index, ty.index);
            // Colour sums are premultiplied by alpha and the alpha sum is not. For opaque red
            // beside transparent black at weight 0.5 each, red = 0.5·255·1 = 127.5 and alpha =
            // 127.5, so the colour becomes 127.5·255/127.5 = 255 with alpha 127.5.
            const double wgt = double(ty.weight) * tx.weight, alpha = p[3] / 255.0;
            for (int c = 0; c < 3; ++c) sum[c] += wgt * p[c] * alpha;
            sum[3] += wgt * p[3];
        }
    // With no alpha at all the colour is undefined, so the result is all zero instead of dividing
    // by zero.
    if (sum[3] <= 0) return {0, 0, 0, 0};
    return {sum[0] * 255 / sum[3], sum[1] * 255 / sum[3], sum[2] * 255 / sum[3], sum[3]};
}

}  // namespace

TEST_CASE("box filter taps") {
    using Taps = std::vector<std::vector<std::pair<std::uint32_t, float>>>;
    struct Case {
        std::uint32_t n, m;
        Taps expected;
    };
    // For n=3 to m=2, each target spans 1.5 source cells: target 0 takes all of cell 0 and half of
    // cell 1, and dividing by 1.5 gives 2/3 and 1/3; when enlarging, each target lies inside one
    // cell and takes it with weight 1.
    const Case cases[] = {
        {4, 2, {{{0, 0.5f}, {1, 0.5f}}, {{2, 0.5f}, {3, 0.5f}}}},
        {2, 4, {{{0, 1.0f}}, {{0, 1.0f}}, {{1, 1.0f}}, {{1, 1.0f}}}},
        {3, 2, {{{0, 2.0f / 3}, {1, 1.0f / 3}}, {{1, 1.0f / 3}, {2, 2.0f / 3}}}},
        {2, 3, {{{0, 1.0f}}, {{0, 0.5f}, {1, 0.5f}}, {{1, 1.0f}}}},
        {3, 3, {{{0, 1.0f}}, {{1, 1.0f}}, {{2, 1.0f}}}},
        {1, 1, {{{0, 1.0f}}}},
        {5, 1, {{{0, 0.2f}, {1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}}}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.n);
        CAPTURE(c.m);
        const AxisTaps t = box_filter(c.n, c.m);
        // starts has one entry more than there are targets, begins at 0 and ends at the tap count,
        // so target j reads taps from starts[j] up to starts[j+1].
        REQUIRE(t.starts.size() == c.m + 1);
        CHECK(t.starts[0] == 0);
        CHECK(t.starts.back() == t.taps.size());
        for (std::uint32_t j = 0; j < c.m; ++j) {
            const auto taps = t.of(j);
            REQUIRE(taps.size() == c.expected[j].size());
            for (std::size_t k = 0; k < taps.size(); ++k) {
                CHECK(taps[k].index == c.expected[j][k].first);
                CHECK(taps[k].weight == doctest::Approx(c.expected[j][k].second).epsilon(1e-6));
            }
        }
    }
}

TEST_CASE("box filter weights sum to one and stay inside the source for awkward ratios") {
    const std::uint32_t sizes[] = {1, 2, 3, 7, 97, 640, 4001};
    for (std::uint32_t n : sizes)
        for (std::uint32_t m : sizes) {
            const AxisTaps t = box_filter(n, m);
            REQUIRE(t.starts.size() == m + 1);
            for (std::uint32_t j = 0; j < m; ++j) {
                // A strict increase means every target has at least one tap, for any pair of sizes
                // including primes.
                REQUIRE(t.starts[j] < t.starts[j + 1]);
                double sum = 0;
                for (const Tap& tap : t.of(j)) {
                    REQUIRE(tap.index < n);
                    sum += tap.weight;
                }
                CHECK(sum == doctest::Approx(1.0).epsilon(1e-6));
            }
        }
    // With an empty source every target gets an empty range.
    const AxisTaps none = box_filter(0, 3);  // nothing to read: no taps at all
    CHECK(none.starts == std::vector<std::uint32_t>{0, 0, 0, 0});
    CHECK(none.taps.empty());
}

TEST_CASE("RGBA mode weights colours by alpha") {
    // Opaque red next to transparent black: half-transparent red, not dark red.
    const auto two = rgba_image(2, 1, Bytes{255, 0, 0, 255, 0, 0, 0, 0});
    const auto one = resampled_to(two, 1, 1);
    CHECK(one.width == 1);
    CHECK(one.height == 1);
    CHECK(!one.field);
    // The 127.5 worked out above for reference_pixel becomes 128 after rounding.
    CHECK(*one.pixels == Bytes{255, 0, 0, 128});

    // A uniform colour stays that colour at any size; fully transparent stays all zero.
    Bytes teal, clear(6 * 5 * 4, 0);
    for (int i = 0; i < 6 * 5; ++i) teal.insert(teal.end(), {10, 200, 150, 77});
    for (auto [tw, th] : {std::pair{1u, 1u}, {3u, 2u}, {13u, 11u}, {6u, 1u}}) {
        const auto out = resampled_to(rgba_image(6, 5, teal), tw, th);
        REQUIRE(out.pixels->size() == std::size_t{tw} * th * 4);
        // Every pixel must come back exactly, so rounding may not drift when the image grows or
        // shrinks.
        for (std::uint32_t k = 0; k < tw * th; ++k) CHECK(pixel(out, k % tw, k / tw) == std::array<std::uint8_t, 4>{10, 200, 150, 77});
        const auto none = resampled_to(rgba_image(6, 5, clear), tw, th);
        // A fully transparent image has to give zeros rather than the result of dividing zero by
        // zero.
        CHECK(std::all_of(none.pixels->begin(), none.pixels->end(), [](auto b) { return b == 0; }));
    }
}

TEST_CASE("RGBA mode matches the two-dimensional filter whichever pass runs first") {
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    // Shrinking, enlarging, mixed, and both pass orders (w·th < h·tw runs the vertical pass first).
    for (auto [w, h, tw, th] : {Case{37, 23, 9, 17}, {23, 37, 17, 9}, {5, 4, 31, 19}, {64, 3, 7, 12}, {3, 64, 12, 7}}) {
        CAPTURE(w);
        CAPTURE(h);
        // The seed comes from the dimensions, so each case gets different pixels that are the same
        // on every run.
        const auto src = random_image(w, h, w * 131 + h);
        const auto out = resampled_to(src, tw, th);
        REQUIRE(out.pixels->size() == std::size_t{tw} * th * 4);
        const AxisTaps xt = box_filter(w, tw), yt = box_filter(h, th);

        // The transposed image runs its passes in the other order; the result is the transpose.
        Bytes tp(src.pixels->size());
        // Pixel (x, y) moves to (y, x) in an image h wide; resampling that to th × tw swaps the
        // sizes compared in the pass-order rule, so the other pass runs first.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) tp[(std::size_t{x} * h + y) * 4 + c] = (*src.pixels)[(std::size_t{y} * w + x) * 4 + c];
        const auto transposed = resampled_to(rgba_image(h, w, std::move(tp)), th, tw);

        int worst = 0, worst_transposed = 0;
        for (std::uint32_t j = 0; j < th; ++j)
            for (std::uint32_t i = 0; i < tw; ++i) {
                const auto got = pixel(out, i, j);
                const auto ref = reference_pixel(src, xt, yt, i, j);
                const auto other = pixel(transposed, j, i);
                for (int c = 0; c < 4; ++c) {
                    // Colours of almost transparent pixels are ill-conditioned; alpha never is.
                    if (c < 3 && ref[3] < 4) continue;
                    // The reference is rounded half up with trunc(x + 0.5), which is correct
                    // because the sums are never negative; the two results may differ by at most 1
                    // either way.
                    worst = std::max(worst, int(std::abs(got[c] - std::trunc(ref[c] + 0.5))));
                    worst_transposed = std::max(worst_transposed, std::abs(got[c] - other[c]));
                }
            }
        CHECK(worst <= 1);
        CHECK(worst_transposed <= 1);
    }
}

TEST_CASE("large images come out the same on every run and shrink to their average") {
    const auto src = random_image(1500, 1100, 7);
    const auto a = resampled_to(src, 301, 233);
    const auto b = resampled_to(src, 301, 233);
    CHECK(*a.pixels == *b.pixels);
    // The result must be a new buffer, not the source's.
    CHECK(a.pixels != src.pixels);
    // A 2 × 2 block of opaque colours halves exactly.
    Bytes px;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) px.insert(px.end(), {std::uint8_t((x + y) % 2 ? 200 : 100), 0, 50, 255});
    const auto half = resampled_to(rgba_image(600, 400, std::move(px)), 300, 200);
    for (std::uint32_t k = 0; k < 300 * 200; k += 997) CHECK(pixel(half, k % 300, k / 300) == std::array<std::uint8_t, 4>{150, 0, 50, 255});
}

TEST_CASE("field mode averages data and colours it afterwards") {
    const auto lut = ramp_lut();
    SUBCASE("values 0 and 1 average to entry 128") {
        // 0 and 1 average to 0.5, which lands on entry 128, and the averaged value is kept as the
        // output's field.
        const auto out = resampled_to(field_image(2, 1, {0.0f, 1.0f}, lut), 1, 1);
        CHECK(pixel(out, 0, 0) == std::array<std::uint8_t, 4>{128, 127, 64, 255});
        REQUIRE(out.usable_field());
        CHECK((*out.field->values)[0] == 0.5f);
    }
    SUBCASE("missing data fades to partial alpha") {
        const auto out = resampled_to(field_image(2, 1, {0.25f, NAN}, lut), 1, 1);
        // Only one of the two cells has data, so coverage, and with it alpha, is 128, while the
        // value is the mean of the valid data alone, 0.25, which picks entry 64.
        CHECK(pixel(out, 0, 0) == std::array<std::uint8_t, 4>{64, 191, 32, 128});
        CHECK((*out.field->values)[0] == 0.25f);
    }
    SUBCASE("no data at all is transparent, its field NaN") {
        // Infinities count as missing data, the same as NaN.
        const auto out = resampled_to(field_image(2, 2, {NAN, INFINITY, -INFINITY, NAN}, lut), 1, 1);
        CHECK(pixel(out, 0, 0) == std::array<std::uint8_t, 4>{0, 0, 0, 0});
        CHECK(std::isnan((*out.field->values)[0]));
    }
    SUBCASE("out-of-range values clamp to the ends of the table") {
        const auto out = resampled_to(field_image(2, 1, {-3.0f, 7.0f}, lut), 2, 1);
        // -3 clamps to entry 0 and 7 to entry 255, and the stored field holds the clamped 0 and 1.
        CHECK(pixel(out, 0, 0) == std::array<std::uint8_t, 4>{0, 255, 0, 255});
        CHECK(pixel(out, 1, 0) == std::array<std::uint8_t, 4>{255, 0, 127, 255});
        CHECK(*out.field->values == std::vector<float>{0.0f, 1.0f});
    }
    SUBCASE("the result is itself a field image and shares nothing") {
        std::vector<float> v(8 * 6);
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = k % 5 == 0 ? NAN : float(k) / float(v.size());
        const auto src = field_image(8, 6, v, lut);
        const auto mid = resampled_to(src, 5, 3);
        REQUIRE(mid.usable_field());
        // The output holds its own copy of the table, equal in content but not shared.
        CHECK(mid.field->lut != src.field->lut);
        CHECK(*mid.field->lut == *src.field->lut);
        CHECK(mid.pixels != src.pixels);
        // Resampling again goes through the data, not the colours: at the same size every pixel
        // with data keeps its colour (its coverage is not part of the field), the rest stay clear.
        const auto again = resampled_to(mid, 5, 3);
        for (std::uint32_t k = 0; k < 15; ++k) {
            const auto a = pixel(again, k % 5, k / 5), m = pixel(mid, k % 5, k / 5);
            if (std::isnan((*mid.field->values)[k])) {
                CHECK(a == std::array<std::uint8_t, 4>{});
            } else {
                CHECK(a == std::array<std::uint8_t, 4>{m[0], m[1], m[2], 255});
            }
        }
    }
    SUBCASE("a field of the wrong size is ignored: RGBA mode from the stored pixels") {
        // Three values for two pixels do not match the image, so the field is ignored and the
        // stored red and transparent pixels are averaged as in the RGBA test.
        auto image = field_image(2, 1, {0.0f, 1.0f, 0.5f}, lut);
        image.pixels = share_bytes(Bytes{255, 0, 0, 255, 0, 0, 0, 0});
        const auto out = resampled_to(image, 1, 1);
        CHECK(!out.field);
        CHECK(*out.pixels == Bytes{255, 0, 0, 128});
        // A table one byte short of 1024 also leads back to RGBA mode.
        image = with_field(image, std::make_shared<const std::vector<float>>(2, 0.5f), share_bytes(Bytes(1023)));
        CHECK(*resampled_to(image, 1, 1).pixels == Bytes{255, 0, 0, 128});
    }
}

TEST_CASE("degenerate images resample to something backends skip") {
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
        std::uint32_t tw, th;
    };
    // The cases are: a zero target side, a zero source side, a buffer too small (12 of 16 bytes)
    // or too large (20), an empty image, and sides whose product overflows 32 bits.
    for (auto [w, h, bytes, tw, th] : {Case{2, 2, 16, 0, 3}, {2, 2, 16, 3, 0}, {0, 2, 16, 3, 3}, {2, 2, 12, 1, 1},
                                       {2, 2, 20, 3, 3}, {2, 2, 12, 1, 3}, {0, 0, 0, 1, 1},
                                       {1u << 31, 1u << 31, 16, 2, 2}}) {
        CAPTURE(w);
        CAPTURE(bytes);
        const auto src = rgba_image(w, h, Bytes(bytes, 9));
        const auto out = resampled_to(src, tw, th);
        CHECK(out.width == tw);
        CHECK(out.height == th);
        REQUIRE(out.pixels);
        CHECK(out.pixels != src.pixels);
        // A backend skips the image when it cannot take the buffer as tw × th RGBA, so each result
        // has to fail at least one of these tests.
        const bool readable = tw != 0 && th != 0 && out.pixels->size() == std::size_t{tw} * th * 4;
        CHECK(!readable);
    }
    // A mismatched buffer is handed back as it was, unless it would pass for a tw × th picture.
    CHECK(resampled_to(rgba_image(2, 2, Bytes(12, 1)), 3, 3).pixels->size() == 12);
    // 12 bytes is exactly 1 × 3 × 4, so handing the buffer back would let it pass as a picture; it
    // is emptied instead.
    CHECK(resampled_to(rgba_image(2, 2, Bytes(12, 1)), 1, 3).pixels->empty());
    scene::ImageData null_pixels;
    null_pixels.width = null_pixels.height = 2;
    // Pixels that are null still come back as a non-null, empty buffer.
    CHECK(resampled_to(null_pixels, 2, 2).pixels->empty());
}
