// Exports of a scene: PNG through the raster renderer, SVG and PDF through the vector writers.
#include <string>

#include "binder.hpp"
#include "module.hpp"
#include "raster/renderer.hpp"
#include "scene_object.hpp"
#include "pdf/pdf.hpp"
#include "svg/svg.hpp"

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

CVX_FUNCTION(to_svg, "($self, dpi=...)",
             "Write the scene as an SVG document: real text in embedded fonts, images at the given dpi.") {
    SceneRead scene(self);
    if (!scene) return nullptr;
    svg::SvgOptions options;
    if (!args.get_all(options.dpi)) return nullptr;
    Result<std::string> svg = value_error("");
    {
        ReleaseGil unlocked;
        svg = svg::write_svg(*scene, options);
    }
    if (!svg) return raise(svg.error());
    return to_python(svg.value());
}

CVX_FUNCTION(to_pdf, "($self, tagged=False, title=None, alt=None, dpi=...)",
             "Write the scene as a one-page PDF: real text in embedded subset fonts, images at the given dpi; "
             "tagged, the page is one Figure with alternative text, and the document carries a title and language.") {
    SceneRead scene(self);
    if (!scene) return nullptr;
    pdf::PdfOptions options;
    std::optional<AnyText> title, alt;
    if (!args.get_all(options.tagged, title, alt, options.dpi)) return nullptr;
    if (title) options.title = std::move(title->utf8);
    if (alt) options.alt = std::move(alt->utf8);
    Result<Bytes> pdf = value_error("");
    {
        ReleaseGil unlocked;
        pdf = pdf::write_pdf(*scene, options);
    }
    if (!pdf) return raise(pdf.error());
    return to_python(pdf.value());
}

}  // namespace

const AreaTable& export_area() {
    static const AreaTable table{
        {},
        {
            method_def<to_pdf_def>(),
            method_def<to_svg_def>(),
            method_def<to_png_def>(),
        },
    };
    return table;
}

}  // namespace corvaxel::py
