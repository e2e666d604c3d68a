// The SVG writer: one resolution-independent document from a scene. Paths stay paths, text is
// real <text> in the embedded fonts, groups are <g> elements with their matrix, clip and
// opacity, and markers are defined once and placed with <use>; only images are rasters, at the
// resolution the options ask for.
#pragma once

#include <string>

#include "scene/scene.hpp"
#include "util/resolution.hpp"
#include "util/result.hpp"

namespace corvaxel::svg {

struct SvgOptions {
    double dpi = kDefaultDpi;  // resolution of embedded images in pixels per inch
    // The resolution used: the default when the one asked for is not a positive finite number.
    double effective_dpi() const { return usable_or(dpi, kDefaultDpi); }
};

// The whole document as UTF-8 text. Every scene gives a document; the only failure is running
// out of memory.
Result<std::string> write_svg(const scene::Scene& scene, const SvgOptions& options = {});

}  // namespace corvaxel::svg
