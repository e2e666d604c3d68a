// Colour science: conversions between colour spaces, the colormap and palette registry, ramps and
// value mapping, colour-vision-deficiency simulation and colormap quality.
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "binder.hpp"
#include "color/colorspace.hpp"
#include "color/cvd.hpp"
#include "color/mapping.hpp"
#include "color/registry.hpp"
#include "module.hpp"
#include "util/pool.hpp"

namespace corvaxel::py {

namespace {

using color::Rgb;
using color::Vec3;

// One colour in, one colour out: the thirteen conversions share this shape.
template <class In, auto fn, class BoundArgs>
PyObject* convert_one(const BoundArgs& args) {
    // A conversion failure has already set an argument-prefixed exception. `In` must be the type
    // that the declared parameter converts into, or TypedArgs::get_all fails to compile.
    In in{};
    if (!args.get_all(in)) return nullptr;
    return to_python(fn(in));
}

// The arguments are converted with the lock held, the entries are computed with it released, and
// the Python list is built once the lock is held again.
CVX_FUNCTION(map_colors, "(values, lut, vmin, vmax, norm)",
             (std::vector<scene::Color>(F64Data, Bytes, double, double, ScaleFn)),
             "Map values through a norm and the range [vmin, vmax] onto a 1024-byte RGBA lookup table: one "
             "(r, g, b, a) tuple per value, (0, 0, 0, 0) for values without colour.") {
    F64Data values;
    Bytes lut;
    double vmin = 0, vmax = 0;
    ScaleFn norm;
    if (!args.get_all(values, lut, vmin, vmax, norm)) return nullptr;
    // The mapper is built from the converted table and norm before the lock is released, so the
    // unlocked step only reads C++ objects.
    const color::ColorMapper mapper = color::ColorMapper::make(lut, norm, vmin, vmax);
    const auto mapped = without_gil([&] { return color::lut_entries(mapper, values); });
    // A core error is raised only after without_gil has returned, once the lock is held again.
    if (!mapped) return raise(mapped.error());
    const Entries& entries = mapped.value();

    // Every value's tuple is one of at most 257 objects: build those once and share them.
    static constexpr std::uint8_t kClear[4] = {0, 0, 0, 0};
    // tuples[e] holds the colour of table entry e. The last slot, kNoEntry, holds the clear tuple
    // for values without colour.
    std::array<PyObject*, color::kNoEntry + 1> tuples{};
    auto release = [&] {
        for (PyObject* t : tuples) Py_XDECREF(t);
    };
    for (unsigned e = 0; e <= color::kNoEntry; ++e) {
        // Entries the mapper reports as unused get no tuple. Their slots stay null, and the
        // Py_XDECREF in `release` skips them.
        if (e < color::kNoEntry && !mapper.has_entry(e)) continue;
        // Entry e's colour is the four bytes from 4e of the 1024-byte table; entry 255 uses bytes
        // 1020 to 1023.
        const std::uint8_t* c = e < color::kNoEntry ? lut.data() + 4 * e : kClear;
        tuples[e] = to_python(std::array<std::uint8_t, 4>{c[0], c[1], c[2], c[3]});
        // A failed tuple leaves its exception set; the tuples built before it are released.
        if (!tuples[e]) {
            release();
            return nullptr;
        }
    }
    // On failure PyList_New leaves an exception set and list is null. `release` still runs, and
    // nullptr is returned.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(entries.size()));
    if (list) {
        // The pool fills the list's item array (plain pointer stores, no Python call) and counts
        // the uses of each tuple; this thread, which holds the lock throughout, adds the counts to
        // the references at the end. Most of the cost is the kernel providing the array's fresh
        // pages, which proceeds in parallel.
        PyObject** items = reinterpret_cast<PyListObject*>(list)->ob_item;
        // 1,000,000 values give (1,000,000 + 262,143) / 262,144 = 4 chunks of 262,144 values, the
        // last one partial.
        constexpr std::size_t chunk = std::size_t{1} << 18;
        const std::size_t chunks = (entries.size() + chunk - 1) / chunk;
        // Each chunk has its own counter array, so no two workers ever write the same count and no
        // atomics are needed.
        std::vector<std::array<std::size_t, color::kNoEntry + 1>> uses(chunks);
        parallel_for(chunks, 1, [&](std::size_t b, std::size_t e) {
            for (std::size_t c = b; c < e; ++c) {
                auto& count = uses[c];  // zeroed when made
                const std::size_t stop = std::min(entries.size(), (c + 1) * chunk);
                for (std::size_t i = c * chunk; i < stop; ++i) {
                    // The stores add no reference; the counts summed below stand in for the one
                    // reference each list item must own.
                    items[i] = tuples[entries[i]];
                    ++count[entries[i]];
                }
            }
        });
        // An entry used three times ends with its reference count raised by 3. After `release`
        // drops the build reference, the list holds exactly those 3.
        for (unsigned e = 0; e <= color::kNoEntry; ++e) {
            std::size_t total = 0;
            for (const auto& count : uses) total += count[e];
            if (total) Py_SET_REFCNT(tuples[e], Py_REFCNT(tuples[e]) + static_cast<Py_ssize_t>(total));
        }
    }
    // This drops the reference taken when each tuple was built; unused tuples are freed here.
    release();
    return list;
}

CVX_FUNCTION(colormap_table, "(name)",
             (std::optional<std::vector<PyRgb>>(std::string_view)),
             "The 256 (r, g, b) entries of a built-in colormap (reversed for a name ending in _r), or None.") {
    std::string_view colormap;
    if (!args.get_all(colormap)) return nullptr;
    const auto table = color::colormap_table(colormap);
    // An unknown name returns None rather than raising.
    if (!table) Py_RETURN_NONE;
    return to_python(*table);
}

CVX_FUNCTION(colormap_table_from_stops, "(stops, space)",
             (std::vector<PyRgb>(std::vector<std::pair<double, PyRgb>>, color::Space)),
             "256 (r, g, b) entries interpolated between (position, (r, g, b)) stops in the space oklab, lab, "
             "linear or srgb.") {
    std::vector<std::pair<double, Rgb>> stops;
    color::Space space = color::Space::Oklab;
    if (!args.get_all(stops, space)) return nullptr;
    // The converted pairs are copied into the core's stop type; any error from table_from_stops is
    // raised as the matching Python exception.
    std::vector<color::Stop> list;
    list.reserve(stops.size());
    for (const auto& [position, rgb] : stops) list.push_back({position, rgb});
    const auto table = color::table_from_stops(list, space);
    if (!table) return raise(table.error());
    return to_python(table.value());
}

CVX_FUNCTION(categorical_palette, "(name)",
             (std::optional<std::vector<PyRgb>>(std::string_view)),
             "The (r, g, b) colours of a built-in palette, or None.") {
    std::string_view palette;
    if (!args.get_all(palette)) return nullptr;
    const auto colors = color::categorical_palette(palette);
    if (!colors) Py_RETURN_NONE;
    return to_python(*colors);
}

CVX_FUNCTION(list_colormaps, "(category=None)",
             (std::vector<std::string>(std::optional<CategoryName>)),
             "Names of the built-in colormaps in registry order, all or those of one category.") {
    std::optional<std::string_view> category;
    if (!args.get_all(category)) return nullptr;
    if (!category) return to_python(color::colormap_names());
    // An unknown category yields an empty list rather than an error.
    const auto kind = find_option<color::Category>(*category);
    // If the empty list cannot be made, nullptr goes back with the exception set.
    if (!kind) return PyList_New(0);
    return to_python(color::colormap_names(*kind));
}

CVX_FUNCTION(list_palettes, "()",
             (std::vector<std::string>()),
             "Names of the built-in palettes in registry order.") {
    return to_python(color::palette_names());
}

CVX_FUNCTION(colormap_rgba_lut, "(table, alpha)",
             (Bytes(RgbTable, double)),
             "A 1024-byte RGBA lookup table from 256 (r, g, b) entries and one alpha in [0, 1].") {
    RgbTable table;
    double alpha = 0;
    if (!args.get_all(table, alpha)) return nullptr;
    const auto lut = color::rgba_lut(table.entries, alpha);
    if (!lut) return raise(lut.error());
    // The table's bytes are handed over as a span; to_python builds the Python object from them.
    return to_python(std::span<const std::uint8_t>(lut.value()));
}

CVX_FUNCTION(srgb_to_oklab, "(rgb)",
             (PyVec3(PyRgb)),
             "Oklab (L, a, b) of an sRGB byte triple.") {
    return convert_one<Rgb, color::srgb_to_oklab>(args);
}
CVX_FUNCTION(oklab_to_srgb, "(lab)",
             (PyRgb(PyVec3)),
             "sRGB byte triple of an Oklab (L, a, b), clipped to the gamut.") {
    return convert_one<Vec3, color::oklab_to_srgb>(args);
}
CVX_FUNCTION(srgb_to_oklch, "(rgb)",
             (PyVec3(PyRgb)),
             "Oklch (L, chroma, hue in degrees) of an sRGB byte triple.") {
    return convert_one<Rgb, color::srgb_to_oklch>(args);
}
CVX_FUNCTION(oklch_to_srgb, "(lch)",
             (PyRgb(PyVec3)),
             "sRGB byte triple of an Oklch (L, chroma, hue in degrees).") {
    return convert_one<Vec3, color::oklch_to_srgb>(args);
}
CVX_FUNCTION(srgb_to_lab, "(rgb)",
             (PyVec3(PyRgb)),
             "CIELAB (L*, a*, b*) under D65 of an sRGB byte triple.") {
    return convert_one<Rgb, color::srgb_to_lab>(args);
}
CVX_FUNCTION(lab_to_srgb, "(lab)",
             (PyRgb(PyVec3)),
             "sRGB byte triple of a CIELAB (L*, a*, b*) under D65.") {
    return convert_one<Vec3, color::lab_to_srgb>(args);
}
CVX_FUNCTION(srgb_to_xyz, "(rgb)",
             (PyVec3(PyRgb)),
             "CIE XYZ (D65, Y = 1 for white) of an sRGB byte triple.") {
    return convert_one<Rgb, color::srgb_to_xyz>(args);
}
CVX_FUNCTION(xyz_to_srgb, "(xyz)",
             (PyRgb(PyVec3)),
             "sRGB byte triple of a CIE XYZ (D65, Y = 1 for white).") {
    return convert_one<Vec3, color::xyz_to_srgb>(args);
}
CVX_FUNCTION(srgb_to_linear, "(rgb)",
             (PyVec3(PyRgb)),
             "Linear-light (r, g, b) in [0, 1] of an sRGB byte triple.") {
    return convert_one<Rgb, color::srgb_to_linear>(args);
}
CVX_FUNCTION(linear_to_srgb, "(rgb)",
             (PyRgb(PyVec3)),
             "sRGB byte triple of linear-light (r, g, b).") {
    return convert_one<Vec3, color::linear_to_srgb>(args);
}
CVX_FUNCTION(srgb_to_cam16ucs, "(rgb)",
             (PyVec3(PyRgb)),
             "CAM16-UCS (J', M', h in degrees) of an sRGB byte triple.") {
    return convert_one<Rgb, color::srgb_to_cam16ucs>(args);
}
CVX_FUNCTION(cam16ucs_to_srgb, "(ucs)",
             (PyRgb(PyVec3)),
             "sRGB byte triple of a CAM16-UCS (J', M', h in degrees).") {
    return convert_one<Vec3, color::cam16ucs_to_srgb>(args);
}

CVX_FUNCTION(cam16ucs_distance, "(a, b)",
             (double(PyRgb, PyRgb)),
             "Euclidean distance of two sRGB byte triples in CAM16-UCS.") {
    Rgb a{}, b{};
    // Both triples are converted in order, so a bad second one is reported as argument 'b'.
    if (!args.get_all(a, b)) return nullptr;
    return to_python(color::cam16ucs_distance(a, b));
}

CVX_FUNCTION(simulate_cvd, "(rgb, kind)",
             (PyRgb(PyRgb, color::CvdKind)),
             "An sRGB byte triple as seen with protanopia, deuteranopia or tritanopia.") {
    Rgb rgb{};
    color::CvdKind kind{};
    if (!args.get_all(rgb, kind)) return nullptr;
    return to_python(color::simulate_cvd(rgb, kind));
}

CVX_FUNCTION(cvd_safety_ratio, "(table, kind)",
             (double(RgbTable, color::CvdKind)),
             "How much the closest pair of representative colours of a table shrinks under a colour-vision "
             "deficiency: a float in [0, 1], NaN for fewer than 2 entries.") {
    RgbTable table;
    color::CvdKind kind{};
    if (!args.get_all(table, kind)) return nullptr;
    // The result can be NaN, as the docstring says, and it is passed through to_python like any
    // other value.
    return to_python(color::cvd_safety_ratio(table.entries, kind));
}

CVX_FUNCTION(perceptual_uniformity, "(table)",
             (double(RgbTable)),
             "Coefficient of variation of the CAM16-UCS steps between consecutive entries of a table.") {
    RgbTable table;
    if (!args.get_all(table)) return nullptr;
    // Only the converted table entries reach the core, and the float comes back through to_python.
    return to_python(color::perceptual_uniformity(table.entries));
}

}  // namespace

const AreaTable& color_area() {
    // A function-local static, built on the first call and kept for the life of the process. Each
    // entry points at its function's string-literal name and docstring, which live as long.
    static const AreaTable table{
        {
            method_def<map_colors_def>(),
            method_def<colormap_table_def>(),
            method_def<colormap_table_from_stops_def>(),
            method_def<categorical_palette_def>(),
            method_def<list_colormaps_def>(),
            method_def<list_palettes_def>(),
            method_def<colormap_rgba_lut_def>(),
            method_def<srgb_to_oklab_def>(),
            method_def<oklab_to_srgb_def>(),
            method_def<srgb_to_oklch_def>(),
            method_def<oklch_to_srgb_def>(),
            method_def<srgb_to_lab_def>(),
            method_def<lab_to_srgb_def>(),
            method_def<srgb_to_xyz_def>(),
            method_def<xyz_to_srgb_def>(),
            method_def<srgb_to_linear_def>(),
            method_def<linear_to_srgb_def>(),
            method_def<srgb_to_cam16ucs_def>(),
            method_def<cam16ucs_to_srgb_def>(),
            method_def<cam16ucs_distance_def>(),
            method_def<simulate_cvd_def>(),
            method_def<cvd_safety_ratio_def>(),
            method_def<perceptual_uniformity_def>(),
        },
        {},
    };
    return table;
}

}  // namespace corvaxel::py
