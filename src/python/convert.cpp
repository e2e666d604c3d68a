#include "convert.hpp"
#include "util/utf8.hpp"

#include "util/numeric.hpp"
#include "util/pool.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace corvaxel::py {

bool type_mismatch(PyObject* obj, const char* expected) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(obj)->tp_name, expected);
    return false;
}

bool out_of_range() {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
}

bool string_as_sequence() {
    PyErr_SetString(PyExc_TypeError, "a str cannot be taken as a list; pass a sequence of items");
    return false;
}

bool convert(PyObject* obj, double& out) {
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    const double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool convert(PyObject* obj, float& out) {
    double v;
    if (!convert(obj, v)) return false;
    out = narrow_to_float(v);
    return true;
}

namespace {

bool is_numpy_bool(PyObject* obj) {
    const char* name = Py_TYPE(obj)->tp_name;
    return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

}  // namespace

bool convert(PyObject* obj, bool& out) {
    if (PyBool_Check(obj)) {
        out = obj == Py_True;
        return true;
    }
    if (is_numpy_bool(obj)) {
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) return false;
        out = truth != 0;
        return true;
    }
    return type_mismatch(obj, "bool");
}

bool convert(PyObject* obj, std::string_view& out) {
    if (!PyUnicode_Check(obj)) return type_mismatch(obj, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);  // fails on lone surrogates
    if (!data) return false;
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

bool convert(PyObject* obj, std::string& out) {
    std::string_view view;
    if (!convert(obj, view)) return false;
    out.assign(view);
    return true;
}

bool convert(PyObject* obj, AnyText& out) {
    if (!PyUnicode_Check(obj)) return type_mismatch(obj, "str");
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(obj, &size)) {
        out.utf8.assign(data, static_cast<std::size_t>(size));
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    const Py_ssize_t n = PyUnicode_GetLength(obj);
    out.utf8.clear();
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 cp = PyUnicode_ReadChar(obj, i);
        utf8_append(out.utf8, (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacementChar : char32_t(cp));
    }
    return true;
}

bool convert_integer(PyObject* obj, long long& value, bool& huge_negative, unsigned long long& big) {
    PyObject* index = PyLong_CheckExact(obj) ? Py_NewRef(obj) : PyNumber_Index(obj);
    if (!index) return false;
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(index, &overflow);
    bool ok = !(value == -1 && PyErr_Occurred());
    if (ok && overflow < 0) {
        huge_negative = true;
    } else if (ok && overflow > 0) {
        big = PyLong_AsUnsignedLongLong(index);
        if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
                PyErr_Clear();
                huge_negative = true;  // too large for any target: reported as out of range
            } else {
                ok = false;
            }
        }
    }
    Py_DECREF(index);
    return ok;
}

bool check_tuple(PyObject* obj, Py_ssize_t n) {
    if (!PyTuple_Check(obj)) return type_mismatch(obj, "tuple");
    if (PyTuple_GET_SIZE(obj) != n) {
        PyErr_Format(PyExc_TypeError, "expected tuple of length %zd, but got tuple of length %zd", n,
                     PyTuple_GET_SIZE(obj));
        return false;
    }
    return true;
}

bool convert_float_tuple(PyObject* obj, double* out, Py_ssize_t n) {
    if (!check_tuple(obj, n)) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!convert(PyTuple_GET_ITEM(obj, i), out[i])) return false;
    return true;
}

bool convert(PyObject* obj, scene::Point& out) {
    double xy[2];
    if (!convert_float_tuple(obj, xy, 2)) return false;
    out = {xy[0], xy[1]};
    return true;
}

bool convert(PyObject* obj, scene::Color& out) {
    if (!check_tuple(obj, 4)) return false;
    std::uint8_t c[4];
    for (int i = 0; i < 4; ++i)
        if (!convert(PyTuple_GET_ITEM(obj, i), c[i])) return false;
    out = {c[0], c[1], c[2], c[3]};
    return true;
}

namespace {

// Holds a buffer view for the duration of a conversion.
struct BufferView {
    Py_buffer view{};
    bool held = false;
    // Requests a read-only view with shape, strides and format; any failure is discarded.
    explicit BufferView(PyObject* obj) {
        if (!PyObject_CheckBuffer(obj)) return;
        if (PyObject_GetBuffer(obj, &view, PyBUF_FORMAT | PyBUF_STRIDES) == 0)
            held = true;
        else
            PyErr_Clear();
    }
    ~BufferView() {
        if (held) PyBuffer_Release(&view);
    }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;

