#include <algorithm>
#include <cstring>
#include <optional>

#include "anim/gif_p.hpp"
#include "anim/neuquant_p.hpp"

namespace corvaxel::anim {

namespace {

// A colour as one number whose order is the (R, G, B, A) order.
inline std::uint32_t rgba_key(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline std::uint32_t raw_pixel(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The distinct colours of a frame while there are at most 256 of them: an open-addressed table
// four times that size, so probes stay short.
class ColorSet {
public:
    static constexpr std::size_t kSlots = 1024;

    // The slot holding `key`, or the empty slot where it belongs.
    std::size_t find(std::uint32_t key) const {
        std::size_t h = (key * 0x9E3779B1u) >> 22;
        while (used_[h] && keys_[h] != key) h = (h + 1) & (kSlots - 1);
        return h;
    }
    bool used(std::size_t slot) const { return used_[slot]; }
    void insert(std::size_t slot, std::uint32_t key) {
        used_[slot] = true;
        keys_[slot] = key;
        ++count_;
    }
    std::size_t count() const { return count_; }
    std::uint32_t key(std::size_t slot) const { return keys_[slot]; }
    std::uint8_t& index(std::size_t slot) { return index_[slot]; }

private:
    std::array<std::uint32_t, kSlots> keys_{};
    std::array<std::uint8_t, kSlots> index_{};
    std::array<bool, kSlots> used_{};
    std::size_t count_ = 0;
};

// The exact palette, or nothing when the frame has more than 256 colours.
std::optional<GifFrame> exact_frame(const std::uint8_t* rgba, std::size_t n) {
    ColorSet set;
    // Runs of one colour are the rule in a figure: a pixel like the one before needs no lookup.
    std::uint32_t prev = ~raw_pixel(rgba);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t raw = raw_pixel(rgba + 4 * i);
        if (raw == prev) continue;
        prev = raw;
        const std::uint32_t key = rgba_key(rgba + 4 * i);
        const std::size_t slot = set.find(key);
        if (set.used(slot)) continue;
        if (set.count() == 256) return std::nullopt;
        set.insert(slot, key);
    }
    std::vector<std::uint32_t> keys;
    keys.reserve(set.count());
    for (std::size_t s = 0; s < ColorSet::kSlots; ++s)
        if (set.used(s)) keys.push_back(set.key(s));
    std::sort(keys.begin(), keys.end());

    GifFrame frame;
    frame.palette.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        set.index(set.find(keys[i])) = static_cast<std::uint8_t>(i);
        frame.palette.push_back({std::uint8_t(keys[i] >> 24), std::uint8_t(keys[i] >> 16), std::uint8_t(keys[i] >> 8)});
    }
    frame.indices.resize(n);
    prev = ~raw_pixel(rgba);
    std::uint8_t index = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t raw = raw_pixel(rgba + 4 * i);
        if (raw != prev) {
            prev = raw;
            index = set.index(set.find(rgba_key(rgba + 4 * i)));
        }
        frame.indices[i] = index;
    }
    return frame;
}

// NeuQuant's palette; each pixel takes its nearest palette colour, remembered in a small
// direct-mapped cache because a figure repeats few colours many times.
GifFrame quantised_frame(const std::uint8_t* rgba, std::size_t n) {
    const NeuQuant quantiser(rgba, n, kSampleFactor);
    GifFrame frame;
    frame.palette.resize(NeuQuant::kColors);
    for (int i = 0; i < NeuQuant::kColors; ++i) frame.palette[i] = quantiser.color(i);

    constexpr std::uint32_t kValid = 1u << 24;
    constexpr std::size_t kCacheSlots = 4096;
    struct Entry {
        std::uint32_t rgb = 0;  // with kValid set once filled
        std::uint8_t index = 0;
    };
    std::vector<Entry> cache(kCacheSlots);
    frame.indices.resize(n);
    std::uint32_t prev = ~0u;
    std::uint8_t index = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = rgba + 4 * i;
        const std::uint32_t rgb = kValid | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        if (rgb != prev) {
            prev = rgb;
            Entry& e = cache[((rgb * 0x9E3779B1u) >> 20) & (kCacheSlots - 1)];
            if (e.rgb != rgb) {
                e.rgb = rgb;
                e.index = static_cast<std::uint8_t>(quantiser.nearest(p[0], p[1], p[2]));
            }
            index = e.index;
        }
        frame.indices[i] = index;
    }
    return frame;
}

}  // namespace

GifFrame build_gif_frame(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) {
    const std::size_t n = std::size_t{w} * h;
    std::optional<GifFrame> exact = exact_frame(rgba, n);
    GifFrame frame = exact ? std::move(*exact) : quantised_frame(rgba, n);
    frame.width = w;
    frame.height = h;
    return frame;
}

}  // namespace corvaxel::anim
