/*
 * Converts single colours between sRGB bytes, linear light, XYZ, CIELAB, Oklab, Oklch and
 * CAM16-UCS, each conversion built from 3×3 matrix products and per-channel curves. Every
 * byte-returning path ends in encode_all or xyz_to_srgb, so all clipping happens in quantise. The
 * CAM16 parameters are computed once, on the first call to cam16(), and shared by the forward and
 * inverse transforms. Only the entry points clamp their float results to the documented ranges.
 */
#include "color/colorspace.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvaxel::color {

namespace {

using Mat3 = std::array<Vec3, 3>;

// Row-major matrix times column vector: output i is the dot product of row i with v.
constexpr Vec3 mul(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Linear sRGB to XYZ with Y = 1 for white; kXyzToLinear below is used as its inverse.
constexpr Mat3 kLinearToXyz{{{0.4124564, 0.3575761, 0.1804375},
                             {0.2126729, 0.7151522, 0.072175},
                             {0.0193339, 0.119192, 0.9503041}}};
constexpr Mat3 kXyzToLinear{{{3.2404542, -1.5371385, -0.4985314},
                             {-0.969266, 1.8760108, 0.041556},
                             {0.0556434, -0.2040259, 1.0572252}}};

// The Oklab chain runs linear RGB, then LMS, then per-channel cube root, then Oklab; the two
// Oklab-to-linear matrices undo it in reverse order.
constexpr Mat3 kLinearToLms{{{0.4122214708, 0.5363325363, 0.0514459929},
                             {0.2119034982, 0.6806995451, 0.1073969566},
                             {0.0883024619, 0.2817188376, 0.6299787005}}};
constexpr Mat3 kLmsToOklab{{{0.2104542553, 0.7936177850, -0.0040720468},
                            {1.9779984951, -2.4285922050, 0.4505937099},
                            {0.0259040371, 0.7827717662, -0.8086757660}}};
constexpr Mat3 kOklabToLms{{{1.0, 0.3963377774, 0.2158037573},
                            {1.0, -0.1055613458, -0.0638541728},
                            {1.0, -0.0894841775, -1.2914855480}}};
constexpr Mat3 kLmsToLinear{{{4.0767416621, -3.3077115913, 0.2309699292},
                             {-1.2684380046, 2.6097574011, -0.3413193965},
                             {-0.0041960863, -0.7034186147, 1.7076147010}}};

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;

// Each channel is gamma-encoded and quantised on its own, so out-of-range linear values clip per
// channel.
Rgb encode_all(const Vec3& linear) {
    return {encode_byte(linear[0]), encode_byte(linear[1]), encode_byte(linear[2])};
}

// No clamping here; byte inputs already decode into [0, 1].
Vec3 decode_all(Rgb c) { return {decode_byte(c[0]), decode_byte(c[1]), decode_byte(c[2])}; }

Vec3 clamp_to_white(Vec3 xyz) {
    // Each XYZ component is limited to [0, the white's component], for example X to at most
    // 0.95047.
    for (int i = 0; i < 3; ++i) xyz[i] = std::clamp(xyz[i], 0.0, kWhiteD65[i]);
    return xyz;
}

// Degrees into [0, 360). A value that reduces to 360 (a tiny negative angle) or to a subnormal
// is reported as 0, so every hue of a grey is exactly 0.
double reduce_degrees(double h) {
    // Example: 725 becomes 725 - 360 × 2 = 5, and -10 becomes 350.
    h -= 360.0 * std::floor(h / 360.0);
    if (h == 360.0 || std::fpclassify(h) == FP_SUBNORMAL) return 0.0;
    return h;
}

// NaN and negative values become 0.
double non_negative(double v) { return v > 0 ? v : 0.0; }

double lab_f(double t) {
    // Cube root above the threshold and a straight line below it, so very dark values avoid the
    // steep part of the cube root.
    return t > 0.008856451679035631 ? std::cbrt(t) : t * 7.787037037037037 + 0.13793103448275862;
}

double lab_finv(double f) {
    // Inverts lab_f; its threshold is the cube root of lab_f's threshold, so both pieces switch at
    // the same point.
    return f > 0.20689655172413793 ? f * f * f : (f - 0.13793103448275862) * 0.12841854934601665;
}

Vec3 linear_to_oklab(const Vec3& rgb) {
    Vec3 lms = mul(kLinearToLms, rgb);
    // std::cbrt accepts negative LMS values, which out-of-gamut inputs can produce, and keeps
    // their sign.
    for (double& v : lms) v = std::cbrt(v);
    return mul(kLmsToOklab, lms);
}

Vec3 oklab_to_linear(const Vec3& lab) {
    Vec3 lms = mul(kOklabToLms, lab);
    for (double& v : lms) v = v * v * v;
    return mul(kLmsToLinear, lms);
}

// CAM16 under the one set of viewing conditions the system uses: D65 white, L_A = 40 cd/m²,
// Y_b = 20, average surround, degree of adaptation computed (not discounted).
struct Cam16 {
    static constexpr Mat3 kCat16{{{0.401288, 0.650173, -0.051461},
                                  {-0.250268, 1.204414, 0.045854},
                                  {-0.002079, 0.048952, 0.953127}}};
    static constexpr double kF = 1.0, kC = 0.69, kNc = 1.0;
    static constexpr double kLA = 40.0, kYb = 20.0, kYw = 100.0;

    Mat3 cat16_inv{};
    Vec3 d_rgb{};  // degree-of-adaptation factor per cone response
    double fl = 0, fl_root4 = 0, n = 0, z = 0, nbb = 0, aw = 0;
    double c_factor = 0;  // (1.64 - 0.29^n)^0.73
    double p1_scale = 0;  // 50000/13 N_c N_cb

    // The order matters: fl and nbb must be set before compress and achromatic are called for the
    // white, and d_rgb before the adapted white is formed.
    Cam16() {
        const Vec3 white{95.047, 100.0, 108.883};
        double d = kF * (1.0 - (1.0 / 3.6) * std::exp((-kLA - 42.0) / 92.0));
        d = std::clamp(d, 0.0, 1.0);
        const double k = 1.0 / (5.0 * kLA + 1.0);
        const double k4 = k * k * k * k;
        fl = 0.2 * k4 * (5.0 * kLA) + 0.1 * (1.0 - k4) * (1.0 - k4) * std::cbrt(5.0 * kLA);
        fl_root4 = std::pow(fl, 0.25);
        n = kYb / kYw;
        z = 1.48 + std::sqrt(n);
        nbb = 0.725 * std::pow(n, -0.2);
        c_factor = std::pow(1.64 - std::pow(0.29, n), 0.73);
        p1_scale = 50000.0 / 13.0 * kNc * nbb;
        const Vec3 rgb_w = mul(kCat16, white);
        // Per-channel adaptation gain: with d = 1 this is kYw / white response, and with d = 0 it
        // is 1.
        for (int i = 0; i < 3; ++i) d_rgb[i] = d * kYw / rgb_w[i] + 1.0 - d;
        Vec3 adapted{};
        for (int i = 0; i < 3; ++i) adapted[i] = d_rgb[i] * rgb_w[i];
        const Vec3 aw_rgb = compress(adapted);
        aw = achromatic(aw_rgb);
        cat16_inv = invert(kCat16);
    }

    // Post-adaptation compression without the +0.1 offset (it cancels in every use below).
    Vec3 compress(const Vec3& rgb) const {
        Vec3 out{};
        for (int i = 0; i < 3; ++i) {
            // The magnitude is compressed and copysign restores the sign, so negative cone
            // responses stay antisymmetric.
            const double p = std::pow(fl * std::fabs(rgb[i]) / 100.0, 0.42);
            out[i] = std::copysign(400.0 * p / (p + 27.13), rgb[i]);
        }
        return out;
    }

    Vec3 uncompress(const Vec3& rgb) const {
        Vec3 out{};
        for (int i = 0; i < 3; ++i) {
            const double a = std::fabs(rgb[i]);
            // Undoes compress for the same fl: it solves 400p/(p + 27.13) = |a| for p and then
            // reverses the power 0.42.
            out[i] = std::copysign(100.0 / fl * std::pow(27.13 * a / (400.0 - a), 1.0 / 0.42), rgb[i]);
        }
        return out;
    }

    double achromatic(const Vec3& rgb) const { return (2.0 * rgb[0] + rgb[1] + 0.05 * rgb[2]) * nbb; }

    // The adjugate divided by the determinant: the c0k values are the cofactors of the first row
    // and also serve as the first column of the inverse.
    static Mat3 invert(const Mat3& m) {
        const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
        const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
        const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
        const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
        const double s = 1.0 / det;
        return {{{c00 * s, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * s, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * s},
                 {c01 * s, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * s, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * s},
                 {c02 * s, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * s, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * s}}};
    }

    // XYZ on the 0..100 scale to (J, M, h in radians).
    Vec3 forward(const Vec3& xyz) const {
        Vec3 rgb = mul(kCat16, xyz);
        for (int i = 0; i < 3; ++i) rgb[i] *= d_rgb[i];
        const Vec3 ra = compress(rgb);
        // Red-green (a) and yellow-blue (b) opponent signals; h from atan2 is in radians in (-π,
        // π].
        const double a = ra[0] - 12.0 * ra[1] / 11.0 + ra[2] / 11.0;
        const double b = (ra[0] + ra[1] - 2.0 * ra[2]) / 9.0;
        const double h = std::atan2(b, a);
        const double et = (std::cos(h + 2.0) + 3.8) / 4.0;
        // Lightness is the achromatic signal relative to the white's aw, so the white maps to J =
        // 100.
        const double j = 100.0 * std::pow(achromatic(ra) / aw, kC * z);
        const double t =
            std::pow(p1_scale * et * std::sqrt(a * a + b * b) / (ra[0] + ra[1] + 1.05 * ra[2] + 0.305), 0.9);
        const double c = t * std::sqrt(j / 100.0) * c_factor;
        return {j, c * fl_root4, h};
    }

    // (J, M, h in radians) to XYZ on the 0..100 scale; J = 0 is black.
    Vec3 inverse(double j, double m, double h) const {
        // Returning early avoids dividing by sqrt(j / 100) = 0 when computing t.
        if (j == 0) return {0.0, 0.0, 0.0};
        const double c = m / fl_root4;
        const double t = std::pow(c / (std::sqrt(j / 100.0) * c_factor), 1.0 / 0.9);
        const double et = (std::cos(h + 2.0) + 3.8) / 4.0;
        const double p1 = p1_scale * et;
        const double p2 = aw * std::pow(j / 100.0, 1.0 / (kC * z)) / nbb;
        const double ch = std::cos(h), sh = std::sin(h);
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * ch + 108.0 * t * sh);
        const double a = gamma * ch, b = gamma * sh;
        // Recovers the three compressed responses from the achromatic signal p2 and the opponent
        // pair (a, b) by solving the linear system that forward builds them from.
        const Vec3 ra{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0, (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                      (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
        Vec3 rgb = uncompress(ra);
        for (int i = 0; i < 3; ++i) rgb[i] /= d_rgb[i];
        return mul(cat16_inv, rgb);
    }
};

const Cam16& cam16() {
    // A function-local static, so the constructor runs once, on the first call, with thread-safe
    // initialisation.
    static const Cam16 conditions;
    return conditions;
}

// (J', a', b') of a colour for distances.
Vec3 cam16ucs_cartesian(Rgb c) {
    const Vec3 jmh = srgb_to_cam16ucs(c);
    // Converts the hue back from degrees to radians to turn (M', h) into Cartesian (a', b').
    const double h = jmh[2] * kRadPerDeg;
    return {jmh[0], jmh[1] * std::cos(h), jmh[1] * std::sin(h)};
}

}  // namespace

double srgb_decode(double c) {
    if (c <= 0.04045) return c * 0.07739938080495357;
    // The fma form evaluates ((c + 0.055) / 1.055) for the upper piece of the sRGB curve.
    return std::pow(std::fma(c, 0.9478672985781991, 0.05213270142180095), 2.4);
}

double decode_byte(std::uint8_t byte) {
    // Built once from srgb_decode, so decode_byte and srgb_decode agree exactly for every byte.
    static const auto table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = srgb_decode(i / 255.0);
        return t;
    }();
    return table[byte];
}

double srgb_encode(double v) {
    if (v <= 0.0031308) return 12.92 * v;
    // Raises to the power 1/2.4, the inverse of srgb_decode's exponent.
    return 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
}

std::uint8_t quantise(double encoded) {
    if (!(encoded > 0)) return 0;  // also NaN
    // Example: 0.5 scales to 127.5 and rounds to 128, while any input above 1 gives 255.
    const double scaled = std::round(std::min(encoded, 1.0) * 255.0);
    return static_cast<std::uint8_t>(std::min(scaled, 255.0));
}

Vec3 srgb_to_linear(Rgb c) {
    Vec3 v = decode_all(c);
    for (double& x : v) x = std::clamp(x, 0.0, 1.0);
    return v;
}

Rgb linear_to_srgb(Vec3 c) { return encode_all(c); }

Vec3 srgb_to_xyz(Rgb c) { return clamp_to_white(mul(kLinearToXyz, decode_all(c))); }

Rgb xyz_to_srgb(Vec3 xyz) { return encode_all(mul(kXyzToLinear, xyz)); }

Vec3 srgb_to_lab(Rgb c) {
    // Uses the unclamped XYZ from decode_all, unlike srgb_to_xyz. The Y term is not divided by the
    // white because its Y is 1.
    const Vec3 xyz = mul(kLinearToXyz, decode_all(c));
    const double fx = lab_f(xyz[0] / kWhiteD65[0]);
    const double fy = lab_f(xyz[1]);
    const double fz = lab_f(xyz[2] / kWhiteD65[2]);
    return {std::clamp(116.0 * fy - 16.0, 0.0, 100.0), std::clamp(500.0 * (fx - fy), -128.0, 127.0),
            std::clamp(200.0 * (fy - fz), -128.0, 127.0)};
}

Rgb lab_to_srgb(Vec3 lab) {
    // The factors 1/116, 1/500 and 1/200 undo the scalings that srgb_to_lab applies to L*, a* and
    // b*.
    const double fy = (lab[0] + 16.0) * 0.008620689655172414;
    const double fx = fy + lab[1] * 0.002;
    const double fz = fy - lab[2] * 0.005;
    return xyz_to_srgb({lab_finv(fx) * kWhiteD65[0], lab_finv(fy), lab_finv(fz) * kWhiteD65[2]});
}

Vec3 srgb_to_oklab(Rgb c) {
    Vec3 lab = linear_to_oklab(decode_all(c));
    lab[0] = std::clamp(lab[0], 0.0, 1.0);
    return lab;
}

Rgb oklab_to_srgb(Vec3 lab) { return encode_all(oklab_to_linear(lab)); }

Vec3 srgb_to_oklch(Rgb c) {
    const Vec3 lab = srgb_to_oklab(c);
    const double chroma = non_negative(std::hypot(lab[1], lab[2]));
    double hue = 0.0;
    // π + atan2(-b, -a) gives the angle of (a, b) in [0, 2π]. Example: a = 0, b > 0 gives -π/2 +
    // π, which is 90°. A grey keeps hue 0.
    if (lab[1] != 0 || lab[2] != 0) hue = reduce_degrees((std::numbers::pi + std::atan2(-lab[2], -lab[1])) * kDegPerRad);
    return {lab[0], chroma, hue};
}

Rgb oklch_to_srgb(Vec3 lch) {
    // A negative chroma is treated as 0, giving a grey of lightness L.
    const double chroma = non_negative(lch[1]);
    const double h = lch[2] * kRadPerDeg;
    return oklab_to_srgb({lch[0], chroma * std::cos(h), chroma * std::sin(h)});
}

Vec3 srgb_to_cam16ucs(Rgb c) {
    Vec3 xyz = srgb_to_xyz(c);
    // The CAM16 transform expects XYZ on the 0 to 100 scale.
    for (double& v : xyz) v *= 100.0;
    const Vec3 jmh = cam16().forward(xyz);
    // Compresses J into J'. Example: J = 100 gives 170 / 1.7, which is 100, so the white keeps J'
    // = 100.
    const double j = std::clamp(1.7 * jmh[0] / (1.0 + 0.007 * jmh[0]), 0.0, 100.0);
    const double m = non_negative(std::log(1.0 + 0.0228 * jmh[1]) / 0.0228);
    return {j, m, reduce_degrees(jmh[2] * kDegPerRad)};
}

Rgb cam16ucs_to_srgb(Vec3 ucs) {
    // The inverse of the J' formula. Example: J' = 100 gives 100 / (1.7 - 0.7), which is 100.
    const double j = non_negative(ucs[0] / (1.7 - 0.007 * ucs[0]));
    // The inverse of M' = ln(1 + 0.0228M) / 0.0228.
    const double m = non_negative((std::exp(0.0228 * ucs[1]) - 1.0) / 0.0228);
    Vec3 xyz = cam16().inverse(j, m, ucs[2] * kRadPerDeg);
    // Back to the Y = 1 scale expected by xyz_to_srgb.
    for (double& v : xyz) v /= 100.0;
    return xyz_to_srgb(xyz);
}

double cam16ucs_distance(Rgb a, Rgb b) {
    const Vec3 p = cam16ucs_cartesian(a), q = cam16ucs_cartesian(b);
    const double dj = p[0] - q[0], da = p[1] - q[1], db = p[2] - q[2];
    return std::sqrt(dj * dj + da * da + db * db);
}

}  // namespace corvaxel::color
