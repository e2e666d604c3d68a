// Exports of a scene: PNG through the raster renderer and the PNG encoder.
#include "binder.hpp"
#include "module.hpp"
#include "raster/renderer.hpp"
#include "scene_object.hpp"

namespace corvaxel::py {

namespace {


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
        png = raster::write_png(*scene, {dpi, transparent});
    }
    if (!png) return raise(png.error());
    return to_python(png.value());
}

}  // namespace

const AreaTable& export_area() {
    static const AreaTable table{
        {},
        {
            method_def<to_png_def>(),
        },
    };
    return table;
}

}  // namespace corvaxel::py
