#include "util/scale.hpp"

#include <charconv>

namespace corvaxel {

namespace {

// The symlog threshold after the colon: a whole decimal number, optionally signed; anything
// unusable as a half-width (junk, empty, ≤ 0, infinite, NaN) gives the default.
double parse_threshold(std::string_view text) {
    constexpr double fallback = 1.0;
    // from_chars takes a leading '-' but not '+'; a second sign stays an error.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return fallback;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end) return fallback;
    return std::isfinite(value) && value > 0 ? value : fallback;
}

}  // namespace

ScaleFn parse_scale(std::string_view name) {
    if (name == "log") return {ScaleKind::Log};
    if (name == "logit") return {ScaleKind::Logit};
    if (name == "symlog") return {ScaleKind::Symlog, 1.0};
    const auto colon = name.find(':');
    if (colon == std::string_view::npos || name.substr(0, colon) != "symlog") return {};
    return {ScaleKind::Symlog, parse_threshold(name.substr(colon + 1))};
}

}  // namespace corvaxel
