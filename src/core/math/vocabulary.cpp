/*
 * Holds the typesetter's one command table, which find_command searches by binary search, and two
 * small tables that are scanned in order: delimiter names and environment names. Small constexpr
 * helpers build each Command. Each helper fills only the fields its kind reads and leaves the rest
 * at their member defaults. A compile-time check stops the build if the table is not in strictly
 * increasing name order. Binary search depends on that order, and the strict order also rules out
 * duplicate names. The longest name length is also worked out at compile time, so lookups can
 * reject longer names before searching.
 */
#include "math/vocabulary_p.hpp"

#include <algorithm>
#include <iterator>

namespace corvaxel::math {

namespace {

// The values go into Command's members by position (name, kind, cls, code), so em, arg and wide
// keep their defaults.
constexpr Command symbol(std::string_view n, char32_t code, AtomClass cls) {
    return {n, CommandKind::Symbol, cls, code};
}
// Records the Op class and leaves code at 0: no glyph is stored for an operator name.
constexpr Command operator_name(std::string_view n) { return {n, CommandKind::Operator, AtomClass::Op}; }
// The 0 only fills code so that the width can reach em by position; negative widths such as the
// one for "!" are kept as they are.
constexpr Command space(std::string_view n, float em) { return {n, CommandKind::Space, AtomClass::Ord, 0, em}; }
// The FontStyle value is narrowed to one byte; every style code from 0 to 10 fits.
constexpr Command font_style(std::string_view n, FontStyle style) {
    return {n, CommandKind::FontStyle, AtomClass::Ord, 0, 0, static_cast<std::uint8_t>(style)};
}
// The bool becomes arg 1 or 0: only "displaystyle" passes true, and the text and script styles
// pass false.
constexpr Command math_style(std::string_view n, bool display) {
    return {n, CommandKind::MathStyle, AtomClass::Ord, 0, 0, display};
}
// The table passes 1 for "limits" and 0 for "nolimits".
constexpr Command limits(std::string_view n, std::uint8_t mode) {
    return {n, CommandKind::Limits, AtomClass::Ord, 0, 0, mode};
}
// Commands that share a shape differ only in wide: "hat" and "widehat" both use Hat, with wide
// false and true.
constexpr Command accent(std::string_view n, AccentShape shape, bool wide) {
    return {n, CommandKind::Accent, AtomClass::Ord, 0, 0, static_cast<std::uint8_t>(shape), wide};
}
// box is true for "colorbox" and false for "textcolor".
constexpr Command colour(std::string_view n, bool box) { return {n, CommandKind::Colour, AtomClass::Ord, 0, 0, box}; }
// "frac", "dfrac" and "tfrac" all store Construction::Fraction, so in this table only their names
// tell them apart.
constexpr Command construction(std::string_view n, Construction c) {
    return {n, CommandKind::Construction, AtomClass::Ord, 0, 0, static_cast<std::uint8_t>(c)};
}
// Every field other than name and kind stays at its default.
constexpr Command environment(std::string_view n) { return {n, CommandKind::Environment}; }

// Sorted by name (byte order) for binary search.
constexpr Command kCommands[] = {
    space(" ", 0.25f),
    space("!", -0.16667f),
    space(",", 0.16667f),
    space(":", 0.22222f),
    space(";", 0.27778f),
    symbol("Box", 0x25A1, AtomClass::Ord),
    symbol("Delta", 0x0394, AtomClass::Ord),
    symbol("Gamma", 0x0393, AtomClass::Ord),
    symbol("Im", 0x2111, AtomClass::Ord),
    symbol("Lambda", 0x039B, AtomClass::Ord),
    symbol("Leftarrow", 0x21D0, AtomClass::Rel),
    symbol("Leftrightarrow", 0x21D4, AtomClass::Rel),
    symbol("Longrightarrow", 0x27F9, AtomClass::Rel),
    symbol("Omega", 0x03A9, AtomClass::Ord),
    symbol("Phi", 0x03A6, AtomClass::Ord),
    symbol("Pi", 0x03A0, AtomClass::Ord),
    operator_name("Pr"),
    symbol("Psi", 0x03A8, AtomClass::Ord),
    symbol("Re", 0x211C, AtomClass::Ord),
    symbol("Rightarrow", 0x21D2, AtomClass::Rel),
    symbol("Sigma", 0x03A3, AtomClass::Ord),
    symbol("Theta", 0x0398, AtomClass::Ord),
    symbol("Upsilon", 0x03A5, AtomClass::Ord),
    symbol("Xi", 0x039E, AtomClass::Ord),
    accent("acute", AccentShape::Acute, false),
    symbol("aleph", 0x2135, AtomClass::Ord),
    symbol("alpha", 0x03B1, AtomClass::Ord),
    symbol("amalg", 0x2A3F, AtomClass::Bin),
    symbol("angle", 0x2220, AtomClass::Ord),
    symbol("approx", 0x2248, AtomClass::Rel),
    operator_name("arccos"),
    operator_name("arcsin"),
    operator_name("arctan"),
    operator_name("arg"),
    operator_name("argmax"),
    operator_name("argmin"),
    symbol("ast", 0x2217, AtomClass::Bin),
    symbol("asymp", 0x224D, AtomClass::Rel),
    accent("bar", AccentShape::Bar, true),
    environment("begin"),
    symbol("beta", 0x03B2, AtomClass::Ord),
    symbol("beth", 0x2136, AtomClass::Ord),
    symbol("bigcap", 0x22C2, AtomClass::Op),
    symbol("bigcup", 0x22C3, AtomClass::Op),
    symbol("bigodot", 0x2A00, AtomClass::Op),
    symbol("bigoplus", 0x2A01, AtomClass::Op),
    symbol("bigotimes", 0x2A02, AtomClass::Op),
    symbol("bigsqcup", 0x2A06, AtomClass::Op),
    symbol("bigtriangledown", 0x25BD, AtomClass::Bin),
    symbol("bigtriangleup", 0x25B3, AtomClass::Bin),
    symbol("biguplus", 0x2A04, AtomClass::Op),
    symbol("bigvee", 0x22C1, AtomClass::Op),
    symbol("bigwedge", 0x22C0, AtomClass::Op),
    construction("binom", Construction::Binom),
    symbol("bot", 0x22A5, AtomClass::Ord),
    symbol("bowtie", 0x22C8, AtomClass::Rel),
    accent("breve", AccentShape::Breve, false),
    symbol("bullet", 0x2219, AtomClass::Bin),
    symbol("cap", 0x2229, AtomClass::Bin),
    symbol("cdot", 0x22C5, AtomClass::Bin),
    symbol("cdots", 0x22EF, AtomClass::Inner),
    accent("check", AccentShape::Check, false),
    symbol("checkmark", 0x2713, AtomClass::Ord),
    symbol("chi", 0x03C7, AtomClass::Ord),
    symbol("circ", 0x2218, AtomClass::Bin),
    symbol("clubsuit", 0x2663, AtomClass::Ord),
    colour("colorbox", true),
    symbol("cong", 0x2245, AtomClass::Rel),
    symbol("coprod", 0x2210, AtomClass::Op),
    operator_name("cos"),
    operator_name("cosh"),
    operator_name("cot"),
    operator_name("coth"),
    operator_name("csc"),
    symbol("cup", 0x222A, AtomClass::Bin),
    symbol("dagger", 0x2020, AtomClass::Bin),
    symbol("dashv", 0x22A3, AtomClass::Rel),
    symbol("ddagger", 0x2021, AtomClass::Bin),
    accent("ddot", AccentShape::DDot, false),
    symbol("ddots", 0x22F1, AtomClass::Inner),
    operator_name("deg"),
    symbol("degree", 0x00B0, AtomClass::Ord),
    symbol("delta", 0x03B4, AtomClass::Ord),
    operator_name("det"),
    construction("dfrac", Construction::Fraction),
    symbol("diamond", 0x22C4, AtomClass::Bin),
    symbol("diamondsuit", 0x2662, AtomClass::Ord),
    operator_name("dim"),
    math_style("displaystyle", true),
    symbol("div", 0x00F7, AtomClass::Bin),
    accent("dot", AccentShape::Dot, false),
    symbol("doteq", 0x2250, AtomClass::Rel),
    symbol("dots", 0x2026, AtomClass::Inner),
    symbol("downarrow", 0x2193, AtomClass::Rel),
    symbol("ell", 0x2113, AtomClass::Ord),
    symbol("emptyset", 0x2205, AtomClass::Ord),
    symbol("epsilon", 0x03B5, AtomClass::Ord),
    symbol("equiv", 0x2261, AtomClass::Rel),
    symbol("eta", 0x03B7, AtomClass::Ord),
    symbol("exists", 0x2203, AtomClass::Ord),
    operator_name("exp"),
    symbol("flat", 0x266D, AtomClass::Ord),
    symbol("forall", 0x2200, AtomClass::Ord),
    construction("frac", Construction::Fraction),
    symbol("gamma", 0x03B3, AtomClass::Ord),
    operator_name("gcd"),
    symbol("ge", 0x2265, AtomClass::Rel),
    symbol("geq", 0x2265, AtomClass::Rel),
    symbol("gets", 0x2190, AtomClass::Rel),
    symbol("gg", 0x226B, AtomClass::Rel),
    accent("grave", AccentShape::Grave, false),
    accent("hat", AccentShape::Hat, false),
    symbol("hbar", 0x210F, AtomClass::Ord),
    symbol("heartsuit", 0x2661, AtomClass::Ord),
    operator_name("hom"),
    symbol("hookleftarrow", 0x21A9, AtomClass::Rel),
    symbol("hookrightarrow", 0x21AA, AtomClass::Rel),
    symbol("hslash", 0x210F, AtomClass::Ord),
    symbol("iiint", 0x222D, AtomClass::Op),
    symbol("iint", 0x222C, AtomClass::Op),
    symbol("in", 0x2208, AtomClass::Rel),
    operator_name("inf"),
    symbol("infty", 0x221E, AtomClass::Ord),
    symbol("int", 0x222B, AtomClass::Op),
    symbol("iota", 0x03B9, AtomClass::Ord),
    symbol("kappa", 0x03BA, AtomClass::Ord),
    operator_name("ker"),
    symbol("lambda", 0x03BB, AtomClass::Ord),
    symbol("land", 0x2227, AtomClass::Bin),
    symbol("langle", 0x27E8, AtomClass::Open),
    symbol("lceil", 0x2308, AtomClass::Open),
    symbol("ldots", 0x2026, AtomClass::Punct),
    symbol("le", 0x2264, AtomClass::Rel),
    construction("left", Construction::Left),
    symbol("leftarrow", 0x2190, AtomClass::Rel),
    symbol("leftrightarrow", 0x2194, AtomClass::Rel),
    symbol("leq", 0x2264, AtomClass::Rel),
    symbol("lfloor", 0x230A, AtomClass::Open),
    operator_name("lg"),
    operator_name("lim"),
    operator_name("liminf"),
    limits("limits", 1),
    operator_name("limsup"),
    symbol("ll", 0x226A, AtomClass::Rel),
    operator_name("ln"),
    symbol("lnot", 0x00AC, AtomClass::Ord),
    operator_name("log"),
    symbol("longleftarrow", 0x27F5, AtomClass::Rel),
    symbol("longrightarrow", 0x27F6, AtomClass::Rel),
    symbol("lor", 0x2228, AtomClass::Bin),
    symbol("mapsto", 0x21A6, AtomClass::Rel),
    font_style("mathbb", kStyleBb),
    font_style("mathbf", kStyleBf),
    font_style("mathbfit", kStyleBfIt),
    font_style("mathcal", kStyleCal),
    font_style("mathfrak", kStyleFrak),
    font_style("mathit", kStyleIt),
    font_style("mathrm", kStyleRm),
    font_style("mathscr", kStyleCal),
    font_style("mathsf", kStyleSf),
    font_style("mathsfbf", kStyleSfBf),
    font_style("mathtt", kStyleTt),
    operator_name("max"),
    symbol("measuredangle", 0x2221, AtomClass::Ord),
    symbol("mid", 0x2223, AtomClass::Rel),
    operator_name("min"),
    symbol("models", 0x22A8, AtomClass::Rel),
    symbol("mp", 0x2213, AtomClass::Bin),
    symbol("mu", 0x03BC, AtomClass::Ord),
    symbol("nabla", 0x2207, AtomClass::Ord),
    symbol("natural", 0x266E, AtomClass::Ord),
    symbol("ne", 0x2260, AtomClass::Rel),
    symbol("nearrow", 0x2197, AtomClass::Rel),
    symbol("neg", 0x00AC, AtomClass::Ord),
    symbol("neq", 0x2260, AtomClass::Rel),
    symbol("nexists", 0x2204, AtomClass::Ord),
    symbol("ni", 0x220B, AtomClass::Rel),
    limits("nolimits", 0),
    symbol("notin", 0x2209, AtomClass::Rel),
    symbol("nu", 0x03BD, AtomClass::Ord),
    symbol("nwarrow", 0x2196, AtomClass::Rel),
    symbol("odot", 0x2299, AtomClass::Bin),
    symbol("oint", 0x222E, AtomClass::Op),
    symbol("omega", 0x03C9, AtomClass::Ord),
    symbol("omicron", 0x03BF, AtomClass::Ord),
    symbol("ominus", 0x2296, AtomClass::Bin),
    construction("operatorname", Construction::OperatorName),
    symbol("oplus", 0x2295, AtomClass::Bin),
    symbol("oslash", 0x2298, AtomClass::Bin),
    symbol("otimes", 0x2297, AtomClass::Bin),
    accent("overline", AccentShape::Bar, true),
    symbol("owns", 0x220B, AtomClass::Rel),
    symbol("parallel", 0x2225, AtomClass::Rel),
    symbol("partial", 0x2202, AtomClass::Ord),
    symbol("perp", 0x22A5, AtomClass::Rel),
    symbol("phi", 0x03C6, AtomClass::Ord),
    symbol("pi", 0x03C0, AtomClass::Ord),
    symbol("pm", 0x00B1, AtomClass::Bin),
    symbol("prec", 0x227A, AtomClass::Rel),
    symbol("preceq", 0x2AAF, AtomClass::Rel),
    symbol("prime", 0x2032, AtomClass::Ord),
    symbol("prod", 0x220F, AtomClass::Op),
    symbol("propto", 0x221D, AtomClass::Rel),
    symbol("psi", 0x03C8, AtomClass::Ord),
    space("qquad", 2.0f),
    space("quad", 1.0f),
    symbol("rangle", 0x27E9, AtomClass::Close),
    symbol("rceil", 0x2309, AtomClass::Close),
    symbol("rfloor", 0x230B, AtomClass::Close),
    symbol("rho", 0x03C1, AtomClass::Ord),
    construction("right", Construction::Right),
    symbol("rightarrow", 0x2192, AtomClass::Rel),
    math_style("scriptscriptstyle", false),
    math_style("scriptstyle", false),
    symbol("searrow", 0x2198, AtomClass::Rel),
    operator_name("sec"),
    symbol("setminus", 0x2216, AtomClass::Bin),
    symbol("sharp", 0x266F, AtomClass::Ord),
    symbol("sigma", 0x03C3, AtomClass::Ord),
    symbol("sim", 0x223C, AtomClass::Rel),
    symbol("simeq", 0x2243, AtomClass::Rel),
    operator_name("sin"),
    operator_name("sinh"),
    symbol("spadesuit", 0x2660, AtomClass::Ord),
    symbol("sqcap", 0x2293, AtomClass::Bin),
    symbol("sqcup", 0x2294, AtomClass::Bin),
    construction("sqrt", Construction::Radical),
    symbol("sqsubseteq", 0x2291, AtomClass::Rel),
    symbol("sqsupseteq", 0x2292, AtomClass::Rel),
    symbol("star", 0x22C6, AtomClass::Bin),
    symbol("subset", 0x2282, AtomClass::Rel),
    symbol("subseteq", 0x2286, AtomClass::Rel),
    symbol("succ", 0x227B, AtomClass::Rel),
    symbol("succeq", 0x2AB0, AtomClass::Rel),
    symbol("sum", 0x2211, AtomClass::Op),
    operator_name("sup"),
    symbol("supset", 0x2283, AtomClass::Rel),
    symbol("supseteq", 0x2287, AtomClass::Rel),
    symbol("surd", 0x221A, AtomClass::Ord),
    symbol("swarrow", 0x2199, AtomClass::Rel),
    operator_name("tan"),
    operator_name("tanh"),
    symbol("tau", 0x03C4, AtomClass::Ord),
    construction("text", Construction::Text),
    colour("textcolor", false),
    math_style("textstyle", false),
    construction("tfrac", Construction::Fraction),
    symbol("theta", 0x03B8, AtomClass::Ord),
    accent("tilde", AccentShape::Tilde, false),
    symbol("times", 0x00D7, AtomClass::Bin),
    symbol("to", 0x2192, AtomClass::Rel),
    symbol("top", 0x22A4, AtomClass::Ord),
    symbol("triangle", 0x25B3, AtomClass::Ord),
    symbol("triangleleft", 0x25C1, AtomClass::Bin),
    symbol("triangleright", 0x25B7, AtomClass::Bin),
    symbol("uparrow", 0x2191, AtomClass::Rel),
    symbol("updownarrow", 0x2195, AtomClass::Rel),
    symbol("uplus", 0x228E, AtomClass::Bin),
    symbol("upsilon", 0x03C5, AtomClass::Ord),
    symbol("varepsilon", 0x03B5, AtomClass::Ord),
    symbol("varnothing", 0x2205, AtomClass::Ord),
    symbol("varphi", 0x03D5, AtomClass::Ord),
    symbol("varpi", 0x03D6, AtomClass::Ord),
    symbol("varrho", 0x03F1, AtomClass::Ord),
    symbol("varsigma", 0x03C2, AtomClass::Ord),
    symbol("vartheta", 0x03D1, AtomClass::Ord),
    symbol("vdash", 0x22A2, AtomClass::Rel),
    symbol("vdots", 0x22EE, AtomClass::Inner),
    accent("vec", AccentShape::Vec, true),
    symbol("vee", 0x2228, AtomClass::Bin),
    symbol("wedge", 0x2227, AtomClass::Bin),
    accent("widehat", AccentShape::Hat, true),
    accent("widetilde", AccentShape::Tilde, true),
    symbol("wp", 0x2118, AtomClass::Ord),
    symbol("wr", 0x2240, AtomClass::Bin),
    symbol("xi", 0x03BE, AtomClass::Ord),
    symbol("zeta", 0x03B6, AtomClass::Ord),
};

// Strict less-than between neighbours fails on duplicates as well as on reversed pairs.
// string_view compares bytes, so " " (0x20) sorts before "!" (0x21), and every uppercase name such
// as "Xi" sorts before lowercase "acute".
constexpr bool sorted_and_unique() {
    // The loop starts at 1 so that each entry is compared with the one before it; a table of one
    // entry passes.
    for (std::size_t i = 1; i < std::size(kCommands); ++i)
        if (!(kCommands[i - 1].name < kCommands[i].name)) return false;
    return true;
}
// An entry added out of order stops compilation instead of making later lookups miss without any
// sign.
static_assert(sorted_and_unique());

// For this table the result is 17, the length of "scriptscriptstyle"; the next longest is
// "bigtriangledown" at 15.
constexpr std::size_t longest_name() {
    std::size_t n = 0;
    for (const Command& c : kCommands) n = std::max(n, c.name.size());
    return n;
}
// No name longer than the longest in the table can be known: such names skip the search.
constexpr std::size_t kLongestName = longest_name();

}  // namespace

// The name comes without the backslash. The result points into the static table, so it stays valid
// for the life of the program, and nullptr means the command is unknown. lower_bound finds the
// first entry whose name is not less than the one asked for, and only an exact match counts. For
// example, "sinx" lands on "spadesuit" and is rejected, while "" lands on " " and is also
// rejected.
const Command* find_command(std::string_view name) {
    // With kLongestName at 17, any name of 18 or more bytes returns nullptr without searching.
    if (name.size() > kLongestName) return nullptr;
    const auto it = std::lower_bound(std::begin(kCommands), std::end(kCommands), name,
                                     [](const Command& c, std::string_view n) { return c.name < n; });
    // The search reaches the end for names that sort after "zeta", such as "zz", so the end check
    // must come before dereferencing.
    return it != std::end(kCommands) && it->name == name ? it : nullptr;
}

// The span covers the whole array in name order; it is the same data find_command searches.
std::span<const Command> commands() { return kCommands; }

// Scans 22 pairs in order, comparing names exactly and with case. Symbol and word forms can select
// the same character, as "{" and "lbrace" both do. "." gives a value equal to kNoDelimiter rather
// than nullopt, so an explicit "no delimiter" is told apart from an unknown name, which gives
// nullopt.
std::optional<char32_t> delimiter_by_name(std::string_view name) {
    static constexpr std::pair<std::string_view, char32_t> kNames[] = {
        {"(", U'('},         {")", U')'},         {"[", U'['},         {"]", U']'},          {"{", U'{'},
        {"}", U'}'},         {"|", U'|'},         {"/", U'/'},         {".", U'.'},          {"vert", U'|'},
        {"Vert", 0x2016},    {"lbrace", U'{'},    {"rbrace", U'}'},    {"langle", 0x27E8},   {"rangle", 0x27E9},
        {"lceil", 0x2308},   {"rceil", 0x2309},   {"lfloor", 0x230A},  {"rfloor", 0x230B},   {"uparrow", 0x2191},
        {"downarrow", 0x2193}, {"backslash", U'\\'},
    };
    // The names in the table are all different, so the first match is the only match and the order
    // of the pairs does not change the result.
    for (const auto& [n, c] : kNames)
        if (n == name) return c;
    return std::nullopt;
}

// Unlike the other lookups, this one takes a UTF-32 name. Only "cases" sets left_aligned, with a
// left brace and no right delimiter. The matrix names choose matching delimiters on both sides.
Environment environment(std::u32string_view name) {
    static constexpr std::pair<std::u32string_view, Environment> kEnvironments[] = {
        {U"pmatrix", {U'(', U')'}},          {U"bmatrix", {U'[', U']'}},
        {U"Bmatrix", {U'{', U'}'}},          {U"vmatrix", {U'|', U'|'}},
        {U"Vmatrix", {0x2016, 0x2016}},      {U"cases", {U'{', kNoDelimiter, true}},
    };
    for (const auto& [n, e] : kEnvironments)
        if (n == name) return e;
    // An unknown name gets the member defaults: kNoDelimiter on both sides and centred cells.
    return {};
}

}  // namespace corvaxel::math
