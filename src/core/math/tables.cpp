/*
 * Holds the fixed lookup tables behind math command names. Symbols carry a code point and an atom
 * class, and there are also operator names, spacing commands, font-style commands and delimiter
 * names, together with the per-character style mapping and the spacing table. Symbols and operator
 * names are sorted arrays searched by binary search. Compile-time checks pin their sizes and their
 * strict byte order, so an entry out of place or a duplicate stops the build. The shorter lists
 * are scanned linearly and the first match wins.
 */
#include "math/tables.hpp"

#include <algorithm>
#include <array>

namespace corvaxel::math {

namespace {

// Sorted by name (byte order) for binary search.
constexpr Symbol kSymbols[] = {
    {"Box", 0x25A1, AtomClass::Ord},
    {"Delta", 0x0394, AtomClass::Ord},
    {"Gamma", 0x0393, AtomClass::Ord},
    {"Im", 0x2111, AtomClass::Ord},
    {"Lambda", 0x039B, AtomClass::Ord},
    {"Leftarrow", 0x21D0, AtomClass::Rel},
    {"Leftrightarrow", 0x21D4, AtomClass::Rel},
    {"Longrightarrow", 0x27F9, AtomClass::Rel},
    {"Omega", 0x03A9, AtomClass::Ord},
    {"Phi", 0x03A6, AtomClass::Ord},
    {"Pi", 0x03A0, AtomClass::Ord},
    {"Psi", 0x03A8, AtomClass::Ord},
    {"Re", 0x211C, AtomClass::Ord},
    {"Rightarrow", 0x21D2, AtomClass::Rel},
    {"Sigma", 0x03A3, AtomClass::Ord},
    {"Theta", 0x0398, AtomClass::Ord},
    {"Upsilon", 0x03A5, AtomClass::Ord},
    {"Xi", 0x039E, AtomClass::Ord},
    {"aleph", 0x2135, AtomClass::Ord},
    {"alpha", 0x03B1, AtomClass::Ord},
    {"amalg", 0x2A3F, AtomClass::Bin},
    {"angle", 0x2220, AtomClass::Ord},
    {"approx", 0x2248, AtomClass::Rel},
    {"ast", 0x2217, AtomClass::Bin},
    {"asymp", 0x224D, AtomClass::Rel},
    {"beta", 0x03B2, AtomClass::Ord},
    {"beth", 0x2136, AtomClass::Ord},
    {"bigcap", 0x22C2, AtomClass::Op},
    {"bigcup", 0x22C3, AtomClass::Op},
    {"bigodot", 0x2A00, AtomClass::Op},
    {"bigoplus", 0x2A01, AtomClass::Op},
    {"bigotimes", 0x2A02, AtomClass::Op},
    {"bigsqcup", 0x2A06, AtomClass::Op},
    {"bigtriangledown", 0x25BD, AtomClass::Bin},
    {"bigtriangleup", 0x25B3, AtomClass::Bin},
    {"biguplus", 0x2A04, AtomClass::Op},
    {"bigvee", 0x22C1, AtomClass::Op},
    {"bigwedge", 0x22C0, AtomClass::Op},
    {"bot", 0x22A5, AtomClass::Ord},
    {"bowtie", 0x22C8, AtomClass::Rel},
    {"bullet", 0x2219, AtomClass::Bin},
    {"cap", 0x2229, AtomClass::Bin},
    {"cdot", 0x22C5, AtomClass::Bin},
    {"cdots", 0x22EF, AtomClass::Inner},
    {"checkmark", 0x2713, AtomClass::Ord},
    {"chi", 0x03C7, AtomClass::Ord},
    {"circ", 0x2218, AtomClass::Bin},
    {"clubsuit", 0x2663, AtomClass::Ord},
    {"cong", 0x2245, AtomClass::Rel},
    {"coprod", 0x2210, AtomClass::Op},
    {"cup", 0x222A, AtomClass::Bin},
    {"dagger", 0x2020, AtomClass::Bin},
    {"dashv", 0x22A3, AtomClass::Rel},
    {"ddagger", 0x2021, AtomClass::Bin},
    {"ddots", 0x22F1, AtomClass::Inner},
    {"degree", 0x00B0, AtomClass::Ord},
    {"delta", 0x03B4, AtomClass::Ord},
    {"diamond", 0x22C4, AtomClass::Bin},
    {"diamondsuit", 0x2662, AtomClass::Ord},
    {"div", 0x00F7, AtomClass::Bin},
    {"doteq", 0x2250, AtomClass::Rel},
    {"dots", 0x2026, AtomClass::Inner},
    {"downarrow", 0x2193, AtomClass::Rel},
    {"ell", 0x2113, AtomClass::Ord},
    {"emptyset", 0x2205, AtomClass::Ord},
    {"epsilon", 0x03B5, AtomClass::Ord},
    {"equiv", 0x2261, AtomClass::Rel},
    {"eta", 0x03B7, AtomClass::Ord},
    {"exists", 0x2203, AtomClass::Ord},
    {"flat", 0x266D, AtomClass::Ord},
    {"forall", 0x2200, AtomClass::Ord},
    {"gamma", 0x03B3, AtomClass::Ord},
    {"ge", 0x2265, AtomClass::Rel},
    {"geq", 0x2265, AtomClass::Rel},
    {"gets", 0x2190, AtomClass::Rel},
    {"gg", 0x226B, AtomClass::Rel},
    {"hbar", 0x210F, AtomClass::Ord},
    {"heartsuit", 0x2661, AtomClass::Ord},
    {"hookleftarrow", 0x21A9, AtomClass::Rel},
    {"hookrightarrow", 0x21AA, AtomClass::Rel},
    {"hslash", 0x210F, AtomClass::Ord},
    {"iiint", 0x222D, AtomClass::Op},
    {"iint", 0x222C, AtomClass::Op},
    {"in", 0x2208, AtomClass::Rel},
    {"infty", 0x221E, AtomClass::Ord},
    {"int", 0x222B, AtomClass::Op},
    {"iota", 0x03B9, AtomClass::Ord},
    {"kappa", 0x03BA, AtomClass::Ord},
    {"lambda", 0x03BB, AtomClass::Ord},
    {"land", 0x2227, AtomClass::Bin},
    {"langle", 0x27E8, AtomClass::Open},
    {"lceil", 0x2308, AtomClass::Open},
    {"ldots", 0x2026, AtomClass::Punct},
    {"le", 0x2264, AtomClass::Rel},
    {"leftarrow", 0x2190, AtomClass::Rel},
    {"leftrightarrow", 0x2194, AtomClass::Rel},
    {"leq", 0x2264, AtomClass::Rel},
    {"lfloor", 0x230A, AtomClass::Open},
    {"ll", 0x226A, AtomClass::Rel},
    {"lnot", 0x00AC, AtomClass::Ord},
    {"longleftarrow", 0x27F5, AtomClass::Rel},
    {"longrightarrow", 0x27F6, AtomClass::Rel},
    {"lor", 0x2228, AtomClass::Bin},
    {"mapsto", 0x21A6, AtomClass::Rel},
    {"measuredangle", 0x2221, AtomClass::Ord},
    {"mid", 0x2223, AtomClass::Rel},
    {"models", 0x22A8, AtomClass::Rel},
    {"mp", 0x2213, AtomClass::Bin},
    {"mu", 0x03BC, AtomClass::Ord},
    {"nabla", 0x2207, AtomClass::Ord},
    {"natural", 0x266E, AtomClass::Ord},
    {"ne", 0x2260, AtomClass::Rel},
    {"nearrow", 0x2197, AtomClass::Rel},
    {"neg", 0x00AC, AtomClass::Ord},
    {"neq", 0x2260, AtomClass::Rel},
    {"nexists", 0x2204, AtomClass::Ord},
    {"ni", 0x220B, AtomClass::Rel},
    {"notin", 0x2209, AtomClass::Rel},
    {"nu", 0x03BD, AtomClass::Ord},
    {"nwarrow", 0x2196, AtomClass::Rel},
    {"odot", 0x2299, AtomClass::Bin},
    {"oint", 0x222E, AtomClass::Op},
    {"omega", 0x03C9, AtomClass::Ord},
    {"omicron", 0x03BF, AtomClass::Ord},
    {"ominus", 0x2296, AtomClass::Bin},
    {"oplus", 0x2295, AtomClass::Bin},
    {"oslash", 0x2298, AtomClass::Bin},
    {"otimes", 0x2297, AtomClass::Bin},
    {"owns", 0x220B, AtomClass::Rel},
    {"parallel", 0x2225, AtomClass::Rel},
    {"partial", 0x2202, AtomClass::Ord},
    {"perp", 0x22A5, AtomClass::Rel},
    {"phi", 0x03C6, AtomClass::Ord},
    {"pi", 0x03C0, AtomClass::Ord},
    {"pm", 0x00B1, AtomClass::Bin},
    {"prec", 0x227A, AtomClass::Rel},
    {"preceq", 0x2AAF, AtomClass::Rel},
    {"prime", 0x2032, AtomClass::Ord},
    {"prod", 0x220F, AtomClass::Op},
    {"propto", 0x221D, AtomClass::Rel},
    {"psi", 0x03C8, AtomClass::Ord},
    {"rangle", 0x27E9, AtomClass::Close},
    {"rceil", 0x2309, AtomClass::Close},
    {"rfloor", 0x230B, AtomClass::Close},
    {"rho", 0x03C1, AtomClass::Ord},
    {"rightarrow", 0x2192, AtomClass::Rel},
    {"searrow", 0x2198, AtomClass::Rel},
    {"setminus", 0x2216, AtomClass::Bin},
    {"sharp", 0x266F, AtomClass::Ord},
    {"sigma", 0x03C3, AtomClass::Ord},
    {"sim", 0x223C, AtomClass::Rel},
    {"simeq", 0x2243, AtomClass::Rel},
    {"spadesuit", 0x2660, AtomClass::Ord},
    {"sqcap", 0x2293, AtomClass::Bin},
    {"sqcup", 0x2294, AtomClass::Bin},
    {"sqsubseteq", 0x2291, AtomClass::Rel},
    {"sqsupseteq", 0x2292, AtomClass::Rel},
    {"star", 0x22C6, AtomClass::Bin},
    {"subset", 0x2282, AtomClass::Rel},
    {"subseteq", 0x2286, AtomClass::Rel},
    {"succ", 0x227B, AtomClass::Rel},
    {"succeq", 0x2AB0, AtomClass::Rel},
    {"sum", 0x2211, AtomClass::Op},
    {"supset", 0x2283, AtomClass::Rel},
    {"supseteq", 0x2287, AtomClass::Rel},
    {"surd", 0x221A, AtomClass::Ord},
    {"swarrow", 0x2199, AtomClass::Rel},
    {"tau", 0x03C4, AtomClass::Ord},
    {"theta", 0x03B8, AtomClass::Ord},
    {"times", 0x00D7, AtomClass::Bin},
    {"to", 0x2192, AtomClass::Rel},
    {"top", 0x22A4, AtomClass::Ord},
    {"triangle", 0x25B3, AtomClass::Ord},
    {"triangleleft", 0x25C1, AtomClass::Bin},
    {"triangleright", 0x25B7, AtomClass::Bin},
    {"uparrow", 0x2191, AtomClass::Rel},
    {"updownarrow", 0x2195, AtomClass::Rel},
    {"uplus", 0x228E, AtomClass::Bin},
    {"upsilon", 0x03C5, AtomClass::Ord},
    {"varepsilon", 0x03B5, AtomClass::Ord},
    {"varnothing", 0x2205, AtomClass::Ord},
    {"varphi", 0x03D5, AtomClass::Ord},
    {"varpi", 0x03D6, AtomClass::Ord},
    {"varrho", 0x03F1, AtomClass::Ord},
    {"varsigma", 0x03C2, AtomClass::Ord},
    {"vartheta", 0x03D1, AtomClass::Ord},
    {"vdash", 0x22A2, AtomClass::Rel},
    {"vdots", 0x22EE, AtomClass::Inner},
    {"vee", 0x2228, AtomClass::Bin},
    {"wedge", 0x2227, AtomClass::Bin},
    {"wp", 0x2118, AtomClass::Ord},
    {"wr", 0x2240, AtomClass::Bin},
    {"xi", 0x03BE, AtomClass::Ord},
    {"zeta", 0x03B6, AtomClass::Ord},
};

// Sorted in byte order, so uppercase "Pr" comes before every lowercase name; binary_search in
// is_operator_name depends on this order.
constexpr std::string_view kOperatorNames[] = {
    "Pr",  "arccos", "arcsin", "arctan", "arg", "argmax", "argmin", "cos",    "cosh",   "cot", "coth", "csc",
    "deg", "det",    "dim",    "exp",    "gcd", "hom",    "inf",    "ker",    "lg",     "lim", "liminf",
    "limsup", "ln",  "log",    "max",    "min", "sec",    "sin",    "sinh",   "sup",    "tan", "tanh",
};

// True only when each key is strictly less than the next. This rejects equal neighbours as well as
// misordered ones, so every name appears once and lower_bound finds a single match.
template <class T, std::size_t N, class Key>
constexpr bool sorted_by(const T (&items)[N], Key key) {
    for (std::size_t i = 1; i < N; ++i)
        if (!(key(items[i - 1]) < key(items[i]))) return false;
    return true;
}
// Pins the entry count, so an added or removed symbol must update this number.
static_assert(std::size(kSymbols) == 194);
// std::string_view compares bytes, so "Xi" sorts before "aleph" and "Box" comes first.
static_assert(sorted_by(kSymbols, [](const Symbol& s) { return s.name; }));
static_assert(std::size(kOperatorNames) == 34);
static_assert(sorted_by(kOperatorNames, [](std::string_view s) { return s; }));

// An exception entry: a character and the code point drawn for it in one style.
struct Mapping {
    char32_t from, to;
};

constexpr Mapping kBb[] = {{U'C', 0x2102}, {U'H', 0x210D}, {U'N', 0x2115}, {U'P', 0x2119},
                           {U'Q', 0x211A}, {U'R', 0x211D}, {U'Z', 0x2124}};
constexpr Mapping kScript[] = {{U'B', 0x212C}, {U'E', 0x2130}, {U'F', 0x2131}, {U'H', 0x210B},
                               {U'I', 0x2110}, {U'L', 0x2112}, {U'M', 0x2133}, {U'R', 0x211B},
                               {U'e', 0x212F}, {U'g', 0x210A}, {U'o', 0x2134}};
constexpr Mapping kFraktur[] = {{U'C', 0x212D}, {U'H', 0x210C}, {U'I', 0x2111}, {U'R', 0x211C}, {U'Z', 0x2128}};

// Scans the table in order and returns the target of the first match, or nullopt when `c` is
// absent.
template <std::size_t N>
std::optional<char32_t> lookup(const Mapping (&table)[N], char32_t c) {
    for (const Mapping& m : table)
        if (m.from == c) return m.to;
    return std::nullopt;
}

// Where each style puts A–Z, a–z, 0–9 and α–ω; 0 leaves the range alone.
struct StyleRanges {
    char32_t upper, lower, digit, greek;
};
// One row per FontStyle value in enum order. A zero field means that range is not shifted in that
// style.
constexpr StyleRanges kStyleRanges[] = {
    {0x1D434, 0x1D44E, 0, 0x1D6FC},        // default math: italic
    {0, 0, 0, 0},                          // mathrm
    {0x1D400, 0x1D41A, 0x1D7CE, 0},        // mathbf
    {0x1D434, 0x1D44E, 0, 0x1D6FC},        // mathit
    {0x1D468, 0x1D482, 0, 0},              // mathbfit
    {0x1D538, 0x1D552, 0x1D7D8, 0},        // mathbb
    {0x1D49C, 0x1D4B6, 0, 0},              // mathcal, mathscr
    {0x1D504, 0x1D51E, 0, 0},              // mathfrak
    {0x1D5A0, 0x1D5BA, 0x1D7E2, 0},        // mathsf
    {0x1D5D4, 0x1D5EE, 0x1D7EC, 0},        // mathsfbf
    {0x1D670, 0x1D68A, 0x1D7F6, 0},        // mathtt
};

}  // namespace

// Rows are the previous atom class and columns the current one, in AtomClass order. An entry at
// position prev × 8 + cur gives 1 thin, 2 medium or 3 thick space, and a negative value applies
// only at level 0. For example, Rel then Ord is −3: a thick space at level 0 and none in scripts.
const std::int8_t kSpacing[64] = {
    0,  1,  -2, -3, 0,  0,  0,  -1,  // Ord
    1,  1,  0,  -3, 0,  0,  0,  -1,  // Op
    -2, -2, 0,  0,  -2, 0,  0,  -2,  // Bin
    -3, -3, 0,  0,  -3, 0,  0,  -3,  // Rel
    0,  0,  0,  0,  0,  0,  0,  0,   // Open
    0,  1,  -2, -3, 0,  0,  0,  -1,  // Close
    -1, -1, 0,  -1, -1, -1, -1, -1,  // Punct
    -1, 1,  -2, -3, -1, 0,  -1, -1,  // Inner
};

// lower_bound returns the first symbol not less than `name`. For "gee" that is "geq", whose name
// differs, so the result is nullptr. An exact name returns a pointer into the static table, which
// stays valid for the whole program.
const Symbol* find_symbol(std::string_view name) {
    const auto it = std::lower_bound(std::begin(kSymbols), std::end(kSymbols), name,
                                     [](const Symbol& s, std::string_view n) { return s.name < n; });
    return it != std::end(kSymbols) && it->name == name ? it : nullptr;
}

// The whole sorted table, in table order.
std::span<const Symbol> symbols() { return kSymbols; }

// Exact match only; a prefix such as "arc" finds nothing.
bool is_operator_name(std::string_view name) {
    return std::binary_search(std::begin(kOperatorNames), std::end(kOperatorNames), name);
}

std::span<const std::string_view> operator_names() { return kOperatorNames; }

// Each name gives a fixed fraction; \quad gives 1 and \qquad 2. "\!" is the only negative value,
// and any name not listed gives nullopt.
std::optional<float> spacing_command(std::string_view name) {
    if (name == " ") return 0.25f;
    if (name == ",") return 0.16667f;
    if (name == ":") return 0.22222f;
    if (name == ";") return 0.27778f;
    if (name == "!") return -0.16667f;
    if (name == "quad") return 1.0f;
    if (name == "qquad") return 2.0f;
    return std::nullopt;
}

// \mathcal and \mathscr both give kStyleCal, so they share one mapping.
std::optional<int> style_command(std::string_view name) {
    static constexpr std::pair<std::string_view, int> kStyles[] = {
        {"mathrm", kStyleRm},   {"mathbf", kStyleBf},     {"mathit", kStyleIt},     {"mathbfit", kStyleBfIt},
        {"mathbb", kStyleBb},   {"mathcal", kStyleCal},   {"mathscr", kStyleCal},   {"mathfrak", kStyleFrak},
        {"mathsf", kStyleSf},   {"mathsfbf", kStyleSfBf}, {"mathtt", kStyleTt},
    };
    for (const auto& [n, s] : kStyles)
        if (n == name) return s;
    return std::nullopt;
}

// Several names alias one character: "vert" and "|" give '|', and "lbrace" and "{" give '{'. "."
// maps to its own character.
std::optional<char32_t> delimiter_by_name(std::string_view name) {
    static constexpr std::pair<std::string_view, char32_t> kNames[] = {
        {"(", U'('},         {")", U')'},         {"[", U'['},         {"]", U']'},          {"{", U'{'},
        {"}", U'}'},         {"|", U'|'},         {"/", U'/'},         {".", U'.'},          {"vert", U'|'},
        {"Vert", 0x2016},    {"lbrace", U'{'},    {"rbrace", U'}'},    {"langle", 0x27E8},   {"rangle", 0x27E9},
        {"lceil", 0x2308},   {"rceil", 0x2309},   {"lfloor", 0x230A},  {"rfloor", 0x230B},   {"uparrow", 0x2191},
        {"downarrow", 0x2193}, {"backslash", U'\\'},
    };
    for (const auto& [n, c] : kNames)
        if (n == name) return c;
    return std::nullopt;
}

std::optional<char32_t> bb_exc(char32_t c) { return lookup(kBb, c); }
std::optional<char32_t> script_exc(char32_t c) { return lookup(kScript, c); }
std::optional<char32_t> fraktur_exc(char32_t c) { return lookup(kFraktur, c); }

// Exceptions come first and then the ranges. With kStyleFrak, 'C' takes 0x212D from kFraktur,
// while 'D' becomes 0x1D504 + 3.
char32_t styled_char(char32_t c, int style) {
    // Style codes outside the table return `c` as given, which keeps kStyleRanges[style] in
    // bounds.
    if (style < 0 || style > kStyleTt) return c;
    std::optional<char32_t> exc;
    switch (style) {
        case kStyleMath:
        case kStyleIt: exc = c == U'h' ? std::optional<char32_t>(0x210E) : std::nullopt; break;
        case kStyleBb: exc = bb_exc(c); break;
        case kStyleCal: exc = script_exc(c); break;
        case kStyleFrak: exc = fraktur_exc(c); break;
        default: break;
    }
    if (exc) return *exc;
    const StyleRanges& r = kStyleRanges[style];
    if (c >= U'A' && c <= U'Z' && r.upper) return r.upper + (c - U'A');
    if (c >= U'a' && c <= U'z' && r.lower) return r.lower + (c - U'a');
    if (c >= U'0' && c <= U'9' && r.digit) return r.digit + (c - U'0');
    // The range runs from 0x03B1 to 0x03C9 inclusive, so 0x03C2 inside it is shifted too.
    if (c >= 0x03B1 && c <= 0x03C9 && r.greek) return r.greek + (c - 0x03B1);
    return c;
}

}  // namespace corvaxel::math
