/*
 * Reads the built-in colormaps and palettes out of constant byte blobs that records address by
 * offset or index. A compile-time check keeps every record inside its blob and the colormap names
 * in strictly increasing order, which the binary-search lookup depends on. Names ending in "_r"
 * resolve to the base table reversed.
 */
#include "color/registry.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace corvaxel::color {

namespace {

struct ColormapRecord {
    std::string_view name;
    std::size_t offset;  // byte offset of the table in kTableBlob
    Category category;
};

struct PaletteRecord {
    std::string_view name;
    std::size_t first;  // index of the first colour in kPaletteBlob
    std::size_t count;
};

#include "color/registry_data.inc"

// Each table is 256 RGB triples, so 768 bytes.
constexpr std::size_t kTableBytes = kTableSize * 3;

// Every record must point inside the blobs and the names must be in byte order, or the
// binary search below would miss names: checked when the module is compiled.
constexpr bool registry_is_consistent() {
    for (std::size_t i = 0; i < std::size(kColormapRecords); ++i) {
        const ColormapRecord& r = kColormapRecords[i];
        // A table must start on a table boundary and end within the blob.
        if (r.offset % kTableBytes != 0 || r.offset + kTableBytes > sizeof kTableBlob) return false;
        // Strict ordering rejects duplicate names as well as unsorted ones.
        if (i > 0 && !(kColormapRecords[i - 1].name < r.name)) return false;
    }
    for (const PaletteRecord& p : kPaletteRecords)
        if ((p.first + p.count) * 3 > sizeof kPaletteBlob) return false;
    return true;
}
static_assert(registry_is_consistent());
static_assert(sizeof kTableBlob == kTableCount * kTableBytes);

const ColormapRecord* find_colormap(std::string_view name) {
    const auto* end = std::end(kColormapRecords);
    // lower_bound yields the first record whose name is not less than the key, so the equality
    // test below is still needed to reject near misses.
    const auto* it = std::lower_bound(std::begin(kColormapRecords), end, name,
                                      [](const ColormapRecord& r, std::string_view n) { return r.name < n; });
    return it != end && it->name == name ? it : nullptr;
}

std::vector<Rgb> rgb_list(const std::uint8_t* bytes, std::size_t count) {
    std::vector<Rgb> out(count);
    // Colours are stored as packed r, g, b bytes, three per entry.
    for (std::size_t i = 0; i < count; ++i) out[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
    return out;
}

}  // namespace

std::vector<std::string_view> colormap_names() {
    std::vector<std::string_view> out;
    out.reserve(std::size(kColormapRecords));
    for (const ColormapRecord& r : kColormapRecords) out.push_back(r.name);
    return out;
}

std::vector<std::string_view> colormap_names(Category category) {
    std::vector<std::string_view> out;
    for (const ColormapRecord& r : kColormapRecords)
        if (r.category == category) out.push_back(r.name);
    return out;
}

std::optional<std::vector<Rgb>> colormap_table(std::string_view name) {
    if (const ColormapRecord* r = find_colormap(name)) return rgb_list(kTableBlob + r->offset, kTableSize);
    // The suffix is tried only after an exact lookup fails, so a registered name ending in "_r" is
    // returned as stored rather than reversed.
    if (name.size() > 1 && name.ends_with("_r")) {
        if (const ColormapRecord* r = find_colormap(name.substr(0, name.size() - 2))) {
            std::vector<Rgb> table = rgb_list(kTableBlob + r->offset, kTableSize);
            // Reversal maps entry 0 to entry 255.
            std::reverse(table.begin(), table.end());
            return table;
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> palette_names() {
    std::vector<std::string_view> out;
    for (const PaletteRecord& p : kPaletteRecords) out.push_back(p.name);
    return out;
}

std::optional<std::vector<Rgb>> categorical_palette(std::string_view name) {
    // A linear scan, so palette records need no ordering; the first record with the name wins.
    for (const PaletteRecord& p : kPaletteRecords)
        if (p.name == name) return rgb_list(kPaletteBlob + 3 * p.first, p.count);
    return std::nullopt;
}

}  // namespace corvaxel::color
