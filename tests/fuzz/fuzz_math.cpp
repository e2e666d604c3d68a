// Math labels from the fuzzer's bytes: each byte pair picks a piece of the typesetter's vocabulary
// (commands, symbols, braces, scripts, environments, damaged ones among them) or, now and then,
// raw text, under both math font sets; laid out, measured, listed for unknown commands and drawn.
#include <cstdint>

#include "../cpp/math_vocabulary.hpp"  // the vocabulary the C++ tests draw labels from
#include "input.hpp"
#include "math/math.hpp"
#include "raster/renderer.hpp"
#include "text/text.hpp"
#include "util/utf8.hpp"

using namespace corvaxel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::vector<std::string>& pieces = math_vocabulary();
    const bool stix = in.flag();
    const float pt = 2.0f + static_cast<float>(in.below(30));
    std::string label;
    while (!in.empty() && label.size() < 4096) {
        if (in.below(16) == 0)
            label += in.text(4);  // raw bytes of a str: kept only where valid UTF-8
        else
            label += pieces[in.below(static_cast<std::uint32_t>(pieces.size()))];
    }
    if (!utf8_valid(label)) return 0;  // a Python str always arrives as valid UTF-8
    (void)text::set_mathtext_fontset(stix ? "stix" : "sans");
    const text::FontKind kind = in.flag() ? text::FontKind::BodyBold : text::FontKind::Body;
    (void)math::measure_math(label, pt, kind);
    (void)math::math_unknown_commands(label, pt, kind);
    scene::Scene s;
    s.width = 200, s.height = 60;
    math::add_math(s, 4, 40, label, pt, {0, 0, 0, 255}, kind);
    if (size && data[0] % 8 == 0) (void)raster::write_png(s, {36, false});
    return 0;
}
