// The walk from scene to page: PdfRenderer draws each node onto the page surface, render_into
// drives a whole scene, write_pdf assembles the document around it.
#include <cmath>
#include <limits>
#include <new>

#include "image/resample.hpp"
#include "pdf/pdf.hpp"
#include "pdf/surface_p.hpp"
#include "png/png.hpp"
#include "scene/drawable.hpp"
#include "scene/walk.hpp"
#include "text/clusters.hpp"
#include "text/colour.hpp"
#include "text/face.hpp"
#include "util/format.hpp"
#include "util/numeric.hpp"
#include "util/utf8.hpp"

namespace corvaxel::pdf {

namespace {

using detail::Document;
using detail::PdfFill;
using detail::Surface;

std::optional<PdfFill> to_fill(const std::optional<scene::Color>& c, scene::FillRule rule) {
    if (!c) return std::nullopt;
    return PdfFill{detail::to_pdf_color(*c), rule};
}

std::optional<detail::PdfStroke> to_stroke(const std::optional<scene::Stroke>& s) {
    if (!s || !scene::stroke_drawn(*s)) return std::nullopt;
    return detail::to_pdf_stroke(*s);
}

}  // namespace

// The state of one export: the page surface, the transform of the groups entered so far (only
// used to size images; the surface keeps its own) and the resolution for images.
class PdfRenderer {
public:
    PdfRenderer(Document& doc, Surface& surface, double dpi) : doc_(doc), surface_(surface), dpi_(dpi) {}

    bool enter(const scene::Node&, const scene::Group& g, const scene::Affine&) {
        if (!status_) return false;
        // A group under a matrix that is not finite draws nothing, as in the raster renderer.
        if (!detail::affine_fits(g.transform)) return false;
        // Negative opacity draws nothing, as in the raster renderer and the SVG writer;
        // not-a-number or 1 and above draws at full opacity.
        if (g.opacity < 0) return false;
        std::size_t count = 0;
        if (!g.transform.is_identity()) surface_.push_transform(g.transform), ++count;
        if (g.clip && scene::path_draws(g.clip->path) && surface_.push_clip(g.clip->path, g.clip->fill_rule)) ++count;
        if (g.opacity < 1.0f) surface_.push_opacity(g.opacity), ++count;
        counts_.push_back(count);
        return true;
    }

    void leave(const scene::Node&, const scene::Group&) {
        for (std::size_t i = counts_.back(); i > 0; --i) {
            Status st = surface_.pop();
            if (!st && status_) status_ = st;
        }
        counts_.pop_back();
    }

    void leaf(const scene::Node& node, const scene::Affine& t) {
        if (!status_) return;
        transform_ = t;  // the walk composes the group matrices on the way down
        scene::visit_leaf(
            node, [&](const scene::PathNode& n) { draw_path(n); }, [&](const scene::TextNode& n) { draw_text(n); },
            [&](const scene::ImageNode& n) { draw_image(n); }, [&](const scene::MarkersNode& n) { draw_markers(n); });
    }

    const Status& status() const { return status_; }

private:
    void draw_path(const scene::PathNode& p) {
        surface_.set_fill(to_fill(p.fill, p.fill_rule));
        surface_.set_stroke(to_stroke(p.stroke));
        surface_.draw_path(p.path);
    }

