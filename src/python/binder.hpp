// The binding layer: a table-driven binder for METH_FASTCALL | METH_KEYWORDS functions whose
// parameters come from the text signature that starts their docstring, so the binder, the
// docstring and inspect.signature can never disagree.
//
//   CVX_FUNCTION(nice_ticks, "(vmin, vmax, max_ticks=7)", "Choose tick values.") {
//       double vmin, vmax; std::size_t max_ticks = 7;
//       if (!args.get_all(vmin, vmax, max_ticks)) return nullptr;
//       ...
//   }
//   const PyMethodDef fn_nice_ticks = method_def<nice_ticks_def>();
//
// Defaults live in the C++ initialisers; the text after '=' in the signature documents them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <array>
#include <new>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace corvaxel::py {

inline constexpr int kMaxParams = 20;

struct Signature {
    std::string_view name;
    bool method = false;  // the first parameter is $self
    int count = 0;
    int required = 0;     // parameters without a default
    std::array<std::string_view, kMaxParams> params{};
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

// Runs fn, turning C++ exceptions into Python ones: none may cross into the interpreter.
// (The forced unwind that ends a thread has no C++ object; the undefined-behaviour sanitizer
// would take its catch clause for a null reference.)
template <class Fn>
__attribute__((no_sanitize("null"))) PyObject* guarded(Fn&& fn) {
    try {
        return fn();
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended (interpreter shutdown): not ours to stop
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise(internal_error(e.what()));
    } catch (...) {
        return raise(internal_error("unexpected failure"));
    }
}

template <class Def>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature sig = detail::parse_signature(Def::doc);
    static_assert(sig.name == std::string_view(Def::name), "docstring must start with the function's name");
    Args bound(sig);
    if (!bound.bind(self, args, nargs, kwnames)) return nullptr;
    return guarded([&] { return Def::call(self, bound); });
}

template <class Def>
PyMethodDef method_def() {
    return {Def::name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_entry<Def>)),
            METH_FASTCALL | METH_KEYWORDS, Def::doc};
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

}  // namespace corvaxel::py

// Declares a bound function `ident` with its text signature (without the name) and prose, and
// opens the body of `static PyObject* call(PyObject* self, const Args& args)`.
#define CVX_FUNCTION(ident, signature, prose)                                              \
    struct ident##_def {                                                                   \
        static constexpr const char* name = #ident;                                        \
        static constexpr const char* doc = #ident signature "\n--\n\n" prose;              \
        static PyObject* call(PyObject* self, const ::corvaxel::py::Args& args);           \
    };                                                                                     \
    PyObject* ident##_def::call([[maybe_unused]] PyObject* self,                           \
                                [[maybe_unused]] const ::corvaxel::py::Args& args)

#include "convert.hpp"

namespace corvaxel::py {

template <class T>
bool Args::get(int i, T& out) const {
    PyObject* obj = slots_[i];
    if (!obj) return true;
    if (convert(obj, out)) return true;
    prefix_error(sig_.params[i]);
    return false;
}

}  // namespace corvaxel::py
