// Internal to src/python: how the binder's own types read in the typed stub. Every bound function
// declares the types it converts its arguments into (checked against its get_all at compile time)
// and the type it gives back; the names here turn those into the stub's annotations, so the stub
// (tools/stubgen.py) follows the converters instead of being written beside them.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "color/rgba.hpp"
#include "scene/scene.hpp"
#include "util/buffer.hpp"

namespace corvaxel::py {

// A type alias of the stub: its name, what it stands for and the comment written above it.
struct AliasInfo {
    std::string_view name;
    std::string value;
    std::string_view comment;
};

// A declared type that is shown under an alias: converted as T, named by Alias.
template <class T, class Alias>
struct As {
    using converts = T;
    static constexpr std::string_view stub_name = Alias::name;
};

// Text documented as one of a fixed set of names (the core still takes the text itself).
template <class Alias>
using NamedText = As<std::string_view, Alias>;

namespace stub {

template <class T>
struct Type;

template <class T>
std::string in() { return Type<T>::in(); }
template <class T>
std::string out() { return Type<T>::out(); }

// Types that name themselves (aliases, tags, the binding's own argument holders).
template <class T>
    requires requires { T::stub_name; }
struct Type<T> {
    static std::string in() { return std::string(T::stub_name); }
    static std::string out() { return std::string(T::stub_name); }
};

template <class T>
struct Same {
    static std::string in() { return std::string(T::text); }
    static std::string out() { return std::string(T::text); }
};
struct FloatText { static constexpr std::string_view text = "float"; };
struct StrText { static constexpr std::string_view text = "str"; };

template <> struct Type<void> { static std::string out() { return "None"; } };
template <> struct Type<double> : Same<FloatText> {};
template <> struct Type<float> : Same<FloatText> {};
template <> struct Type<bool> {
    static std::string in() { return "bool"; }
    static std::string out() { return "bool"; }
};
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char32_t>)
struct Type<T> {
    static std::string in() { return "int"; }
    static std::string out() { return "int"; }
};
template <> struct Type<std::string_view> : Same<StrText> {};
template <> struct Type<std::string> : Same<StrText> {};
template <> struct Type<char32_t> : Same<StrText> {};

// "tuple[a, b, ...]"
inline std::string tuple_of(const std::vector<std::string>& items) {
    std::string s = "tuple[";
    for (std::size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i];
    return s + "]";
}

template <class T, class A>
struct Type<std::vector<T, A>> {
    static std::string in() { return "Sequence[" + stub::in<T>() + "]"; }
    static std::string out() { return "list[" + stub::out<T>() + "]"; }
};
template <class T>
struct Type<std::optional<T>> {
    static std::string in() { return stub::in<T>() + " | None"; }
    static std::string out() { return stub::out<T>() + " | None"; }
};
template <class... T>
struct Type<std::tuple<T...>> {
    static std::string in() { return tuple_of({stub::in<T>()...}); }
    static std::string out() { return tuple_of({stub::out<T>()...}); }
};
template <class A, class B>
struct Type<std::pair<A, B>> : Type<std::tuple<A, B>> {};
template <class T, std::size_t N>
struct Type<std::array<T, N>> {
    static std::string in() { return tuple_of(std::vector<std::string>(N, stub::in<T>())); }
    static std::string out() { return tuple_of(std::vector<std::string>(N, stub::out<T>())); }
};

// The declared type of a parameter as the converter sees it: tags give way to what they convert.
template <class D>
struct Converted {
    using type = D;
};
template <class D>
    requires requires { typename D::converts; }
struct Converted<D> {
    using type = typename D::converts;
};
template <class D>
struct Converted<std::optional<D>> {
    using type = std::optional<typename Converted<D>::type>;
};
template <class D>
struct Converted<std::vector<D>> {
    using type = std::vector<typename Converted<D>::type>;
};
template <class A, class B>
struct Converted<std::pair<A, B>> {
    using type = std::pair<typename Converted<A>::type, typename Converted<B>::type>;
};
template <class D, std::size_t N>
struct Converted<std::array<D, N>> {
    using type = std::array<typename Converted<D>::type, N>;
};

}  // namespace stub

// Default values the docstring signature writes as "...", given with their real value for the stub.
class ElidedDefaults {
public:
    template <class T>
    void set(std::string_view param, const T& value) {
        values_.emplace_back(param, python_literal(value));
    }
    const std::vector<std::pair<std::string_view, std::string>>& values() const { return values_; }

private:
    static std::string python_literal(double v);
    static std::string python_literal(const scene::Color& c);
    std::vector<std::pair<std::string_view, std::string>> values_;
};

// A bound function or method as the stub shows it.
struct FunctionStub {
    std::string_view name;
    std::vector<std::string_view> names;  // the parameters after $self
    std::vector<std::string> defaults;    // Python text of each default, empty when required
    std::vector<std::string_view> elided;  // parameters whose docstring default is "..."
    std::vector<std::string> types;       // annotation of each parameter
    std::string returns;
};

// The declared signature of a bound function: the C++ types its arguments convert into and the
// type its result is built from, written as a function type R(A...).
template <class F>
struct Declared;
template <class R, class... A>
struct Declared<R(A...)> {
    using converted = std::tuple<typename stub::Converted<A>::type...>;
    static FunctionStub describe() {
        FunctionStub fs;
        fs.types = {stub::in<A>()...};
        fs.returns = stub::out<R>();
        return fs;
    }
};
// A function type passed through a macro in parentheses arrives as a parameter type: unwrap it.
template <class F>
struct Unparen;
template <class F>
struct Unparen<void(F*)> {
    using type = F;
};

}  // namespace corvaxel::py
