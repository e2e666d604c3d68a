// The typesetter's own vocabulary and syntax, as pieces to build random labels from: shared by
// the C++ tests and the math fuzz target.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "math/vocabulary_p.hpp"

// Builds the pieces once, on the first call. The handwritten list deliberately includes fragments
// that are invalid on their own, such as an unknown command, \begin{foo}, a bare \end, a lone
// backslash and an unclosed \sqrt[, so labels built from them also reach the typesetter's error
// paths.
inline const std::vector<std::string>& math_vocabulary() {
    using namespace corvaxel::math;
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> p = {
            "x", "y", "2", "10", "a", "+", "-", "=", "*", "(", ")", "[", "]", ",", ";", "!", "|", "/", ".", " ",
            "{", "}", "^", "_", "&", "\\\\", "\\", "$", "\\$", "\\{", "\\}", "\\|", "\\,", "\\!", "\\quad",
            "\\frac", "\\dfrac", "\\binom", "\\sqrt", "\\sqrt[", "]", "\\left", "\\right", "\\left(", "\\right)",
            "\\left\\{", "\\right.", "\\left\\langle", "\\right\\Vert", "\\text{ a b }", "\\operatorname{sgn}",
            "\\mathbb", "\\mathcal", "\\mathfrak", "\\mathrm", "\\mathbf", "\\mathsf", "\\mathtt", "\\mathbfit",
            "\\textcolor{#f00}", "\\textcolor{red}", "\\colorbox{#0f08}", "\\hat", "\\widehat", "\\vec", "\\dot",
            "\\ddot", "\\tilde", "\\bar", "\\overline", "\\breve", "\\check", "\\acute", "\\grave",
            "\\begin{pmatrix}", "\\begin{bmatrix}", "\\begin{cases}", "\\begin{vmatrix}", "\\begin{Vmatrix}",
            "\\begin{matrix}", "\\begin{foo}", "\\end{pmatrix}", "\\end{cases}", "\\end{matrix}", "\\end",
            "\\begin", "\\limits", "\\nolimits", "\\displaystyle", "\\textstyle", "\\scriptstyle", "\\unknowncmd",
            "\\sfrac", "\xce\xb1", "\xe2\x88\x91", "\xf0\x9f\x98\x80", "\\", "\\ ",
        };
        // Turns a command's name into its source spelling by putting a single backslash in front,
        // for example "x" becomes "\x".
        const auto command = [](std::string_view name) {
            std::string c(1, '\\');
            c.append(name);
            return c;
        };
        // The symbols, then the operator names, each in name order.
        for (const CommandKind kind : {CommandKind::Symbol, CommandKind::Operator})
            for (const Command& c : commands())
                if (c.kind == kind) p.push_back(command(c.name));
        // The result is the handwritten pieces, then every Symbol command, then every Operator
        // command. Commands of any other kind are skipped.
        return p;
    }();
    return pieces;
}
