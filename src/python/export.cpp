// Exports of a scene: PNG through the raster renderer and the PNG encoder.
#include <cmath>

#include "binder.hpp"
#include "module.hpp"
#include "png/png.hpp"
#include "raster/renderer.hpp"
#include "scene_object.hpp"

namespace corvaxel::py {

namespace {

// Render and encode with the lock released; the scene is held by a shared borrow meanwhile.
Result<Bytes> render_png(const scene::Scene& scene, double dpi, bool transparent) {
    if (!(std::isfinite(dpi) && dpi > 0)) dpi = 72.0;
    auto raster = raster::render_pixmap(scene, transparent, dpi / 72.0);
    if (!raster) return raster.error();
    raster::Raster& r = raster.value();
    if (transparent) raster::unpremultiply(r);
    if (Status s = png::check_frame_len(r.pixels.size(), std::size_t{r.width} * 4, r.width, r.height, "pixel buffer"); !s)
        return s.error();
    return png::encode_png(r.pixels, r.width, r.height, std::round(dpi / 0.0254));
}

PyObject* bytes_result(Result<Bytes> result) {
    if (!result) return raise(result.error());
    const Bytes& b = result.value();
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
}

CVX_FUNCTION(to_png, "($self, dpi=200.0, transparent=False)",
             "Render the scene and return it as a PNG file (8-bit RGBA, with its resolution recorded).") {
    SceneRead scene(self);
    if (!scene) return nullptr;
    double dpi = 200.0;
    bool transparent = false;
    if (!args.get_all(dpi, transparent)) return nullptr;
    Result<Bytes> png = value_error("");
    {
        ReleaseGil unlocked;
        png = render_png(*scene, dpi, transparent);
    }
    return bytes_result(std::move(png));
}

}  // namespace

const PyMethodDef scene_to_png = method_def<to_png_def>();

}  // namespace corvaxel::py