    bool one_dimensional(Py_ssize_t itemsize) const {
        return held && view.ndim == 1 && view.itemsize == itemsize && view.shape && view.suboffsets == nullptr;
    }
    Py_ssize_t length() const { return view.shape[0]; }
    Py_ssize_t stride() const { return view.strides ? view.strides[0] : view.itemsize; }
};

// Large copies run on the pool: most of their cost is the kernel providing fresh pages, which
// proceeds in parallel on every core that touches them.
void copy_bytes(void* dst, const void* src, std::size_t bytes) {
    constexpr std::size_t piece = std::size_t{1} << 21;
    if (bytes < 2 * piece) {
        if (bytes) std::memcpy(dst, src, bytes);
        return;
    }
    parallel_for((bytes + piece - 1) / piece, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const std::size_t off = i * piece;
            std::memcpy(static_cast<char*>(dst) + off, static_cast<const char*>(src) + off, std::min(piece, bytes - off));
        }
    });
}

}  // namespace

ByteOrder format_order(const char* format, char code) {
    if (!format) return ByteOrder::Unknown;
    char prefix = 0;
    if (*format == '@' || *format == '=' || *format == '<' || *format == '>' || *format == '!') prefix = *format++;
    if (format[0] != code || format[1] != '\0') return ByteOrder::Unknown;
    constexpr bool little = std::endian::native == std::endian::little;
    if (prefix == '<') return little ? ByteOrder::Native : ByteOrder::Swapped;
    if (prefix == '>' || prefix == '!') return little ? ByteOrder::Swapped : ByteOrder::Native;
    return ByteOrder::Native;
}

bool convert(PyObject* obj, F64Data& out) {
    {
        BufferView buf(obj);
        if (buf.one_dimensional(8)) {
            const ByteOrder order = format_order(buf.view.format, 'd');
            if (order != ByteOrder::Unknown) {
                const Py_ssize_t n = buf.length();
                const Py_ssize_t stride = buf.stride();
                out.resize(static_cast<std::size_t>(n));
                const auto* src = static_cast<const unsigned char*>(buf.view.buf);
                if (stride == 8) {
                    copy_bytes(out.data(), src, static_cast<std::size_t>(n) * 8);
                } else {
                    // Strided views (a column, a reversed slice) are gathered in place.
                    for (Py_ssize_t i = 0; i < n; ++i) std::memcpy(&out[i], src + i * stride, 8);
                }
                if (order == ByteOrder::Swapped) {
                    for (double& v : out) v = std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(v)));
                }
                return true;
            }
        }
    }
    return convert_sequence(obj, out);
}

bool convert(PyObject* obj, Bytes& out) {
    if (PyBytes_Check(obj)) {
        out.resize(static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
        copy_bytes(out.data(), PyBytes_AS_STRING(obj), out.size());
        return true;
    }
    if (PyByteArray_Check(obj)) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(obj));
        out.assign(data, data + PyByteArray_GET_SIZE(obj));
        return true;
    }
    if (PyUnicode_Check(obj)) return string_as_sequence();
    {
        BufferView buf(obj);
        if (buf.one_dimensional(1) && format_order(buf.view.format, 'B') != ByteOrder::Unknown) {
            const Py_ssize_t n = buf.length();
            const Py_ssize_t stride = buf.stride();
            out.resize(static_cast<std::size_t>(n));
            const auto* src = static_cast<const std::uint8_t*>(buf.view.buf);
            if (stride == 1) {
                copy_bytes(out.data(), src, static_cast<std::size_t>(n));
            } else {
                for (Py_ssize_t i = 0; i < n; ++i) out[i] = src[i * stride];
            }
            return true;
        }
    }
    return convert_sequence(obj, out);
}

PyObject* to_python(double v) { return PyFloat_FromDouble(v); }

PyObject* to_python(bool v) { return PyBool_FromLong(v); }

PyObject* to_python(std::string_view s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

PyObject* to_python(char32_t cp) { return PyUnicode_FromOrdinal(static_cast<int>(cp)); }

PyObject* to_python(std::span<const std::uint8_t> b) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
}

PyObject* to_python(const Bytes& b) { return to_python(std::span<const std::uint8_t>(b)); }

PyObject* steal_tuple(std::initializer_list<PyObject*> items) {
    bool complete = true;
    for (PyObject* obj : items) complete = complete && obj;
    PyObject* tuple = complete ? PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
    if (!tuple) {
        for (PyObject* obj : items) Py_XDECREF(obj);
        return nullptr;
    }
    Py_ssize_t i = 0;
    bool atomic = true;
    for (PyObject* obj : items) {
        PyTuple_SET_ITEM(tuple, i++, obj);
        atomic = atomic && !PyObject_IS_GC(obj);
    }
    // A tuple of numbers and strings can never be part of a cycle: leaving it out of the
    // collector's lists (as the collector itself would at its next pass) keeps the building of
    // millions of result tuples from triggering passes over all of them.
    if (atomic) PyObject_GC_UnTrack(tuple);
    return tuple;
}

}  // namespace corvaxel::py
