// The PDF writer: one page per scene. Paths stay vector paths, text is real text in embedded
// subset fonts with a Unicode mapping (selectable and searchable), images are embedded at the
// resolution the dpi asks for, and groups map onto the graphics state (transform, clip, constant
// opacity group). A tagged document carries one Figure structure element with alternative text,
// the document language and metadata.
#pragma once

#include <optional>
#include <string>

#include "scene/scene.hpp"
#include "util/buffer.hpp"
#include "util/resolution.hpp"
#include "util/result.hpp"

namespace corvaxel::pdf {

struct PdfOptions {
    bool tagged = false;
    std::optional<std::string> title;  // UTF-8; written only for a tagged document, which always has
                                       // one (else the alt text, else "Figure"); empty means none
    std::optional<std::string> alt;    // UTF-8; "figure" when tagged without one
    double dpi = kDefaultDpi;          // resolution of embedded images in pixels per inch
    // The resolution used: the default when the one asked for is not a positive finite number.
    double effective_dpi() const { return usable_or(dpi, kDefaultDpi); }
};

// The whole file. Fails with a value error for a page size that is not positive and finite
// ("figure size must be positive, got …"), an internal error for font bytes that do not parse
// ("invalid font data"), and "PDF serialization failed: …" when the file cannot be assembled.
// Two exports of one scene with the same options give the same bytes.
Result<Bytes> write_pdf(const scene::Scene& scene, const PdfOptions& options = {});

}  // namespace corvaxel::pdf
