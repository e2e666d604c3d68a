// Internal to pdf/: the document being written and the drawing surface of its page. The surface
// keeps the graphics state it has written so that unchanged colours, widths and dashes are not
// written again, and mirrors every q/Q so that state stays exact across pushes and pops.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/fonts_p.hpp"
#include "pdf/objects_p.hpp"
#include "scene/scene.hpp"

namespace corvaxel::pdf::detail {

// A colour as the writer takes it: 8-bit components and an opacity in [0, 1].
struct PdfColor {
    std::uint8_t r = 0, g = 0, b = 0;
    float opacity = 1.0f;
};
PdfColor to_pdf_color(scene::Color c);

struct PdfFill {
    PdfColor color;
    scene::FillRule rule = scene::FillRule::NonZero;
};

struct PdfStroke {
    PdfColor color;
    float width = 1.0f;
    float miter_limit = 4.0f;
    scene::LineCap cap = scene::LineCap::Butt;
    scene::LineJoin join = scene::LineJoin::Miter;
    std::vector<float> dash;  // empty: solid
};
// Whether either paint is translucent: such a fill and stroke are painted one after the other.
bool is_translucent(const std::optional<PdfFill>& fill, const std::optional<PdfStroke>& stroke);

// The scene stroke as written: width in single precision, a dash list only when it is usable.
PdfStroke to_pdf_stroke(const scene::Stroke& s);

// Appends the path's operators (m, l, c, h; quadratic segments raised to cubics) in single
// precision with `decimals` decimals, read by the subpath rules every backend shares
// (scene/drawable.hpp). A path without a line or curve, or with a point that is not finite in
// single precision, appends nothing and returns false.
bool append_path(std::string& out, const scene::Path& path, int decimals = 3);

// Decimals that keep a thousandth of a point on the page under the transform `m` (more when it
// magnifies, from 3 up to 9).
int decimals_for(const scene::Affine& m);

// Every entry of the matrix is finite in single precision, as content streams carry it.
bool affine_fits(const scene::Affine& m);

// Bounds of the path's points (curves lie inside their control points); nothing when it has none.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::optional<Box> path_bounds(const scene::Path& path);

class Document {
public:
    Document();

    ObjectWriter& writer() { return writer_; }
    std::uint32_t resources_id() const { return resources_id_; }

    // Resource names, created on first use.
    std::string alpha_state(float fill_opacity, float stroke_opacity);  // "/G3"
    std::string add_xobject(std::uint32_t object_id);                   // "/X5"
    // The font of (bytes, face index); nullptr when the bytes do not open as a font.
    FontResource* font(const scene::FontData& data);
    // The colour font of the opened face `data` that draws `glyph` for `text`, and the code it
    // draws it with (ColourFont::use), a further font of the face when the others are full.
    struct ColourCode {
        ColourFont* font = nullptr;
        FontResource::Code code;
    };
    ColourCode colour_code(const scene::FontData& data, const std::shared_ptr<const text::OpenFace>& face,
                           std::uint16_t glyph, std::string_view text, double extra, float points,
                           const scene::Affine& t, double dpi, scene::Color colour);
    // An image XObject (colour, and an alpha mask when some pixel is not opaque); its name.
    Result<std::string> add_image(const scene::ImageData& image);

    // Writes the fonts and the shared resource dictionary.
    Status finish_resources();

private:
    ObjectWriter writer_;
    std::uint32_t resources_id_ = 0;
    std::map<std::pair<float, float>, std::uint32_t> alpha_states_;
    Dict xobjects_;
    std::uint32_t xobject_count_ = 0;
    std::map<std::pair<const Bytes*, std::uint32_t>, std::unique_ptr<FontResource>> fonts_;
    std::vector<FontResource*> font_order_;
    std::map<std::pair<const Bytes*, std::uint32_t>, std::vector<std::unique_ptr<ColourFont>>> colour_fonts_;
    std::vector<ColourFont*> colour_order_;
};

class Surface {
public:
    // The page content: `height` is the page height, for the flip from the scene's y-down space.
    Surface(Document& doc, double width, double height);

