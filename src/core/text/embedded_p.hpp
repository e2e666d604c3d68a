// Internal to text/: the faces compiled into the module (data/fonts, included byte for byte by embedded_fonts.S).
#pragma once

#include <cstdint>
#include <span>

#include "scene/scene.hpp"

namespace corvaxel::text {

enum class EmbeddedFace {
    LiberationSansRegular,
    LiberationSansBold,
    LiberationSansItalic,
    LiberationSansBoldItalic,
    FiraMath,
    StixTwoMath,
    MathSymbols,  // the DejaVu Sans symbol subset
};

// The bytes as linked into the module.
std::span<const std::uint8_t> embedded_data(EmbeddedFace face);

// The face as a FontData (index 0). Its buffer is made once per process, on first use, and every
// later caller shares it.
const scene::FontData& embedded_font(EmbeddedFace face);

}  // namespace corvaxel::text
