/*
 * Binds the arguments of one Python call into the slot array of Args, from a vectorcall (an
 * argument array plus a kwnames tuple) or a tuple and dict. Positionals go in first, then
 * keywords, and last comes the check that every required slot is filled. Binding errors are worded
 * as CPython words its own. The file also maps core Error kinds to Python exception types,
 * rewrites a pending exception so it names its argument, and turns C++ exceptions leaving a bound
 * body into Python exceptions. Every failing path leaves an exception set and returns false or
 * nullptr.
 */
#include "binder.hpp"

#include <cxxabi.h>

#include <cstring>
#include <string>

namespace corvaxel::py {

// Always returns nullptr, so a bound body can write `return raise(...)`.
PyObject* raise(const Error& error) {
    PyObject* type = PyExc_ValueError;
    switch (error.kind) {
        case ErrorKind::Value: type = PyExc_ValueError; break;
        case ErrorKind::Type: type = PyExc_TypeError; break;
        case ErrorKind::Overflow: type = PyExc_OverflowError; break;
        case ErrorKind::Memory: type = PyExc_MemoryError; break;
        case ErrorKind::Runtime: type = PyExc_RuntimeError; break;
        case ErrorKind::Internal: type = PyExc_SystemError; break;
    }
    PyErr_SetString(type, error.message.c_str());
    return nullptr;
}

namespace {

// Hands over ownership of the pending exception and clears the indicator. The older branch
// normalises the exception into an instance and attaches its traceback, giving the same single
// object that PyErr_GetRaisedException returns.
PyObject* take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (!type) return nullptr;
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
#endif
}

// The callable's name as CPython writes it in binding errors: "name" or "Class.name".
std::string qualified_name(const Signature& sig, PyObject* self) {
    std::string name;
    // Only methods get a class prefix. A type named "a.b.Plot" gives "Plot.", since CPython's
    // messages drop the module path.
    if (sig.method && self) {
        const char* tp = Py_TYPE(self)->tp_name;
        const char* dot = std::strrchr(tp, '.');
        name = dot ? dot + 1 : tp;
        name += '.';
    }
    name.append(sig.name);
    return name;
}

std::string quoted(std::string_view s) {
    std::string q = "'";
    q.append(s);
    q += '\'';
    return q;
}

bool binding_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
}

bool too_many_positional(const Signature& sig, PyObject* self, Py_ssize_t given) {
    std::string m = qualified_name(sig, self) + "() takes ";
    // With count 3 and required 1, passing 4 reads "f() takes from 1 to 3 positional arguments but
    // 4 were given".
    const bool has_defaults = sig.required < sig.count;
    if (has_defaults)
        m += "from " + std::to_string(sig.required) + " to " + std::to_string(sig.count);
    else
        m += std::to_string(sig.count);
    m += (has_defaults || sig.count != 1) ? " positional arguments but " : " positional argument but ";
    m += std::to_string(given) + (given == 1 ? " was given" : " were given");
    return binding_error(m);
}

bool missing_arguments(const Signature& sig, PyObject* self, const std::array<PyObject*, kMaxParams>& slots) {
    std::string names;
    int missing = 0;
    // The total is needed before the names are joined, so the last separator is known: two give
    // "'a' and 'b'", three give "'a', 'b', and 'c'".
    for (int i = 0; i < sig.required; ++i) missing += slots[i] == nullptr;
    int seen = 0;
    for (int i = 0; i < sig.required; ++i) {
        if (slots[i]) continue;
        ++seen;
        if (seen > 1) {
            if (missing == 2)
                names += " and ";
            else
                names += seen == missing ? ", and " : ", ";
        }
        names += quoted(sig.params[i]);
    }
    return binding_error(qualified_name(sig, self) + "() missing " + std::to_string(missing) + " required positional argument" +
                         (missing == 1 ? "" : "s") + ": " + names);
}

int find_param(const Signature& sig, PyObject* key) {
    Py_ssize_t len = 0;
    // A key that cannot be read as UTF-8 is treated as unknown. The conversion error is cleared so
    // that the unexpected-keyword message replaces it.
    const char* s = PyUnicode_AsUTF8AndSize(key, &len);
    if (!s) {
        PyErr_Clear();
        return -1;
    }
    const std::string_view k(s, static_cast<std::size_t>(len));
    for (int i = 0; i < sig.count; ++i)
        if (sig.params[i] == k) return i;
    return -1;
}

bool keyword_error(const Signature& sig, PyObject* self, const char* what, PyObject* key) {
    // If the key cannot be turned into text, that failure stays as the pending exception.
    PyObject* text = PyObject_Str(key);
    if (!text) return false;
    const char* s = PyUnicode_AsUTF8(text);
    if (!s) {
        Py_DECREF(text);
        return false;
    }
    const std::string m = qualified_name(sig, self) + "() " + what + " '" + s + "'";
    Py_DECREF(text);
    return binding_error(m);
}

}  // namespace

