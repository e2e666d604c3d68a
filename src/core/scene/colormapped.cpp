/*
 * Colours a row-major grid of doubles through a norm and a lookup table, in parallel over output
 * rows. Each pixel keeps its table colour and its normalised value as a float, so the node carries
 * both the pixels and the field. origin_upper orders the rows and flip_x the columns. A value that
 * does not normalise leaves a zero pixel and NaN in the field. A missing table entry fails the
 * whole call before anything is appended.
 */
#include "scene/colormapped.hpp"

#include <atomic>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>

#include "color/mapping.hpp"
#include "util/pool.hpp"

namespace corvaxel::scene {

Status add_colormapped_image(Scene& scene, std::span<const double> values, Bytes lut, const ColormappedSpec& spec) {
    // Computed in 64 bits: 70000 × 70000 is about 4.9e9, which would wrap in 32 bits.
    const std::uint64_t w = spec.width, h = spec.height, n = w * h;
    // Checked before anything is allocated; values past the first n are ignored.
    if (n > values.size())
        return internal_error("values hold " + std::to_string(values.size()) + " numbers, expected " +
                              std::to_string(n) + " for " + std::to_string(w) + " x " + std::to_string(h));
    const auto mapper = color::ColorMapper::make(lut, spec.norm, spec.vmin, spec.vmax);
    // All bytes start at zero, which is what a pixel that is skipped keeps.
    Bytes pixels(static_cast<std::size_t>(n) * 4, 0);
    // NaN marks pixels whose value did not normalise; shared so that the node can hold the field.
    auto field = std::make_shared<std::vector<float>>(static_cast<std::size_t>(n),
                                                      std::numeric_limits<float>::quiet_NaN());
    // All ones means no missing entry. A worker that meets one stores its index, and with several
    // misses any one of them may remain. The value is read only after parallel_for returns.
    std::atomic<std::uint32_t> missing_entry{0xFFFFFFFFu};
    // Rows are independent: each output row reads one source row.
    parallel_for(static_cast<std::size_t>(h), 64, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0; i < r1; ++i) {
            // Without origin_upper, output row i reads source row h − 1 − i; for h = 3, row 0
            // reads row 2.
            const std::size_t src_row = spec.origin_upper ? i : static_cast<std::size_t>(h) - 1 - i;
            const double* row = values.data() + src_row * w;
            std::uint8_t* out = pixels.data() + i * w * 4;
            float* t_out = field->data() + i * w;
            for (std::size_t j = 0; j < w; ++j) {
                const double v = row[spec.flip_x ? w - 1 - j : j];
                const auto t = mapper.normalise(v);
                // Skipped: the pixel stays zero and the field stays NaN.
                if (!t) continue;
                t_out[j] = static_cast<float>(*t);
                const unsigned entry = color::ColorMapper::index(*t);
                // The field value is already written, but the call will fail, so it is never used.
                if (!mapper.has_entry(entry)) {
                    missing_entry.store(entry, std::memory_order_relaxed);
                    continue;
                }
                // Each table entry is four bytes at offset entry × 4.
                std::memcpy(out + j * 4, lut.data() + entry * 4, 4);
            }
        }
    });
    if (const std::uint32_t entry = missing_entry.load(); entry != 0xFFFFFFFFu)
        return color::missing_entry_error(lut.size(), entry);
    ImageNode node;
    node.image.width = spec.width;
    node.image.height = spec.height;
    node.image.pixels = share_bytes(std::move(pixels));
    // The table moves into the node only here, after the workers have finished reading it.
    node.image.field = ImageField{std::move(field), share_bytes(std::move(lut))};
    normalise_span(spec.rect.x, spec.rect.w, node.x0, node.x1);
    normalise_span(spec.rect.y, spec.rect.h, node.y0, node.y1);
    push_node(scene, Node{std::move(node)});
    return {};
}

}  // namespace corvaxel::scene
