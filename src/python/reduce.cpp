// Data reductions: binning, density and contours. Arguments are converted into owned values,
// the work runs with the interpreter lock released, and the results are built once it is back.
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "binder.hpp"
#include "module.hpp"
#include "reduce/binning.hpp"
#include "reduce/contour.hpp"
#include "reduce/contourf.hpp"

namespace corvaxel::py {


// The optional [lo, hi] becomes a pair; when it is absent, the core bins over the finite extent of
// the values. The result is the tuple (edges, counts).
CVX_FUNCTION(histogram, "(values, bins, range=None, density=False)",
             (std::pair<std::vector<double>, std::vector<double>>(F64Data, std::uint64_t,
                  std::optional<std::array<double, 2>>, bool)),
             "Count the values in equal bins over the range (the finite extent of the values by default).\n\n"
             "Returns (edges, counts); with density the counts are scaled to integrate to 1.") {
    F64Data values;
    std::uint64_t bins = 0;
    std::optional<std::array<double, 2>> range;
    bool density = false;
    if (!args.get_all(values, bins, range, density)) return nullptr;
    std::optional<std::pair<double, double>> lohi;
    // Without a range, lohi stays empty, and that empty value is what selects the default extent.
    if (range) lohi.emplace((*range)[0], (*range)[1]);
    auto result = without_gil([&] {
        return reduce::histogram(values, bins, lohi, density, result_bytes::kNumber);
    });
    if (!result) return raise(result.error());
    // steal_tuple takes over the two new list references, so none is released here.
    return steal_tuple({to_python(result.value().edges), to_python(result.value().counts)});
}

CVX_FUNCTION(contour_lines, "(values, w, h, levels)",
             (std::vector<std::tuple<std::size_t, bool, std::vector<std::pair<double, double>>>>(FieldData, std::uint64_t,
                  std::uint64_t, F64Data)),
             "Trace the iso-lines of a w × h row-major field at each level.\n\n"
             "Returns a list of (level_index, closed, points) in grid coordinates (x = column, y = row).") {
    FieldData values;
    F64Data levels;
    std::uint64_t w = 0, h = 0;
    // check_shape is given (h, w), rows before columns, matching the row-major layout, and it runs
    // only after conversion succeeds.
    if (!args.get_all(values, w, h, levels) || !values.check_shape("values", h, w)) return nullptr;
    auto result = without_gil([&] {
        // The two result_bytes figures describe, in the core's units, the objects built below for
        // each point (a 2-tuple of floats) and for each line (a 3-tuple with a number and a list).
        return reduce::contour_lines(values, w, h, levels, result_bytes::tuple(2) + 2 * result_bytes::kFloat,
                                     result_bytes::tuple(3) + result_bytes::kFloat + result_bytes::kList);
    });
    if (!result) return raise(result.error());
    const reduce::IsoLines& iso = result.value();
    // Every crossing lies on a grid edge, so one of its coordinates is a whole number: one float
    // object per whole number serves all of them, which halves the objects a large result makes.
    struct WholeFloats {
        // Slot i caches the float object for the whole value i. There are max(w, h) + 1 slots, one
        // per grid coordinate; for example, w = 4 and h = 3 give 5 slots for 0 to 4.
        std::vector<PyObject*> objects;
        // Only the cache's own references are released; each value handed out got its own
        // reference through Py_NewRef.
        ~WholeFloats() {
            for (PyObject* o : objects) Py_XDECREF(o);
        }
        PyObject* get(double v) {
            // Fractions, negatives, -0.0 (kept apart by signbit), NaN and values past the last
            // slot each get a fresh object, so -0.0 is never replaced by the cached 0.0.
            if (!(v >= 0 && !std::signbit(v) && v < static_cast<double>(objects.size()) && v == std::floor(v)))
                return to_python(v);
            PyObject*& o = objects[static_cast<std::size_t>(v)];
            if (!o) o = to_python(v);
            // If creating the object fails, the slot stays null and null is returned, so a later
            // call for the same value tries again.
            return o ? Py_NewRef(o) : nullptr;
        }
    } whole{std::vector<PyObject*>(static_cast<std::size_t>(std::max(w, h)) + 1, nullptr)};
    return list_from(iso.lines.size(), [&](std::size_t i) {
        const reduce::IsoLine& line = iso.lines[i];
        PyObject* points = list_from(line.end - line.begin, [&](std::size_t k) {
            const reduce::GridPoint& p = iso.points[line.begin + k];
            return steal_tuple({whole.get(p.x), whole.get(p.y)});
        });
        // The first item is the level's index into levels, not its value, followed by whether the
        // line closes and its points.
        return steal_tuple({to_python(line.level), to_python(line.closed), points});
    });
}

CVX_FUNCTION(contourf_image, "(values, w, h, edges, band_lut, upsample)",
             (std::tuple<Bytes, std::uint64_t, std::uint64_t>(FieldData, std::uint64_t, std::uint64_t, F64Data, Bytes,
                  std::uint64_t)),
             "Render the filled contour bands of a w × h row-major field as an RGBA image, upsample pixels\n"
             "per grid step, the last data row at the top.\n\n"
             "Returns (pixels, width, height).") {
    FieldData values;
    F64Data edges;
    // upsample starts at 1 to match the stub's default of one pixel per grid step.
    std::uint64_t w = 0, h = 0, upsample = 1;
    Bytes band_lut;
    if (!args.get_all(values, w, h, edges, band_lut, upsample) || !values.check_shape("values", h, w)) return nullptr;
    auto result = without_gil([&] {
        return reduce::contourf_image(values, w, h, edges, band_lut, upsample);
    });
    if (!result) return raise(result.error());
    const reduce::BandImage& image = result.value();
    // Returns (pixels, width, height), where width and height are the image's pixel size after
    // upsampling.
    return steal_tuple({to_python(image.rgba), to_python(image.width), to_python(image.height)});
}

// Counts come back flat, with x varying fastest. For example, with nx = 3, the cell ix = 1, iy = 2
// is at index 1 + 3 × 2 = 7.
CVX_FUNCTION(hist2d, "(xs, ys, nx, ny, xlo, xhi, ylo, yhi)",
             (std::vector<double>(F64Data, F64Data, std::uint64_t, std::uint64_t, double, double, double, double)),
             "Count the points on an nx × ny grid over [xlo, xhi] × [ylo, yhi].\n\n"
             "Returns the nx × ny counts, index ix + nx × iy.") {
    F64Data xs, ys;
    std::uint64_t nx = 0, ny = 0;
    double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
    if (!args.get_all(xs, ys, nx, ny, xlo, xhi, ylo, yhi)) return nullptr;
    auto result = without_gil([&] {
        return reduce::hist2d(xs, ys, nx, ny, xlo, xhi, ylo, yhi, result_bytes::kNumber);
    });
    if (!result) return raise(result.error());
    return to_python(result.value());
}

// Both inputs are converted into owned vectors of doubles, which the core reads with the lock
// released. Its result is converted directly, with no error branch.
CVX_FUNCTION(gaussian_kde, "(samples, grid, bandwidth)",
             (std::vector<double>(PyFloats, PyFloats, double)),
             "Evaluate the Gaussian kernel density of the samples at the grid points.\n\n"
             "A bandwidth that is not positive selects Scott's rule.") {
    std::vector<double> samples, grid;
    double bandwidth = 0;
    if (!args.get_all(samples, grid, bandwidth)) return nullptr;
    auto result = without_gil([&] {
        return reduce::gaussian_kde(samples, grid, bandwidth);
    });
    return to_python(result);
}

CVX_FUNCTION(hexbin, "(xs, ys, gridsize, xlo, xhi, ylo, yhi)",
             (std::tuple<std::vector<std::array<double, 3>>, double, double>(F64Data, F64Data, std::uint64_t, double,
                  double, double, double)),
             "Count the points on two interleaved hexagonal lattices, gridsize columns wide.\n\n"
             "Returns (cells, sx, sy): every centre as (x, y, count), then the cell size.") {
    F64Data xs, ys;
    std::uint64_t gridsize = 0;
    double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
    // After conversion, the scalar bounds and gridsize go to the core as given.
    if (!args.get_all(xs, ys, gridsize, xlo, xhi, ylo, yhi)) return nullptr;
    auto result = without_gil([&] {
        return reduce::hexbin(xs, ys, gridsize, xlo, xhi, ylo, yhi, result_bytes::tuple(3) + 3 * result_bytes::kFloat);
    });
    if (!result) return raise(result.error());
    const reduce::Hexbin& hex = result.value();
    // Each cell becomes an (x, y, count) tuple, and the list is wrapped with the cell size as
    // (cells, sx, sy).
    PyObject* cells = list_from(hex.cells.size(), [&](std::size_t i) {
        const reduce::HexCell& c = hex.cells[i];
        return steal_tuple({to_python(c.x), to_python(c.y), to_python(c.count)});
    });
    return steal_tuple({cells, to_python(hex.sx), to_python(hex.sy)});
}

// This area binds only module functions; its method list is empty.
const AreaTable& reduce_area() {
    static const AreaTable table{
        {
            method_def<histogram_def>(),
            method_def<contour_lines_def>(),
            method_def<contourf_image_def>(),
            method_def<hist2d_def>(),
            method_def<gaussian_kde_def>(),
            method_def<hexbin_def>(),
        },
        {},
    };
    return table;
}

}  // namespace corvaxel::py
