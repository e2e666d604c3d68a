// Reading a math segment: command names, arguments, delimiters and colours, and the one scan that
// matches braces, brackets, \left with \right and \begin with \end for the whole segment up
// front, so no level of nesting rescans what it contains.
#include <algorithm>

#include "math/engine_p.hpp"
#include "util/utf8.hpp"

namespace corvaxel::math {

namespace {

constexpr std::size_t kNone = std::u32string_view::npos;

}  // namespace

Engine::CommandName Engine::read_command(std::size_t pos) const {
    std::size_t i = pos + 1;
    if (i >= source_.size()) return {"", i};
    if (!is_ascii_letter(source_[i])) {
        CommandName c{"", i + 1};
        utf8_append(c.name, source_[i]);
        return c;
    }
    CommandName c;
    while (i < source_.size() && is_ascii_letter(source_[i])) c.name.push_back(static_cast<char>(source_[i++]));
    c.next = i;
    return c;
}

void Engine::match_pairs() {
    // Positions are kept in 32 bits; a segment too long for them reads every opener as unclosed.
    if (source_.size() >= kNoPos) return;
    // The segment as the parser reads it: a backslash takes the letters after it (or one other
    // character) as its name, so an escaped brace is no brace.
    struct Token {
        std::size_t pos;
        int sign;  // +1 opens, -1 closes
    };
    std::array<std::vector<Token>, kPairs> tokens;
    const auto named = [&](std::size_t pos, std::u32string_view name) {
        return source_.compare(pos + 1, name.size(), name) == 0 &&
               (pos + 1 + name.size() >= source_.size() || !is_ascii_letter(source_[pos + 1 + name.size()]));
    };
    for (std::size_t i = 0; i < source_.size();) {
        const char32_t c = source_[i];
        if (c == U'{' || c == U'}') {
            tokens[kBraces].push_back({i, c == U'{' ? 1 : -1});
            ++i;
        } else if (c == U'[' || c == U']') {
            tokens[kBrackets].push_back({i, c == U'[' ? 1 : -1});
            ++i;
        } else if (c != U'\\') {
            ++i;
        } else {
            if (named(i, U"left")) tokens[kLeftRight].push_back({i, 1});
            else if (named(i, U"right")) tokens[kLeftRight].push_back({i, -1});
            else if (named(i, U"begin")) tokens[kBeginEnd].push_back({i, 1});
            else if (named(i, U"end")) tokens[kBeginEnd].push_back({i, -1});
            std::size_t j = i + 1;
            if (j < source_.size() && !is_ascii_letter(source_[j])) ++j;
            else
                while (j < source_.size() && is_ascii_letter(source_[j])) ++j;
            i = j;
        }
    }
    // A scan from p first goes below zero at the first closer c >= p whose count of the tokens
    // from c to the end equals that count from p. Walking backwards, remember the first closer
    // for each such count.
    for (std::size_t k = 0; k < kPairs; ++k) {
        const std::vector<Token>& t = tokens[k];
        if (t.empty()) continue;
        const auto closing = static_cast<std::ptrdiff_t>(std::count_if(t.begin(), t.end(), [](const Token& x) {
            return x.sign < 0;
        }));
        std::vector<std::uint32_t> first(t.size() + 1, kNoPos);  // by count + closing
        std::vector<std::uint32_t>& out = closers_[k];
        out.assign(source_.size() + 1, kNoPos);
        std::ptrdiff_t count = 0;
        auto next = t.rbegin();
        for (std::size_t p = source_.size() + 1; p-- > 0;) {
            if (next != t.rend() && next->pos == p) {
                count += next->sign;
                if (next->sign < 0) first[static_cast<std::size_t>(count + closing)] = static_cast<std::uint32_t>(p);
                ++next;
            }
            out[p] = first[static_cast<std::size_t>(count + closing)];
        }
    }
}

std::size_t Engine::closer(Pair pair, std::size_t from, std::size_t end) const {
    const std::vector<std::uint32_t>& at = closers_[pair];
    if (at.empty() || from >= end || at[from] == kNoPos) return kNone;
    const std::size_t c = at[from];
    return c < end ? c : kNone;
}

Engine::Arg Engine::read_arg(std::size_t start, std::size_t end) const {
    std::size_t i = start;
    while (i < end && is_space(source_[i])) ++i;
    if (i >= end) return {{end, end}, end};
    if (source_[i] == U'\\') {
        const std::size_t next = std::min(read_command(i).next, end);
        return {{i, next}, next};
    }
    if (source_[i] != U'{') return {{i, i + 1}, i + 1};
    // An unclosed brace runs to the end of the span.
    const std::size_t close = closer(kBraces, i + 1, end);
    if (close == kNone) return {{i + 1, end}, end};
    return {{i + 1, close}, close + 1};
}

std::pair<char32_t, std::size_t> Engine::read_delim(std::size_t start, std::size_t end) const {
    std::size_t i = start;
    while (i < end && is_space(source_[i])) ++i;
    if (i >= end) return {kNoDelimiter, end};
    if (source_[i] == U'\\') {
        const CommandName c = read_command(i);
        const auto d = delimiter_by_name(c.name);
        return {d ? *d : kNoDelimiter, std::min(c.next, end)};
    }
    return {delimiter_of_char(source_[i]), i + 1};
}

Engine::RightPart Engine::read_until_right(std::size_t start, std::size_t end) const {
    // Nested \left ... \right pairs are skipped; without a \right the body runs to the end.
    const std::size_t right = closer(kLeftRight, start, end);
    if (right == kNone) return {{start, end}, kNoDelimiter, end};
    const auto [d, next] = read_delim(std::min(read_command(right).next, end), end);
    return {{start, right}, d, next};
}

Engine::Arg Engine::read_until_end(std::size_t start, std::size_t end) const {
    // Nested environments are skipped; without an \end the body runs to the end.
    const std::size_t close = closer(kBeginEnd, start, end);
    if (close == kNone) return {{start, end}, end};
    return {{start, close}, read_arg(std::min(read_command(close).next, end), end).next};
}

std::size_t Engine::read_until_bracket(std::size_t start, std::size_t end) const {
    const std::size_t close = closer(kBrackets, start, end);
    return close == kNone ? end : close;
}

std::size_t Engine::skip_nested(std::size_t pos, std::size_t end) const {
    const auto past = [&](std::size_t close, std::size_t after) { return close == kNone ? end : after; };
    if (source_[pos] == U'{') {
        const std::size_t close = closer(kBraces, pos + 1, end);
        return past(close, close + 1);
    }
    if (source_[pos] != U'\\') return pos + 1;
    const CommandName c = read_command(pos);
    if (c.name != "begin") return std::min(c.next, end);
    const std::size_t close = closer(kBeginEnd, c.next, end);
    return close == kNone ? end : std::min(read_arg(std::min(read_command(close).next, end), end).next, end);
}

std::optional<Color> parse_color(std::u32string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == U'#') s.remove_prefix(1);
    if (s.size() != 3 && s.size() != 4 && s.size() != 6 && s.size() != 8) return std::nullopt;
    const auto digit = [](char32_t c) -> int {
        if (c >= U'0' && c <= U'9') return int(c - U'0');
        if (c >= U'a' && c <= U'f') return int(c - U'a') + 10;
        if (c >= U'A' && c <= U'F') return int(c - U'A') + 10;
        return -1;
    };
    if (!std::all_of(s.begin(), s.end(), [&](char32_t c) { return digit(c) >= 0; })) return std::nullopt;
    // One digit per channel (d stands for d·17) or two; a missing alpha is opaque.
    const std::size_t per = s.size() <= 4 ? 1 : 2;
    std::uint8_t ch[4] = {0, 0, 0, 255};
    for (std::size_t k = 0; k < 4 && (k + 1) * per <= s.size(); ++k)
        ch[k] = static_cast<std::uint8_t>(per == 1 ? digit(s[k]) * 17 : digit(s[2 * k]) * 16 + digit(s[2 * k + 1]));
    return Color{ch[0], ch[1], ch[2], ch[3]};
}

}  // namespace corvaxel::math