    void draw_text(const scene::TextNode& t) {
        surface_.set_fill(PdfFill{detail::to_pdf_color(t.color), scene::FillRule::NonZero});
        surface_.set_stroke(std::nullopt);
        for (const auto& run : t.runs) {
            if (run.glyphs.empty()) continue;
            const auto face = text::open_face(run.font);
            // A face without outlines is not embedded (readers refuse such a font file): its
            // colour glyphs are drawn through a colour font, and glyphs it cannot draw are left out.
            detail::FontResource* font = face && face->outlines ? doc_.font(run.font) : nullptr;
            if (!face || (face->outlines && !font)) {
                status_ = internal_error("invalid font data");
                return;
            }
            const bool colour_face = face->colour_layers || face->colour_bitmaps;
            if (!font && !colour_face) continue;
            if (!(std::isfinite(run.size) && run.size > 0)) continue;
            text::glyph_text_ranges(run, ranges_);
            glyphs_.clear();
            outlines_.clear();
            colour_.assign(run.glyphs.size(), false);
            // In a face that is not embedded every glyph goes through its colour font: the glyphs
            // without colour (a space) paint nothing there but keep their text.
            if (colour_face)
                for (std::size_t i = 0; i < run.glyphs.size(); ++i)
                    colour_[i] = !font || text::has_colour(*face, run.glyphs[i].glyph_id);
            const auto advance = [&](std::size_t i) {
                const std::uint16_t id = run.glyphs[i].glyph_id;
                return colour_[i] || !font ? detail::advance_in_thousandths(*face, id) : font->advance(id);
            };
            // Each glyph that carries characters is text, with a code whose Unicode map gives
            // exactly those characters. The later glyphs of a cluster carry none (marks, the
            // parts of a split vowel): they are drawn as outlines, so no extractor reads a glyph
            // that stands for nothing, and the cluster's text comes out once, in logical order.
            // When the text glyphs in drawing order read as the run's text neither forwards nor
            // backwards (a right-to-left run, which extractors put in logical order themselves),
            // or a glyph got no code of its own, the run also carries its real text.
            const std::string_view text(run.text);
            const double scale = face->upem ? double(run.size) / face->upem : 0.0;
            // A text glyph followed by outlines is as wide as its cluster's advance, so extractors
            // see the next text glyph where the cluster ends, not a gap or an overlap.
            extras_.assign(run.glyphs.size(), 0.0);
            for (std::size_t i = 0, carrier = 0; i < run.glyphs.size(); ++i) {
                if (ranges_[i].begin != ranges_[i].end) {
                    carrier = i;
                } else {
                    if (extras_[carrier] == 0)
                        extras_[carrier] = double(run.glyphs[carrier].advance) * 1000.0 / run.size - advance(carrier);
                    extras_[carrier] += double(run.glyphs[i].advance) * 1000.0 / run.size;
                }
            }
            colour_glyphs_.clear();
            const auto len = static_cast<std::uint32_t>(text.size());
            std::uint32_t next = 0, previous = len;
            bool forwards = true, backwards = true, exact = true;
            for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
                const auto& g = run.glyphs[i];
                const auto [begin, end] = ranges_[i];
                const double x = t.x + double(g.x), y = t.y + double(g.y);
                const bool placed = std::isfinite(x) && std::isfinite(y);
                if (colour_[i]) {
                    // Colour glyphs are always text: a glyph of no characters reads as nothing.
                    const auto [cf, code] = doc_.colour_code(run.font, face, g.glyph_id, text.substr(begin, end - begin),
                                                             extras_[i], run.size, transform_, dpi_, t.color);
                    if (begin != end) {
                        forwards = forwards && begin == next;
                        backwards = backwards && end == previous;
                        next = end, previous = begin;
                    }
                    if (placed) colour_glyphs_.push_back({cf, {code.code, x, y, code.width}});
                    continue;
                }
                if (begin == end) {
                    if (placed) text::append_outline(*face, g.glyph_id, scale, x, y, outlines_);
                    continue;
                }
                if (!font) {  // a glyph the face cannot draw: its characters come from the run's text
                    exact = false;
                    continue;
                }
                const auto code = font->use(g.glyph_id, text.substr(begin, end - begin), extras_[i]);
                forwards = forwards && begin == next;
                backwards = backwards && end == previous;
                exact = exact && code.exact;
                next = end, previous = begin;
                if (placed) glyphs_.push_back({code.code, x, y, code.width});
            }
            const bool in_order = exact && ((forwards && next == len) || (backwards && previous == 0));
            // The run's text spans both kinds of glyph when it has colour ones.
            const bool span = !in_order && !colour_glyphs_.empty();
            if (span) surface_.begin_actual_text(text);
            if (font) {
                surface_.draw_glyphs("/F" + std::to_string(font->number()), 2, run.size, glyphs_,
                                     in_order || span ? std::nullopt : std::optional(text));
            }
            // One text object per colour font, in the order the fonts are first met. Their glyph
            // procedures set every colour and opacity they paint with; shown at full opacity, so
            // no reader multiplies the text's opacity in again (MuPDF does).
            scene::Color opaque = t.color;
            opaque.a = 255;
            if (!colour_glyphs_.empty()) surface_.set_fill(PdfFill{detail::to_pdf_color(opaque), scene::FillRule::NonZero});
            for (std::size_t i = 0; i < colour_glyphs_.size();) {
                detail::ColourFont* cf = colour_glyphs_[i].first;
                glyphs_.clear();
                for (auto& [f, glyph] : colour_glyphs_)
                    if (f == cf) glyphs_.push_back(glyph), f = nullptr;
                surface_.draw_glyphs(cf->resource_name(), 1, run.size, glyphs_);
                while (i < colour_glyphs_.size() && !colour_glyphs_[i].first) ++i;
            }
            if (span) surface_.end_marked();
            surface_.set_fill(PdfFill{detail::to_pdf_color(t.color), scene::FillRule::NonZero});
            if (!outlines_.empty()) surface_.draw_path(outlines_, false);
        }
    }