    void push_transform(const scene::Affine& m);
    // A translation, at the precision of the coordinates (a marker's place).
    void push_translation(double x, double y);
    bool push_clip(const scene::Path& path, scene::FillRule rule);  // false: nothing pushed
    void push_opacity(float opacity);
    // Content until the matching pop goes into a form object of its own, drawn where the pop
    // is: long runs of placements stay in streams that every reader's budget takes.
    void push_form();
    Status pop();
    std::size_t depth() const { return pushes_.size(); }

    void set_fill(const std::optional<PdfFill>& fill) { fill_ = fill; }
    void set_stroke(const std::optional<PdfStroke>& stroke) { stroke_ = stroke; }
    // Writes the current fill and stroke settings now, so that draws inside later pushes inherit
    // them instead of writing them again.
    void apply_settings();
    // Draws the path with the current fill and stroke; false when the path converts to nothing.
    // A path of the scene (`kept`) keeps its operators for the next draw of the same path.
    bool draw_path(const scene::Path& path, bool kept = true);

    // An image XObject drawn into w × h at (x, y), row 0 at the top.
    void draw_xobject_in(const std::string& name, double x, double y, double w, double h);
    // A form XObject under a translation.
    void draw_form_at(const std::string& name, double x, double y);

    // One run of glyphs in an embedded font: the glyph ids, their origins in page coordinates of
    // the current transform, and their advances in thousandths of the size.
    struct Glyph {
        std::uint16_t id = 0;
        double x = 0, y = 0, advance = 0;
    };
    // With `actual_text` the run is marked as standing for that text, which extractors then take
    // instead of the glyphs' own Unicode mapping.
    // `font` is the resource name, `code_bytes` the length of its codes (2 for our Type0 fonts).
    void draw_glyphs(std::string_view font, int code_bytes, double size, const std::vector<Glyph>& glyphs,
                     const std::optional<std::string_view>& actual_text = std::nullopt);
    // A span whose content extractors read as `actual_text`; closed by end_marked.
    void begin_actual_text(std::string_view actual_text);

    void begin_marked(std::uint32_t mcid);
    void end_marked();

    // A form object of the marker `shape` painted with the given fill and stroke; its name.
    // Without `sets_state` the form sets no colour, opacity or line style and paints in the state
    // it is drawn in, so markers of their own colours share one outline. `translucent`: fill and
    // stroke are painted one after the other.
    Result<std::string> marker_form(const scene::Path& shape, const std::optional<PdfFill>& fill,
                                    const std::optional<PdfStroke>& stroke, bool sets_state, bool translucent);

    // The page's content stream (after every push has been popped).
    std::string& page_content() { return streams_.front().content; }

private:
    // What the current content stream has set, so repeated settings are not written again.
    struct State {
        bool known = true;
        std::uint8_t fill[3] = {0, 0, 0}, stroke[3] = {0, 0, 0};
        float ca = 1, CA = 1;
        float width = 1, miter = 10;
        scene::LineCap cap = scene::LineCap::Butt;
        scene::LineJoin join = scene::LineJoin::Miter;
        std::vector<float> dash;
    };
    struct Stream {
        std::string content;
        State state;
        scene::Affine ctm;  // current space → scene page space
    };
    enum class PushKind : std::uint8_t { Save, Group, Form };
    struct Push {
        PushKind kind;
        State state;
        scene::Affine ctm;
        float opacity = 1;
    };

    std::string& out() { return streams_.back().content; }
    // A form XObject of `content` over `box` (a transparency group when asked); its name.
    Result<std::string> write_form(const std::string& content, const Box& box, bool transparency_group);
    void save();
    void apply(std::string& out, State& state, const std::optional<PdfFill>& fill, const std::optional<PdfStroke>& stroke);

    Document& doc_;
    double width_, height_;
    std::vector<Stream> streams_;  // the page, then open opacity groups
    std::vector<Push> pushes_;
    std::string scratch_;
    const scene::Path* memo_path_ = nullptr;  // the last path drawn, and its operators
    int memo_decimals_ = 0;
    bool memo_ok_ = false;
    std::string memo_text_;
    int decimals_ = 3;  // for coordinates under the current transform
    std::optional<PdfFill> fill_;
    std::optional<PdfStroke> stroke_;
};

}  // namespace corvaxel::pdf::detail
