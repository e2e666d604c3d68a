// Text from the fuzzer's bytes (any code point a Python str can hold, controls, marks and
// characters no face has among them), shaped, measured, checked for coverage and drawn.
#include <cstdint>

#include "input.hpp"
#include "raster/renderer.hpp"
#include "svg/svg.hpp"
#include "text/text.hpp"
#include "util/utf8.hpp"

using namespace corvaxel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    // Code points from three bytes, without the surrogates a str given to the module cannot hold.
    std::string text;
    while (!in.empty() && text.size() < 256) {
        char32_t cp = (char32_t(in.byte()) << 16 | char32_t(in.byte()) << 8 | in.byte()) % 0x110000;
        if (in.flag()) cp &= 0x7F;  // mostly ASCII, controls included
        if (cp >= 0xD800 && cp < 0xE000) continue;
        utf8_append(text, cp);
    }
    const auto kind = static_cast<text::FontKind>(data && size ? data[0] % 5 : 0);
    const float size_pt = size ? float(data[size - 1]) / 8 : 0;

    const text::FontData face = text::font_for_kind(kind);
    (void)text::text_advance(face, text, size_pt);
    (void)text::missing_with_fallback(face, text::fallback_faces(), text);
    (void)text::shape_with_fallback(face, text::fallback_faces(), text, size_pt);

    scene::Scene s;
    s.width = 120, s.height = 30;
    (void)text::add_text(s, 2, 20, text, size_pt, {0, 0, 0, 255}, kind);
    (void)raster::write_png(s, {72, false});
    // The SVG embeds whole font files, which would be most of the time spent: one input in 256
    // writes it (the scene target writes text to SVG too).
    if (size && data[0] == 0x5A) {
        svg::SvgOptions options;
        options.dpi = 72;
        (void)svg::write_svg(s, options);
    }
    return 0;
}