    void draw_image(const scene::ImageNode& node) {
        const double w = node.x1 - node.x0, h = node.y1 - node.y0;
        // Unusable pixels or no visible extent: drawn as nothing, like the raster renderer.
        if (!detail::affine_fits({w, 0, 0, -h, node.x0, node.y0 + h})) return;
        scene::ImageData resampled;
        const scene::ImageData* image = image::export_pixels(node.image, w, h, transform_, dpi_, resampled);
        if (!image) return;
        auto name = doc_.add_image(*image);
        if (!name) {
            status_ = name.error();
            return;
        }
        surface_.draw_xobject_in(name.value(), node.x0, node.y0, w, h);
    }

    void draw_markers(const scene::MarkersNode& m) {
        if (m.positions.empty()) return;
        const auto fill = to_fill(m.fill, m.fill_rule);
        const auto stroke = to_stroke(m.stroke);
        // One form object holds the outline and every marker places it. Markers of their own
        // colours share a form that paints in the colour set before each placement.
        const std::size_t n = m.colors ? std::min(m.positions.size(), m.colors->size()) : m.positions.size();
        std::size_t first = 0;
        while (first < n && !placeable(m.positions[first])) ++first;
        if (first == n) return;
        if (!m.colors && !fill && !stroke) return;
        // With their own colours the form is painted with the first marker's fill; any
        // translucent colour paints fill and stroke apart for all.
        const auto shape_fill = m.colors ? std::optional(PdfFill{detail::to_pdf_color((*m.colors)[first]), m.fill_rule}) : fill;
        bool translucent = detail::is_translucent(shape_fill, stroke);
        for (std::size_t i = first; m.colors && i < n && !translucent; ++i) translucent = (*m.colors)[i].a < 255;
        auto form = surface_.marker_form(m.shape, shape_fill, stroke, !m.colors, translucent);
        if (!form) return;  // the shape converts to nothing
        if (m.colors) {
            // The stroke is the same for every marker: set once, outside the placements.
            surface_.set_fill(shape_fill);
            surface_.set_stroke(stroke);
            surface_.apply_settings();
        }
        // Placements go into forms of at most kChunk each when there are more, so no content stream
        // grows past what readers parse (pypdf stops at two million tokens per stream).
        constexpr std::size_t kChunk = 20000;
        const bool chunked = n - first > kChunk;
        std::size_t placed = 0;
        for (std::size_t i = first; i < n; ++i) {
            if (!placeable(m.positions[i])) continue;
            if (chunked && placed % kChunk == 0) {
                if (placed) pop_chunk();
                surface_.push_form();
            }
            if (m.colors) {
                surface_.set_fill(PdfFill{detail::to_pdf_color((*m.colors)[i]), m.fill_rule});
                surface_.apply_settings();
            }
            surface_.draw_form_at(form.value(), m.positions[i].x, m.positions[i].y);
            ++placed;
        }
        if (chunked) pop_chunk();
    }

