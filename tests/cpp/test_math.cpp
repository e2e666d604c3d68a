#include <doctest/doctest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "math/math.hpp"
#include "math_vocabulary.hpp"
#include "text/text.hpp"

using namespace corvaxel;
using namespace corvaxel::math;

namespace {

// Every draw's numbers are finite and every glyph run is usable.
bool sound(const Box& box) {
    if (!std::isfinite(box.width) || !std::isfinite(box.ascent) || !std::isfinite(box.depth)) return false;
    for (const Draw& d : box.draws) {
        if (const auto* g = std::get_if<GlyphDraw>(&d)) {
            if (!std::isfinite(g->dx) || !std::isfinite(g->dy) || !g->run.font.bytes) return false;
        } else {
            const scene::Path& p = std::holds_alternative<FillDraw>(d) ? std::get<FillDraw>(d).path
                                                                     : std::get<StrokeDraw>(d).path;
            for (const auto& s : p)
                for (int k = 0; k < s.point_count(); ++k)
                    if (!std::isfinite(s.pts[k].x) || !std::isfinite(s.pts[k].y)) return false;
        }
    }
    return true;
}

// A random label from the typesetter's own vocabulary and syntax, damaged now and then.
std::string random_label(std::mt19937_64& rng) {
    const std::vector<std::string>& kPieces = math_vocabulary();
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
    std::uniform_int_distribution<int> len(0, 24);
    std::string label = rng() % 8 ? "$" : "";
    const int n = len(rng);
    for (int i = 0; i < n; ++i) label += kPieces[pick(rng)];
    if (rng() % 3) label += "$";
    return label;
}

}  // namespace

TEST_CASE("random labels from the vocabulary lay out soundly under both font sets") {
    // CORVAXEL_FUZZ_MATH sets the number of labels (a million under the sanitizers); a quick run otherwise.
    std::size_t count = 3000;
    if (const char* env = std::getenv("CORVAXEL_FUZZ_MATH")) count = std::strtoull(env, nullptr, 10);
    std::mt19937_64 rng(20261213);
    const auto body = text::body_faces();
    const text::MathFonts sets[] = {text::math_fonts(text::fira_math_font(), body, text::FontKind::Body),
                                    [&] {
                                        auto f = text::math_fonts(text::stix_math_font(), body, text::FontKind::BodyBoldItalic);
                                        f.stix = true;
                                        f.backup_math.reset();
                                        return f;
                                    }()};
    std::size_t clean = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string label = random_label(rng);
        const auto& fonts = sets[i % 2];
        const float size = i % 7 == 0 ? 4.0f : 12.0f;
        const Box box = build_layout(fonts, label, size);
        unknown_commands(fonts, label, size);
        if (sound(box)) {
            ++clean;
        } else {
            FAIL_CHECK("unsound layout for " << label);
        }
    }
    CHECK(clean == count);
    MESSAGE(clean << " random labels ran clean");
}

TEST_CASE("deep nesting is parsed without recursion") {
    const auto fonts = text::math_fonts(text::fira_math_font(), text::body_faces(), text::FontKind::Body);
    for (const std::string open : {"{", "\\frac{", "\\sqrt{", "\\left(", "x^{", "\\begin{matrix}", "\\hat{"}) {
        std::string label = "$";
        for (int i = 0; i < 10000; ++i) label += open;
        label += "x$";
        CAPTURE(open);
        CHECK(sound(build_layout(fonts, label, 12.0f)));
    }
}

TEST_CASE("a brace, \\right or \\end is matched only inside the span that is being read") {
    const auto fonts = text::math_fonts(text::fira_math_font(), text::body_faces(), text::FontKind::Body);
    struct Case {
        const char* label;
        const char* same_as;  // lays out alike
        std::vector<std::string> unknown;
    };
    const Case cases[] = {
        // The \right after the group belongs to no \left: it is read and dropped.
        {"${\\left( x}\\right)$", "${\\left( x}$", {}},
        // An unclosed brace runs to the end of its span, not into the next one.
        {"$\\frac{a}{b$", "$\\frac{a}{b}$", {}},
        {"$\\sqrt[{3]{x}$", "$\\sqrt[{3}]{x}$", {}},
        // Braces do not hide a \right from its \left; the brace left open runs to the \right.
        {"$\\left( a {\\right) b$", "$\\left( a {}\\right) b$", {}},
        // Escaped braces are no braces (and are unknown commands).
        {"${a\\}b}$", "${a\\}b}$", {"}"}},
        {"$\\left\\{ x \\right\\}$", "$\\left\\lbrace x \\right\\rbrace$", {}},
        // Nested pairs are skipped; a stray \end is an unknown command.
        {"$\\left( \\left[ x \\right] \\right)$", "$\\left( {\\left[ x \\right]} \\right)$", {}},
        {"${\\begin{matrix} a}\\end{matrix}$", "${\\begin{matrix} a}\\end matrix$", {"end"}},
        {"$\\begin{pmatrix}\\begin{matrix}a\\end{matrix}\\end{pmatrix}$",
         "$\\begin{pmatrix}{\\begin{matrix}a\\end{matrix}}\\end{pmatrix}$", {}},
    };
    for (const Case& k : cases) {
        CAPTURE(std::string(k.label));
        const Box a = build_layout(fonts, k.label, 12.0f), b = build_layout(fonts, k.same_as, 12.0f);
        CHECK(a.draws.size() == b.draws.size());
        CHECK(a.width == doctest::Approx(b.width));
        CHECK(a.ascent == doctest::Approx(b.ascent));
        CHECK(a.depth == doctest::Approx(b.depth));
        CHECK(unknown_commands(fonts, k.label, 12.0f) == k.unknown);
    }
}

TEST_CASE("split_segments: dollars switch modes, backslash-dollar is a literal dollar") {
    const auto segs = split_segments("a$b$c");
    REQUIRE(segs.size() == 3);
    CHECK((!segs[0].is_math && segs[0].text == U"a"));
    CHECK((segs[1].is_math && segs[1].text == U"b"));
    CHECK((!segs[2].is_math && segs[2].text == U"c"));
    const auto one = split_segments("$x$");
    REQUIRE(one.size() == 3);
    CHECK((one[0].text.empty() && one[1].text == U"x" && one[2].text.empty()));
    const auto lit = split_segments("\\$5 $a\\$b");
    REQUIRE(lit.size() == 2);
    CHECK(lit[0].text == U"$5 ");
    CHECK((lit[1].is_math && lit[1].text == U"a$b"));  // unclosed: math to the end
    CHECK(split_segments("a\\").back().text == U"a\\");
}
