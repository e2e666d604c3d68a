// Type3 fonts for colour glyphs: each code's glyph procedure paints what the face paints for the
// glyph (text/colour.hpp) in glyph space, thousandths of the em with y up.
#include <hb.h>

#include <algorithm>
#include <cmath>

#include "image/resample.hpp"
#include "pdf/fonts_p.hpp"
#include "pdf/surface_p.hpp"
#include "util/format.hpp"
#include "util/utf8.hpp"

namespace corvaxel::pdf::detail {

namespace {

// Poppler guesses the size of Type3 text from the width of a glyph named "m", taken to be 0.6 em
// (else from other glyphs, which for emoji doubles the size and breaks lines apart): code 0 is
// such a glyph, never drawn, so the size it finds is the size set.
constexpr double kSizeProbeWidth = 600;

}  // namespace

// Code 0 is given to the size probe, with empty text, no colour and width 600. Glyphs therefore
// get codes from 1 upward, and the index into codes_ is always the code.
ColourFont::ColourFont(std::shared_ptr<const text::OpenFace> face, std::uint32_t object_id, std::uint32_t number)
    : face_(std::move(face)), object_id_(object_id), number_(number) {
    codes_.push_back({0, std::string(), kSizeProbeWidth, {}});
}

// Returns the one-byte code that draws this glyph, or nullopt once all 256 codes are in use. A
// glyph's paint is fetched once and kept in paints_. If no layer takes the text colour, the colour
// is cleared, so the same glyph in different text colours shares one code. The returned advance is
// the exact one, while the code is keyed on the rounded width that write declares.
std::optional<FontResource::Code> ColourFont::use(std::uint16_t glyph, std::string_view text, double extra,
                                                  float points, const scene::Affine& t, double dpi,
                                                  scene::Color colour) {
    auto [it, added] = paints_.try_emplace(glyph);
    if (added) it->second.paint = text::glyph_paint(*face_, glyph);
    const text::GlyphPaint& paint = it->second.paint;
    const bool text_colour = std::any_of(paint.layers.begin(), paint.layers.end(),
                                         [](const text::ColourLayer& l) { return !l.color; });
    if (!text_colour) colour = {};
    const double exact = advance_in_thousandths(*face_, glyph) + extra;
    // The width is rounded to one decimal to match append_real(..., 1) in write: 612.34 becomes
    // 612.3 and 612.36 becomes 612.4. Extras that round to the same width share a code.
    const double width = std::round(exact * 10.0) / 10.0;  // as written
    // Packs red into the top byte and alpha into the lowest, giving one comparable key value.
    const std::uint32_t packed = std::uint32_t{colour.r} << 24 | std::uint32_t{colour.g} << 16 |
                                 std::uint32_t{colour.b} << 8 | colour.a;
    auto key = std::tuple{glyph, std::string(text), width, packed};
    std::uint8_t code = 0;
    if (const auto found = code_of_.find(key); found != code_of_.end()) {
        code = found->second;
    } else {
        // A code already in use is found above even when the font is full; only a new combination
        // fails, which happens when 256 codes (0 to 255) exist.
        if (codes_.size() > 0xFF) return std::nullopt;
        code = static_cast<std::uint8_t>(codes_.size());
        codes_.push_back({glyph, std::string(text), width, colour});
        code_of_.emplace(std::move(key), code);
    }
    if (const auto& bitmap = paint.bitmap) {
        // Embedded for the largest use, as the image of an image node of that size would be.
        const double k = face_->upem ? double(points) / face_->upem : 0.0;
        if (const auto size = image::export_size(bitmap->image, bitmap->width * k, bitmap->height * k, t, dpi)) {
            // Keeps the largest pixel size asked for across every use of this glyph, so write can
            // resample once, to that size.
            it->second.pixels_w = std::max(it->second.pixels_w, size->w);
            it->second.pixels_h = std::max(it->second.pixels_h, size->h);
        }
    }
    return FontResource::Code{code, exact, true};
}

// Writes one glyph procedure stream for each code. It then builds the Differences names ("m" for
// code 0, "g" plus the number for the others), the Widths and the bounding box. The font
// dictionary goes into the object id fixed at construction, and the ToUnicode CMap into a newly
// reserved object. k turns font units into thousandths of the em, to match the 0.001 FontMatrix.
Status ColourFont::write(Document& doc) const {
    ObjectWriter& writer = doc.writer();
    const double k = face_->upem ? 1000.0 / face_->upem : 0.0;
    Dict procs;
    std::string differences = "0", widths;
    // The box starts at zero, so the glyph origin always lies inside it; glyph extents can only
    // grow it.
    double box[4] = {0, 0, 0, 0};
    for (std::size_t code = 0; code < codes_.size(); ++code) {
        const Glyph& g = codes_[code];
        std::string proc;
        append_real(proc, g.width, 1);
        // d0 declares only the width and allows the procedure to set its own colours, which the
        // layers and images need.
        proc += " 0 d0\n";
        const auto paint = paints_.find(g.id);
        if (code == 0 || paint == paints_.end()) {
            // The size probe paints nothing.
        } else if (const auto& b = paint->second.paint.bitmap) {
            const Paint& p = paint->second;
            scene::ImageData resampled;
            const scene::ImageData* image = &b->image;
            // Resamples only when a use recorded a pixel size that differs from the stored image.
            if (p.pixels_w && p.pixels_h && (p.pixels_w != image->width || p.pixels_h != image->height)) {
                resampled = image::resampled_to(*image, p.pixels_w, p.pixels_h);
                image = &resampled;
            }
            // An image that cannot be used leaves the procedure with only its width, so the glyph
            // draws nothing.
            if (image->pixels_usable()) {
                auto name = doc.add_image(*image);
                if (!name) return name.error();
                // In its own colours, whatever the opacity of the text's colour.
                proc += "q ";
                proc += doc.alpha_state(1, 1);
                proc += " gs ";
                // cm maps the unit square of the image onto the bitmap's box in glyph space: its
                // width and height, with the origin at the left edge and at top minus height, the
                // bottom edge.
                for (double v : {b->width * k, 0.0, 0.0, b->height * k, b->left * k, (b->top - b->height) * k}) {
                    append_real(proc, v, 3);
                    proc += ' ';
                }
                proc += "cm ";
                proc += name.value();
                proc += " Do Q\n";
            }
        } else {
            // Outlines come y down (scene space): flipped into glyph space.
            proc += "q 1 0 0 -1 0 0 cm\n";
            for (const text::ColourLayer& layer : paint->second.paint.layers) {
                scene::Path path;
                text::append_outline(*face_, layer.glyph, k, 0, 0, path);
                std::string ops;
                // A layer whose path append_path does not accept is skipped, and the other layers
                // are still painted.
                if (!append_path(ops, path, 2)) continue;
                // A layer without its own colour takes the colour stored with the code, which is
                // the text colour.
                const PdfColor c = to_pdf_color(layer.color.value_or(g.colour));
                proc += "q ";
                for (std::uint8_t v : {c.r, c.g, c.b}) {
                    append_real(proc, v / 255.0);
                    proc += ' ';
                }
                proc += "rg ";
                proc += doc.alpha_state(c.opacity, 1);
                proc += " gs\n";
                proc += ops;
                proc += "f\nQ\n";
            }
            proc += "Q\n";
        }
        const std::uint32_t id = writer.reserve();
        if (Status st = writer.write_stream(id, "", proc); !st) return st;
        std::string name = code == 0 ? "m" : "g";
        if (code) name += std::to_string(code);
        procs.ref(name, id);
        differences += " /" + name;
        if (code) widths += ' ';
        append_real(widths, g.width, 1);
        hb_glyph_extents_t e{};
        // The probe code gets no extents. In HarfBuzz extents height is negative with y up, so
        // y_bearing plus height is the bottom edge of the glyph.
        if (code && hb_font_get_glyph_extents(face_->font.get(), g.id, &e)) {
            box[0] = std::min(box[0], e.x_bearing * k), box[1] = std::min(box[1], (e.y_bearing + e.height) * k);
            box[2] = std::max(box[2], (e.x_bearing + e.width) * k), box[3] = std::max(box[3], e.y_bearing * k);
        }
    }

    std::string bbox;
    for (double v : box) {
        if (!bbox.empty()) bbox += ' ';
        // Writes the box in whole units.
        append_real(bbox, v, 0);
    }
    const std::uint32_t unicode_id = writer.reserve();
    Dict font;
    font.name("Type", "Font").name("Subtype", "Type3").array("FontBBox", bbox).array("FontMatrix", "0.001 0 0 0.001 0 0");
    font.dict("CharProcs", procs);
    font.dict("Encoding", Dict().name("Type", "Encoding").array("Differences", differences));
    font.integer("FirstChar", 0).integer("LastChar", codes_.empty() ? 0 : codes_.size() - 1).array("Widths", widths);
    font.ref("Resources", doc.resources_id()).ref("ToUnicode", unicode_id);
    writer.write_object(object_id_, font.str());

    // Only codes that carry text get a ToUnicode entry, so the probe and glyphs with no text copy
    // out as nothing.
    std::vector<std::pair<std::uint32_t, const std::string*>> mapped;
    for (std::size_t code = 0; code < codes_.size(); ++code)
        if (!codes_[code].text.empty()) mapped.push_back({static_cast<std::uint32_t>(code), &codes_[code].text});
    const std::string cmap = unicode_cmap(mapped, 2);
    return writer.write_stream(unicode_id, "", cmap);
}

}  // namespace corvaxel::pdf::detail
