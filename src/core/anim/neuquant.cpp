#include "anim/neuquant_p.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

namespace corvaxel::anim {

namespace {

// Strides through the image when sampling: primes, so that a stride never falls into step with
// the row length; the first that does not divide the pixel count is used.
constexpr int kPrimes[] = {499, 491, 487, 503};
constexpr int kCycles = 100;  // learning passes over which alpha and the radius decay

// Frequency and bias are fixed point with 16 fraction bits.
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;  // 1/1024 of the bias unit
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);

// The neighbourhood radius starts at 1/8 of the network, with 6 fraction bits, and shrinks by
// 1/30 per cycle.
constexpr int kInitRad = NeuQuant::kColors >> 3;
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kInitRadius = kInitRad * kRadiusBias;
constexpr int kRadiusDec = 30;

// The learning rate alpha has 10 fraction bits; neighbour rates carry 8 more.
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);

}  // namespace

NeuQuant::NeuQuant(const std::uint8_t* rgba, std::size_t count, int sample_factor) {
    // Neurons start on the grey diagonal, each with an equal share of the frequency.
    for (int i = 0; i < kColors; ++i) {
        const int v = (i << (kNetBiasShift + 8)) / kColors;
        r_[i] = g_[i] = b_[i] = v;
        freq_[i] = kIntBias / kColors;
        bias_[i] = 0;
    }
    // An image too small for the prime strides is learned from every pixel.
    if (count < std::size_t(kPrimes[3])) sample_factor = 1;
    if (count > 0) learn(rgba, count, std::clamp(sample_factor, 1, 30));
    unbias();
    build_index();
}

std::array<std::uint8_t, 3> NeuQuant::color(int i) const {
    const Neuron& n = net_[palette_slot_[i]];
    return {static_cast<std::uint8_t>(n.r), static_cast<std::uint8_t>(n.g), static_cast<std::uint8_t>(n.b)};
}

void NeuQuant::set_radius_powers(int rad, int alpha) {
    rate_by_offset_.fill(0);
    for (int d = 1; d < rad; ++d) {
        const int rate = static_cast<int>(std::int64_t{alpha} * (((rad * rad - d * d) * kRadBias) / (rad * rad)));
        rate_by_offset_[kMaxRad + d] = rate_by_offset_[kMaxRad - d] = rate;
    }
}

void NeuQuant::learn(const std::uint8_t* rgba, std::size_t count, int sample_factor) {
    const int alpha_dec = 30 + (sample_factor - 1) / 3;
    const std::size_t samples = count / static_cast<std::size_t>(sample_factor);
    const std::size_t delta = std::max<std::size_t>(1, samples / kCycles);
    int alpha = kInitAlpha;
    int radius = kInitRadius;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    set_radius_powers(rad, alpha);

    // Small images are visited pixel by pixel; others with a prime stride that is not a factor
    // of the pixel count, so the walk spreads over the whole image.
    std::size_t step = 1;
    if (count >= std::size_t(kPrimes[3])) {
        step = std::size_t(kPrimes[3]);
        for (int p : kPrimes)
            if (count % std::size_t(p) != 0) {
                step = std::size_t(p);
                break;
            }
    }

    std::size_t pos = 0, until_decay = delta;
    for (std::size_t i = 0; i < samples;) {
        const std::uint8_t* px = rgba + 4 * pos;
        const int r = px[0] << kNetBiasShift, g = px[1] << kNetBiasShift, b = px[2] << kNetBiasShift;
        const int j = contest(r, g, b);
        alter_single(alpha, j, r, g, b);
        if (rad) alter_neighbours(rad, j, r, g, b);
        pos += step;
        if (pos >= count) pos %= count;
        ++i;
        if (--until_decay == 0) {
            until_decay = delta;
            alpha -= alpha / alpha_dec;
            radius -= radius / kRadiusDec;
            rad = radius >> kRadiusBiasShift;
            if (rad <= 1) rad = 0;
            set_radius_powers(rad, alpha);
        }
    }
}

