// The binding layer: a table-driven binder for METH_FASTCALL | METH_KEYWORDS functions whose
// parameters come from the text signature that starts their docstring, so the binder, the
// docstring and inspect.signature can never disagree. Each function also declares, as a function
// type, the C++ types its arguments convert into and the type its result is built from: get_all
// must convert exactly those (checked at compile time), and the typed stub is made from them.
//
//   CVX_FUNCTION(nice_ticks, "(vmin, vmax, max_ticks=7)", (std::vector<Tick>(double, double, std::size_t)),
//                "Choose tick values.") {
//       double vmin, vmax; std::size_t max_ticks = 7;
//       if (!args.get_all(vmin, vmax, max_ticks)) return nullptr;
//       ...
//   }
//   const Bound fn_nice_ticks = method_def<nice_ticks_def>();
//
// Defaults live in the C++ initialisers; the text after '=' in the signature documents them (a
// default written "..." there gets its value for the stub from CVX_ELIDED_DEFAULTS).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <array>
#include <new>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "stub.hpp"
#include "util/result.hpp"

namespace corvaxel::py {

inline constexpr int kMaxParams = 20;

struct Signature {
    std::string_view name;
    bool method = false;  // the first parameter is $self
    int count = 0;
    int required = 0;     // parameters without a default
    std::array<std::string_view, kMaxParams> params{};
    std::array<std::string_view, kMaxParams> defaults{};  // the text after '=', empty when required
};

namespace detail {

constexpr std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

constexpr bool is_ident(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'))
            return false;
    return true;
}

// Throws (a compile-time error in a constant expression) on a malformed signature.
constexpr Signature parse_signature(std::string_view doc) {
    Signature sig;
    const auto open = doc.find('(');
    const auto close = doc.find(")\n--\n\n");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        throw "docstring must start with name(params)\\n--\\n\\n";
    sig.name = doc.substr(0, open);
    if (!is_ident(sig.name)) throw "bad function name";
    std::string_view rest = doc.substr(open + 1, close - open - 1);
    bool seen_default = false;
    bool first = true;
    while (!trim(rest).empty()) {
        const auto comma = rest.find(',');
        std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (first && item == "$self") {
            sig.method = true;
            first = false;
            continue;
        }
        first = false;
        const auto eq = item.find('=');
        std::string_view name = trim(item.substr(0, eq));
        if (!is_ident(name)) throw "bad parameter name";
        if (eq != std::string_view::npos) {
            seen_default = true;
            sig.defaults[sig.count] = trim(item.substr(eq + 1));
        } else {
            if (seen_default) throw "a parameter without default follows one with a default";
            ++sig.required;
        }
        if (sig.count == kMaxParams) throw "too many parameters";
        sig.params[sig.count++] = name;
    }
    return sig;
}

}  // namespace detail

// Raises the Python exception for a core error; returns nullptr for the caller to return.
PyObject* raise(const Error& error);

// Re-raises the current exception with "argument '<name>': " in front of its message.
void prefix_error(std::string_view name);

// The bound arguments of one call (borrowed references; nullptr where a default applies) and
// their conversion into C++ values.
class Args {
public:
    explicit Args(const Signature& sig) : sig_(sig) {}

