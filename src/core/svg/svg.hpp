// The SVG writer: one resolution-independent document from a scene. Paths stay paths, text is
// real <text> in the embedded fonts (each subset to what the document draws) or, on request,
// each glyph once as a path placed with <use>, groups are <g> elements with their matrix, clip and
// opacity, and markers are defined once and placed with <use>; only images are rasters, at the
// resolution the options ask for.
#pragma once

#include <optional>
#include <string>

#include "scene/scene.hpp"
#include "util/resolution.hpp"
#include "util/result.hpp"

namespace corvaxel::svg {

struct SvgOptions {
    double dpi = kDefaultDpi;  // resolution of embedded images in pixels per inch
    // The resolution used: the default when the one asked for is not a positive finite number.
    double effective_dpi() const { return usable_or(dpi, kDefaultDpi); }
    // Glyphs as paths in <defs> placed with <use>, the run's text as the group's aria-label: every
    // reader draws our glyphs, including those that ignore embedded fonts.
    bool text_as_paths = false;
    // UTF-8. Given and not empty, they become <title> (the title, else the alt text) and <desc>
    // (the alt text), which name the image (role="img") for screen readers, with its language.
    std::optional<std::string> title, alt;
};

// The whole document as UTF-8 text. Every scene gives a document; the only failure is running
// out of memory.
Result<std::string> write_svg(const scene::Scene& scene, const SvgOptions& options = {});

}  // namespace corvaxel::svg
