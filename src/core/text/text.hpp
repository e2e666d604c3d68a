// Text and fonts: which face draws a piece of text (host fonts through the font database, the
// embedded faces, the fallback chain), shaping into positioned glyphs, vertical metrics and
// character coverage. Every face handed out is a FontData whose bytes are shared, never copied
// per call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/scene.hpp"
#include "text/face.hpp"
#include "util/result.hpp"

namespace corvaxel::text {

using scene::FontData;
using scene::GlyphRun;

// ---- Resolution and settings -------------------------------------------------------------------

struct FaceStyle {
    bool bold = false;
    bool italic = false;
    friend auto operator<=>(const FaceStyle&, const FaceStyle&) = default;
};

struct ResolvedFace {
    std::string family;
    std::string postscript_name;
    FontData face;
};

// "Arial", "Helvetica", "Liberation Sans".
std::vector<std::string> default_sans_serif();

// The first family (in order) that the host font database has and whose data reads and parses,
// matched at weight 700/400 and italic/normal style; the embedded Liberation Sans otherwise.
ResolvedFace resolve_from_host(const std::vector<std::string>& families, bool bold, bool italic);

// resolve_from_host against the preferred families, cached per style until the preferences change.
ResolvedFace resolve_body(bool bold, bool italic);

// Regular, bold, italic, bold-italic.
std::array<FontData, 4> body_faces();

const FontData& fira_math_font();
const FontData& stix_math_font();
const FontData& math_symbol_font();

// The math face of the current math font set: STIX Two Math under "stix", Fira Math under "sans".
FontData math_font();

// The faces tried, in order, for characters the primary face lacks. Built once per process; its
// first entry is the math face of the moment it was built.
const std::vector<FontData>& fallback_faces();

// What a text call is set in: one of the four body faces (in the order of body_faces) or the
// math face of the current math font set.
enum class FontKind : std::uint8_t { Body, BodyBold, BodyItalic, BodyBoldItalic, Math };

// The body kind of a style.
constexpr FontKind body_kind(FaceStyle style) {
    return static_cast<FontKind>((style.bold ? 1 : 0) + (style.italic ? 2 : 0));
}

// The face a font kind selects.
FontData font_for_kind(FontKind kind);

// The bold and italic flags a font kind asks for (neither for the math face).
FaceStyle style_of_kind(FontKind kind);

// The faces the math engine uses for one call.
struct MathFonts {
    FontData regular, italic, bold, bold_italic;
    std::vector<FontData> fallback;
    FontData symbol;
    std::optional<FontData> backup_math;  // STIX Two Math under "sans"
    FontData math;
    bool bold_kind = false, italic_kind = false;
    bool stix = false;
};

// `body` in the order of body_faces.
MathFonts math_fonts(const FontData& math, const std::array<FontData, 4>& body, FontKind kind);

// Stores the preferred sans-serif families (empty: the default) and forgets the resolved faces.
void set_sans_serif(std::vector<std::string> families);
std::vector<std::string> get_sans_serif();

// "sans" or "stix"; anything else is a value error and changes nothing.
Status set_mathtext_fontset(std::string_view name);
std::string get_mathtext_fontset();

std::string resolved_font_name();
// ("body", family), ("body-bold", ...), ("body-italic", ...), ("body-bolditalic", ...).
std::vector<std::pair<std::string, std::string>> resolved_font_variants();
// The whole font file of the regular body face (a whole collection for a face inside one).
SharedBytes body_font_bytes();

// ---- Shaping -----------------------------------------------------------------------------------

// Whitespace and control characters: they never choose a face and are never reported missing.
bool is_neutral(char32_t cp);

// Shapes the text with one face at `size` points. Fails with "invalid font data" when the bytes
// do not parse.
Result<GlyphRun> shape_text(const FontData& face, std::string_view text, float size);

// The total advance of shape_text's glyphs, summed in order in single precision.
Result<float> text_advance(const FontData& face, std::string_view text, float size);

// Runs end to end on one baseline: each character in the first face (primary, then the chain)
// that has it; neutral characters stay with the run before them. At least one run.
Result<std::vector<GlyphRun>> shape_with_fallback(const FontData& primary, std::span<const FontData> chain,
                                                  std::string_view text, float size);

// Appends a text node with the fallback-shaped runs of `text` in the face of `font_kind`.
Status add_text(scene::Scene& scene, double x, double y, std::string_view text, float size, scene::Color color,
                FontKind font_kind);

// ---- Metrics and coverage ----------------------------------------------------------------------

// Points; offsets y down from the baseline.
struct VMetrics {
    float ascent = 0, descent = 0, line_gap = 0;
    float underline_offset = 0, underline_thickness = 0;
    float strikeout_offset = 0, strikeout_thickness = 0;
};

Result<RawVMetrics> raw_vmetrics(const FontData& face);

// Scaled metrics from the raw metrics kept with each opened face (at most 64 faces).
Result<VMetrics> font_vmetrics(const FontData& face, float size);

// The characters of `text` the face cannot draw, each once, in order of first occurrence; every
// non-neutral character when the bytes do not parse.
std::vector<char32_t> missing_glyphs(const FontData& face, std::string_view text);

// Whether the face maps the character to a glyph.
bool covers(const FontData& face, char32_t cp);

// The characters that neither the face nor any face of the chain can draw.
std::vector<char32_t> missing_with_fallback(const FontData& face, std::span<const FontData> chain,
                                            std::string_view text);

}  // namespace corvaxel::text