    bool bind(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
    // Binding for tp_new and other tuple-and-dict entry points.
    bool bind_tuple(PyObject* self, PyObject* args, PyObject* kwargs);

    PyObject* operator[](int i) const { return slots_[i]; }
    bool given(int i) const { return slots_[i] != nullptr; }

    // Converts parameter i into `out`, leaving `out` alone when the argument was not given.
    template <class T>
    bool get(int i, T& out) const;

    // Converts every parameter in order.
    template <class... T>
    bool get_all(T&... outs) const {
        static_assert(sizeof...(T) <= kMaxParams);
        int i = 0;
        return (get(i++, outs) && ...);
    }

private:
    bool bind_positional(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
    bool bind_keyword(PyObject* self, PyObject* key, PyObject* value);
    bool check_required(PyObject* self) const;

    const Signature& sig_;
    std::array<PyObject*, kMaxParams> slots_{};
};

// Calls fn(context), turning C++ exceptions into Python ones: none may cross into the interpreter.
PyObject* call_guarded(PyObject* (*fn)(void*), void* context);

// Runs fn through call_guarded.
template <class Fn>
PyObject* guarded(Fn&& fn) {
    using F = std::remove_reference_t<Fn>;
    return call_guarded([](void* f) -> PyObject* { return (*static_cast<F*>(f))(); }, &fn);
}

// The arguments of one function whose parameter types are declared: get_all must convert into
// exactly the declared types, so the stub made from the declaration cannot drift from the body.
template <class Def>
class TypedArgs : public Args {
public:
    using Args::Args;

    template <class... T>
    bool get_all(T&... outs) const {
        static_assert(std::is_same_v<std::tuple<T...>, typename Def::declared::converted>,
                      "get_all must convert into the parameter types the function declares");
        return Args::get_all(outs...);
    }
};

template <class Def>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig = detail::parse_signature(Def::doc);
    static_assert(sig.name == std::string_view(Def::name), "docstring must start with the function's name");
    static_assert(std::tuple_size_v<typename Def::declared::converted> == std::size_t(sig.count),
                  "one declared type per parameter");
    TypedArgs<Def> bound(sig);
    if (!bound.bind(self, args, nargs, kwnames)) return nullptr;
    return guarded([&] { return Def::call(self, bound); });
}

// No default of this function is written "..." (overloads for one function's *_def come from
// CVX_ELIDED_DEFAULTS and are found by argument-dependent lookup).
template <class Def>
void elided_defaults(Def*, ElidedDefaults&) {}

// What the stub shows of a bound function: its parameters with their declared types and
// defaults, and its result type.
template <class Def>
FunctionStub function_stub() {
    static constexpr Signature sig = detail::parse_signature(Def::doc);
    FunctionStub fs = Def::declared::describe();
    fs.name = sig.name;
    for (int i = 0; i < sig.count; ++i) {
        fs.names.push_back(sig.params[i]);
        fs.defaults.emplace_back(sig.defaults[i]);
    }
    ElidedDefaults elided;
    elided_defaults(static_cast<Def*>(nullptr), elided);
    for (const auto& [param, value] : elided.values())
        for (int i = 0; i < sig.count; ++i)
            if (sig.params[i] == param && sig.defaults[i] == "...") {
                fs.defaults[i] = value;
                fs.elided.push_back(param);
            }
    return fs;
}

// A bound function: its method table entry and its stub.
struct Bound {
    PyMethodDef def;
    FunctionStub (*stub)();
};

template <class Def>
Bound method_def() {
    return {{Def::name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_entry<Def>)),
             METH_FASTCALL | METH_KEYWORDS, Def::doc},
            &function_stub<Def>};
}

// Releases the interpreter lock for the lifetime of the guard. Touch no Python object inside.
class ReleaseGil {
public:
    ReleaseGil() : state_(PyEval_SaveThread()) {}
    // A thread that comes back while the interpreter is shutting down is ended by the interpreter
    // with a forced unwind, as it ends its own threads: that unwind must be let through.
    ~ReleaseGil() noexcept(false) { PyEval_RestoreThread(state_); }
    ReleaseGil(const ReleaseGil&) = delete;
    ReleaseGil& operator=(const ReleaseGil&) = delete;

private:
    PyThreadState* state_;
};

// fn() run with the interpreter lock released, its result handed back once the lock is held
// again: the long calls copy their arguments first and raise or convert the result after.
template <class Fn>
decltype(auto) without_gil(Fn&& fn) {
    ReleaseGil unlocked;
    return fn();
}

}  // namespace corvaxel::py

// Declares a bound function `ident` with its text signature (without the name), its types as a
// parenthesised function type (Result(Param...), $self left out) and prose, and opens the body of
// `static PyObject* call(PyObject* self, const TypedArgs<ident_def>& args)`.
#define CVX_FUNCTION(ident, signature, types, prose)                                                      \
    struct ident##_def {                                                                                  \
        static constexpr const char* name = #ident;                                                       \
        static constexpr const char* doc = #ident signature "\n--\n\n" prose;                             \
        using declared = ::corvaxel::py::Declared<typename ::corvaxel::py::Unparen<void types>::type>;    \
        static PyObject* call(PyObject* self, const ::corvaxel::py::TypedArgs<ident##_def>& args);        \
    };                                                                                                    \
    PyObject* ident##_def::call([[maybe_unused]] PyObject* self,                                          \
                                [[maybe_unused]] const ::corvaxel::py::TypedArgs<ident##_def>& args)

// The real values of the defaults that a function's docstring signature writes as "...", for the
// stub: CVX_ELIDED_DEFAULTS(add_text) { d.set("color", kBlack); }
#define CVX_ELIDED_DEFAULTS(ident) \
    [[maybe_unused]] void elided_defaults(ident##_def*, ::corvaxel::py::ElidedDefaults& d)

#include "convert.hpp"

namespace corvaxel::py {

template <class T>
bool Args::get(int i, T& out) const {
    PyObject* obj = slots_[i];
    if (!obj) return true;
    if constexpr (StrictOption<T>) {
        // The name converts like any text; an unknown one is the core's own error, which names
        // the value rather than the argument.
        std::string_view name;
        if (!convert(obj, name)) {
            prefix_error(sig_.params[i]);
            return false;
        }
        if (const auto value = find_option<T>(name)) {
            out = *value;
            return true;
        }
        raise(Options<T>::unknown(name));
        return false;
    } else {
        if (convert(obj, out)) return true;
        prefix_error(sig_.params[i]);
        return false;
    }
}

}  // namespace corvaxel::py
