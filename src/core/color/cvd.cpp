/*
 * Simulates dichromatic vision by applying a fixed 3×3 matrix in linear light, and scores colour
 * tables by their CAM16-UCS distances. cvd_safety_ratio compares the closest pair of sampled
 * entries before and after simulation. perceptual_uniformity measures how evenly the steps between
 * neighbouring entries are spaced. quoted builds the text for the unknown-kind error.
 */
#include "color/cvd.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace corvaxel::color {

namespace {

// Machado, Oliveira and Fernandes (2009) at full severity, on linear-light sRGB.
constexpr std::array<std::array<Vec3, 3>, 3> kMatrices{{
    {{{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}},
    {{{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.01182, 0.04294, 0.968881}}},
    {{{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.3039}}},
}};

// The name in double quotes with backslash escapes, so odd names read unambiguously in messages.
std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t cp = utf8_next(name, pos);
        switch (cp) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    utf8_append(out, cp);
                }
        }
    }
    out += '"';
    return out;
}

// Smallest CAM16-UCS distance over all pairs; NaN distances are skipped.
double closest_pair(const std::vector<Rgb>& colors) {
    // With fewer than two colours no pair exists and the result stays +infinity.
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < colors.size(); ++i)
        for (std::size_t j = i + 1; j < colors.size(); ++j) {
            const double d = cam16ucs_distance(colors[i], colors[j]);
            if (d < best) best = d;
        }
    return best;
}

}  // namespace

Error unknown_cvd_kind(std::string_view name) { return value_error("unknown CVD kind " + quoted(name)); }

Rgb simulate_cvd(Rgb color, CvdKind kind) {
    const Vec3 lin = srgb_to_linear(color);
    const auto& m = kMatrices[static_cast<std::size_t>(kind)];
    Rgb out{};
    // Each output channel is the matrix row applied to linear RGB, then encoded, so values outside
    // [0, 1] clip.
    for (int i = 0; i < 3; ++i) out[i] = encode_byte(m[i][0] * lin[0] + m[i][1] * lin[1] + m[i][2] * lin[2]);
    return out;
}

double cvd_safety_ratio(std::span<const Rgb> table, CvdKind kind) {
    const std::size_t n = table.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    std::vector<Rgb> samples;
    if (n <= 16) {
        samples.assign(table.begin(), table.end());
    } else {
        // Sixteen samples spread evenly over the table, including both ends. Example: for n = 100,
        // k × 99 / 15 picks indices 0, 6, 13 and so on up to 99.
        for (std::size_t k = 0; k < 16; ++k) samples.push_back(table[k * (n - 1) / 15]);
    }
    const double normal = closest_pair(samples);
    // Avoids dividing by a near-zero distance when two samples coincide.
    if (normal <= 1e-9) return 1.0;
    for (Rgb& c : samples) c = simulate_cvd(c, kind);
    const double simulated = closest_pair(samples);
    // For a single entry both distances are infinite and the ratio is NaN, which std::clamp passes
    // through unchanged.
    return std::clamp(simulated / normal, 0.0, 1.0);
}

double perceptual_uniformity(std::span<const Rgb> table) {
    const std::size_t n = table.size();
    if (n < 3) return 0.0;
    std::vector<double> steps(n - 1);
    double sum = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) sum += steps[i] = cam16ucs_distance(table[i], table[i + 1]);
    const double mean = sum / static_cast<double>(n - 1);
    if (mean <= 1e-9) return 0.0;
    double var = 0;
    for (double s : steps) var += (s - mean) * (s - mean);
    // Population standard deviation of the n - 1 steps divided by their mean; 0 means every step
    // has equal perceptual size.
    return std::sqrt(var / static_cast<double>(n - 1)) / mean;
}

}  // namespace corvaxel::color