    void pop_chunk() {
        Status st = surface_.pop();
        if (!st && status_) status_ = st;
    }

    // A marker position the content stream can carry (finite in single precision).
    static bool placeable(scene::Point p) { return std::isfinite(narrow_to_float(p.x)) && std::isfinite(narrow_to_float(p.y)); }

    Document& doc_;
    Surface& surface_;
    double dpi_;
    scene::Affine transform_;
    std::vector<std::size_t> counts_;
    std::vector<text::TextRange> ranges_;
    std::vector<Surface::Glyph> glyphs_;
    std::vector<bool> colour_;  // per glyph of the run: drawn in colour
    std::vector<std::pair<detail::ColourFont*, Surface::Glyph>> colour_glyphs_;
    scene::Path outlines_;
    std::vector<double> extras_;
    Status status_;
};

namespace {

// The page of `scene` in `doc`; with `alt` its content is one marked Figure carrying that text.
Result<std::uint32_t> render_into(Document& doc, const scene::Scene& scene, const std::optional<std::string>& alt,
                                  double dpi, std::uint32_t pages_id, std::uint32_t& struct_root_id) {
    const float w = narrow_to_float(scene.width), h = narrow_to_float(scene.height);
    const std::string size = format_shortest(scene.width) + " x " + format_shortest(scene.height) + " pt";
    if (!(std::isfinite(scene.width) && w > 0 && std::isfinite(scene.height) && h > 0))
        return value_error("figure size must be positive, got " + size);
    // One page size for the whole file: the media box, the flip into the scene's y-down space
    // and the figure's bounding box all hold it as written.
    if (scene.width > detail::kMaxReal || scene.height > detail::kMaxReal)
        return value_error("figure size must be at most " + format_shortest(detail::kMaxReal) +
                           " pt on a PDF page, got " + size);

    Surface surface(doc, w, h);
    constexpr std::uint32_t kMcid = 0;
    if (alt) surface.begin_marked(kMcid);
    PdfRenderer renderer(doc, surface, dpi);
    scene::walk(scene.root, scene::Affine{}, renderer);
    if (!renderer.status()) return renderer.status().error();
    if (alt) surface.end_marked();

    auto& wr = doc.writer();
    const std::uint32_t page_id = wr.reserve(), content_id = wr.reserve();
    Status st = wr.write_stream(content_id, "", surface.page_content());
    if (!st) return st.error();
    std::string page_box = "0 0 ";
    detail::append_real(page_box, w);
    page_box += ' ';
    detail::append_real(page_box, h);
    detail::Dict page;
    page.name("Type", "Page").ref("Parent", pages_id).array("MediaBox", page_box).ref("Resources", doc.resources_id());
    page.ref("Contents", content_id);
    if (alt) page.integer("StructParents", 0).name("Tabs", "S");
    wr.write_object(page_id, page.str());

    if (alt) {
        // One Figure holding the page's marked content, with its alternative text.
        struct_root_id = wr.reserve();
        const std::uint32_t figure_id = wr.reserve(), parent_tree_id = wr.reserve();
        detail::Dict fig;
        fig.name("Type", "StructElem").name("S", "Figure").ref("P", struct_root_id).ref("Pg", page_id);
        fig.integer("K", kMcid).text("Alt", *alt).dict("A", detail::Dict().name("O", "Layout").array("BBox", page_box));
        wr.write_object(figure_id, fig.str());
        wr.write_object(parent_tree_id, detail::Dict().array("Nums", "0[" + detail::ref(figure_id) + "]").str());
        wr.write_object(struct_root_id, detail::Dict()
                                            .name("Type", "StructTreeRoot")
                                            .array("K", detail::ref(figure_id))
                                            .ref("ParentTree", parent_tree_id)
                                            .integer("ParentTreeNextKey", 1)
                                            .str());
    }
    return page_id;
}

std::string xmp_packet(const std::string& title) {
    std::string x =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
        "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">\n"
        "<pdfuaid:part>1</pdfuaid:part>\n"
        "<dc:format>application/pdf</dc:format>\n";
    x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">";
    append_xml_text(x, title);
    x += "</rdf:li></rdf:Alt></dc:title>\n";
    x += "<dc:language><rdf:Bag><rdf:li>en</rdf:li></rdf:Bag></dc:language>\n"
         "<xmp:CreatorTool>corvaxel</xmp:CreatorTool>\n"
         "<pdf:Producer>corvaxel</pdf:Producer>\n"
         "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return x;
}

Result<Bytes> write_document(const scene::Scene& scene, const PdfOptions& options) {
    Document doc;
    auto& wr = doc.writer();
    const std::uint32_t catalog_id = wr.reserve(), pages_id = wr.reserve();
    std::optional<std::string> alt;
    if (options.tagged) alt = options.alt.value_or("figure");
    std::uint32_t struct_root = 0;
    auto page = render_into(doc, scene, alt, options.dpi, pages_id, struct_root);
    if (!page) return page.error();

    // Failures from here on are the file's assembly, not the scene.
    auto serialization = [](const Error& e) {
        if (e.kind == ErrorKind::Memory) return e;
        return value_error("PDF serialization failed: " + e.message);
    };
    Status st = doc.finish_resources();
    if (!st) return serialization(st.error());
    wr.write_object(pages_id,
                    detail::Dict().name("Type", "Pages").array("Kids", detail::ref(page.value())).integer("Count", 1).str());

    detail::Dict catalog;
    catalog.name("Type", "Catalog").ref("Pages", pages_id);
    std::uint32_t info_id = 0;
    if (options.tagged) {
        // An accessible document always has a title a reader can show: the one given, else what
        // the figure's alternative text says, else "Figure". An empty text is no title.
        const auto given = [](const std::optional<std::string>& text) { return text && !text->empty(); };
        const std::string title = given(options.title) ? *options.title : given(options.alt) ? *options.alt : "Figure";
        const std::uint32_t metadata_id = wr.reserve();
        st = wr.write_stream(metadata_id, detail::Dict().name("Type", "Metadata").name("Subtype", "XML").entries(),
                             xmp_packet(title), false);
        if (!st) return serialization(st.error());
        info_id = wr.reserve();
        detail::Dict info;
        info.text("Title", title).text("Creator", "corvaxel").text("Producer", "corvaxel");
        wr.write_object(info_id, info.str());
        catalog.ref("Metadata", metadata_id).text("Lang", "en").dict("MarkInfo", detail::Dict().boolean("Marked", true));
        if (struct_root) catalog.ref("StructTreeRoot", struct_root);
        catalog.dict("ViewerPreferences", detail::Dict().boolean("DisplayDocTitle", true));
    }
    wr.write_object(catalog_id, catalog.str());
    auto bytes = wr.finish(catalog_id, info_id);
    if (!bytes) return serialization(bytes.error());
    return std::move(bytes).value();
}

}  // namespace

Result<Bytes> write_pdf(const scene::Scene& scene, const PdfOptions& options) {
    return memory_guarded("PDF document", [&] { return write_document(scene, options); });
}

}  // namespace corvaxel::pdf