bool Args::bind(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Positionals are bound before keywords, so a keyword that names a slot already filled by
    // position reports "multiple values".
    if (!bind_positional(self, args, nargs)) return false;
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k)
            if (!bind_keyword(self, PyTuple_GET_ITEM(kwnames, k), args[nargs + k])) return false;
    }
    return check_required(self);
}

bool Args::bind_tuple(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The arguments must be a tuple; PySequence_Fast_ITEMS then yields its item array with no
    // copy.
    if (!bind_positional(self, PySequence_Fast_ITEMS(args), PyTuple_GET_SIZE(args))) return false;
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value))
            if (!bind_keyword(self, key, value)) return false;
    }
    return check_required(self);
}

bool Args::bind_positional(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    // Checked before copying, so no more than sig_.count slots, at most kMaxParams, are ever
    // written.
    if (nargs > sig_.count) return too_many_positional(sig_, self, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) slots_[i] = args[i];
    return true;
}

bool Args::bind_keyword(PyObject* self, PyObject* key, PyObject* value) {
    const int i = find_param(sig_, key);
    if (i < 0) return keyword_error(sig_, self, "got an unexpected keyword argument", key);
    // A slot is non-null once a positional or an earlier keyword has filled it.
    if (slots_[i]) return keyword_error(sig_, self, "got multiple values for argument", key);
    slots_[i] = value;
    return true;
}

bool Args::check_required(PyObject* self) const {
    // The required parameters are exactly the first sig_.required slots, because parse_signature
    // rejects a required parameter after a defaulted one.
    for (int i = 0; i < sig_.required; ++i)
        if (!slots_[i]) return missing_arguments(sig_, self, slots_);
    return true;
}

void prefix_error(std::string_view name) {
    // Taking the exception out clears the indicator, so the calls below can run; with nothing
    // pending, there is nothing to prefix.
    PyObject* original = take_exception();
    if (!original) return;
    PyObject* text = PyObject_Str(original);
    if (!text) {
        Py_DECREF(original);
        return;  // the failure to describe it is the pending exception
    }
    const std::string prefix = "argument '" + std::string(name) + "': ";
    // %U inserts the original message as a str object after the C-string prefix.
    PyObject* message = PyUnicode_FromFormat("%s%U", prefix.c_str(), text);
    Py_DECREF(text);
    if (!message) {
        Py_DECREF(original);
        return;
    }
    // The first try rebuilds the exception with the same type and the prefixed message as its only
    // argument.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(original));
    PyObject* replacement = PyObject_CallOneArg(type, message);
    // The call can succeed yet return something that is not an exception instance; that case takes
    // the fallback branch too.
    if (replacement && PyExceptionInstance_Check(replacement)) {
        Py_DECREF(original);
    } else {
        // Exceptions whose constructor wants more than a message (UnicodeEncodeError) become
        // their nearest plain base, with the original kept as the cause.
        PyErr_Clear();
        Py_XDECREF(replacement);
        // ValueError is tested before TypeError, so a subclass of ValueError such as
        // UnicodeEncodeError becomes a plain ValueError.
        PyObject* base = PyErr_GivenExceptionMatches(original, PyExc_ValueError)  ? PyExc_ValueError
                         : PyErr_GivenExceptionMatches(original, PyExc_TypeError) ? PyExc_TypeError
                                                                                   : PyExc_RuntimeError;
        // If this call fails, its own error is left pending and the original is dropped.
        replacement = PyObject_CallOneArg(base, message);
        if (replacement)
            PyException_SetCause(replacement, original);  // steals the reference
        else
            Py_DECREF(original);
    }
    Py_DECREF(message);
    if (!replacement) return;
    // PyErr_SetObject takes its own reference to the instance, so this function's reference is
    // released after it.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(replacement)), replacement);
    Py_DECREF(replacement);
}

// Out of line and outside the null check: the forced unwind that ends a thread at interpreter
// shutdown has no C++ object, and the undefined-behaviour sanitizer would take the reference its
// handler binds for a null one (inlined into a caller, the handler loses this attribute).
__attribute__((noinline, no_sanitize("null"))) PyObject* call_guarded(PyObject* (*fn)(void*), void* context) {
    // The handler order matters. The forced unwind must be rethrown, or catch (...) would swallow
    // it. std::bad_alloc comes before std::exception, its base, so it becomes a MemoryError and
    // not a SystemError.
    try {
        return fn(context);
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

}  // namespace corvaxel::py
