// Colormapped images: a scalar field coloured through a norm and a lookup table, keeping the
// normalised field and the table so that backends resample data rather than colours.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "scene/builder.hpp"
#include "util/scale.hpp"
#include "util/result.hpp"

namespace corvaxel::scene {

struct ColormappedSpec {
    std::uint32_t width = 0, height = 0;
    double vmin = 0, vmax = 1;
    ScaleFn norm;
    bool origin_upper = true;  // data row 0 at the top; otherwise at the bottom
    bool flip_x = false;       // data column 0 at the right
    RectSpec rect;
};

// Appends one image node. Fails (appending nothing) with an internal error when `values` holds
// fewer than width × height numbers or `lut` lacks an entry some pixel needs.
Status add_colormapped_image(Scene& scene, std::span<const double> values, Bytes lut, const ColormappedSpec& spec);

}  // namespace corvaxel::scene
