/*
 * Renders the scene at dpi/72 device pixels per unit, unpremultiplies transparent output, and
 * encodes a PNG. The density is in pixels per metre, so 72 dpi gives 2835.
 */
#include <cmath>

#include "png/png.hpp"
#include "raster/renderer.hpp"

namespace corvaxel::raster {

Result<Bytes> write_png(const scene::Scene& scene, const PngOptions& options) {
    const double dpi = options.effective_dpi();
    auto raster = render_pixmap(scene, options.transparent, dpi / 72.0);
    if (!raster) return raster.error();
    Raster& r = raster.value();
    if (options.transparent) unpremultiply(r);
    return png::encode_png(r.pixels, r.width, r.height, std::round(dpi / 0.0254));
}

}  // namespace corvaxel::raster