namespace {

// One contest step over all neurons (see NeuQuant::contest): the minimum of distance·256 + neuron
// and of biased distance·256 + neuron, ageing every frequency and bias on the way. Written once,
// built for the baseline and for AVX2, where the compiler runs it eight neurons at a time.
struct ContestArrays {
    int *r, *g, *b, *freq, *bias;
};

[[gnu::always_inline]] inline void contest_body(const ContestArrays& a, int r, int g, int b, int& best_out,
                                                int& biased_out) {
    int best = std::numeric_limits<int>::max(), best_biased = best;
    for (int i = 0; i < NeuQuant::kColors; ++i) {
        const int dist = std::abs(a.r[i] - r) + std::abs(a.g[i] - g) + std::abs(a.b[i] - b);
        best = std::min(best, dist * 256 + i);
        // A 32-bit bias shifted by 12 is within ±2^19 and a distance below 2^14, so the biased
        // distance times 256 fits 32 bits.
        const int bias_dist = dist - (a.bias[i] >> (kIntBiasShift - 4));
        best_biased = std::min(best_biased, bias_dist * 256 + i);
        const int beta_freq = a.freq[i] >> kBetaShift;
        a.freq[i] -= beta_freq;
        a.bias[i] += beta_freq << kGammaShift;
    }
    best_out = best;
    biased_out = best_biased;
}

void contest_narrow(const ContestArrays& a, int r, int g, int b, int& best, int& biased) {
    contest_body(a, r, g, b, best, biased);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void contest_wide(const ContestArrays& a, int r, int g, int b, int& best, int& biased) {
    contest_body(a, r, g, b, best, biased);
}
#endif

// Moves neurons lo..hi−1 towards the colour at their rates. A rate is at most 2^18 and a
// biased channel difference below 2^12, so the products fit 32 bits and the loop runs in vector
// lanes.
struct NeighbourArrays {
    int *r, *g, *b;
    const int* rates;  // neuron n moves at rates[n + shift]
    int shift;
};

[[gnu::always_inline]] inline void neighbours_body(const NeighbourArrays& a, int lo, int hi, int r, int g, int b) {
    // The channels and the rates are separate arrays; saying so lets the loop run in lanes.
    int* __restrict rs = a.r;
    int* __restrict gs = a.g;
    int* __restrict bs = a.b;
    const int* __restrict rates = a.rates;
    const int shift = a.shift;
    for (int n = lo; n < hi; ++n) {
        const int rate = rates[n + shift];
        rs[n] -= (rate * (rs[n] - r)) / kAlphaRadBias;
        gs[n] -= (rate * (gs[n] - g)) / kAlphaRadBias;
        bs[n] -= (rate * (bs[n] - b)) / kAlphaRadBias;
    }
}

void neighbours_narrow(const NeighbourArrays& a, int lo, int hi, int r, int g, int b) {
    neighbours_body(a, lo, hi, r, g, b);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void neighbours_wide(const NeighbourArrays& a, int lo, int hi, int r, int g, int b) {
    neighbours_body(a, lo, hi, r, g, b);
}
#endif

}  // namespace

// Finds the neuron closest to the colour, and the closest once each neuron's distance is lowered
// by its bias; the bias favours neurons that rarely win, so none stays unused. Returns the latter.
// Ties go to the lower neuron: each distance carries its neuron's number in its low 8 bits, which
// turns both searches into plain minimums.
int NeuQuant::contest(int r, int g, int b) {
    static_assert(kNetBiasShift == 4);
    const ContestArrays arrays{r_.data(), g_.data(), b_.data(), freq_.data(), bias_.data()};
    int best = 0, best_biased = 0;
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        contest_wide(arrays, r, g, b, best, best_biased);
    else
#endif
        contest_narrow(arrays, r, g, b, best, best_biased);
    const int best_pos = best & 255;
    freq_[best_pos] += kBeta;
    bias_[best_pos] -= kBetaGamma;
    return best_biased & 255;
}

void NeuQuant::alter_single(int alpha, int i, int r, int g, int b) {
    r_[i] -= (alpha * (r_[i] - r)) / kInitAlpha;
    g_[i] -= (alpha * (g_[i] - g)) / kInitAlpha;
    b_[i] -= (alpha * (b_[i] - b)) / kInitAlpha;
}

// Pulls the neurons within `rad` of neuron i towards the colour, less the further they are.
void NeuQuant::alter_neighbours(int rad, int i, int r, int g, int b) {
    const int lo = std::max(i - rad + 1, 0);
    const int hi = std::min(i + rad, kColors);
    // The rates by offset from i, zero at i itself, so the loop has no branch.
    const NeighbourArrays arrays{r_.data(), g_.data(), b_.data(), rate_by_offset_.data(), kMaxRad - i};
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return neighbours_wide(arrays, lo, hi, r, g, b);
#endif
    neighbours_narrow(arrays, lo, hi, r, g, b);
}

void NeuQuant::unbias() {
    auto byte = [](int v) { return std::clamp((v + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255); };
    for (int i = 0; i < kColors; ++i) net_[i] = {byte(r_[i]), byte(g_[i]), byte(b_[i]), i};
}

// Sorts the neurons by green and records, for every green value, where a search should start.
void NeuQuant::build_index() {
    std::stable_sort(net_.begin(), net_.end(), [](const Neuron& a, const Neuron& b) { return a.g < b.g; });
    for (int i = 0; i < kColors; ++i) palette_slot_[net_[i].index] = i;
    int previous = 0, start = 0;
    for (int i = 0; i < kColors; ++i) {
        const int g = net_[i].g;
        if (g != previous) {
            green_start_[previous] = (start + i) >> 1;
            for (int v = previous + 1; v < g; ++v) green_start_[v] = i;
            previous = g;
            start = i;
        }
    }
    green_start_[previous] = (start + kColors - 1) >> 1;
    for (int v = previous + 1; v < 256; ++v) green_start_[v] = kColors - 1;
}

// Searches outwards from the neurons of similar green; the green difference alone bounds the
// distance, so each direction stops once it exceeds the best distance found.
int NeuQuant::nearest(int r, int g, int b) const {
    int best_d = std::numeric_limits<int>::max();
    int best = 0;
    int i = green_start_[std::clamp(g, 0, 255)], j = i - 1;
    auto consider = [&](const Neuron& n, int dg) {
        int dist = dg + std::abs(n.r - r);
        if (dist >= best_d) return;
        dist += std::abs(n.b - b);
        if (dist < best_d) {
            best_d = dist;
            best = n.index;
        }
    };
    while (i < kColors || j >= 0) {
        if (i < kColors) {
            const Neuron& n = net_[i];
            const int dg = n.g - g;
            if (dg >= best_d) {
                i = kColors;
            } else {
                ++i;
                consider(n, std::abs(dg));
            }
        }
        if (j >= 0) {
            const Neuron& n = net_[j];
            const int dg = g - n.g;
            if (dg >= best_d) {
                j = -1;
            } else {
                --j;
                consider(n, std::abs(dg));
            }
        }
    }
    return best;
}

}  // namespace corvaxel::anim
