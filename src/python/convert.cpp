/*
 * Converts Python objects into the C++ values the bindings use, and builds Python results from C++
 * values. Each convert overload returns true on success, or sets a Python exception and returns
 * false, so calls can be chained with && and the error passed up. Array-like inputs go first
 * through ArrayBuffer, which holds a strided buffer view and can read any numeric item as a
 * double. A layout matching the C++ one is borrowed or block-copied, other layouts are gathered
 * item by item, and anything not taken as an array falls back to a sequence path. The to_python
 * functions and steal_tuple go the other way, returning new references or nullptr with an
 * exception set.
 */
#include "convert.hpp"
#include "util/utf8.hpp"

#include "color/colorspace.hpp"
#include "util/format.hpp"
#include "util/numeric.hpp"
#include "util/pool.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace corvaxel::py {

// Sets a TypeError naming the object's actual type and returns false, so a converter can end with
// a single return of this call.
bool type_mismatch(PyObject* obj, const char* expected) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(obj)->tp_name, expected);
    return false;
}

// Sets OverflowError and returns false, for callers reporting an integer that does not fit its
// target type.
bool out_of_range() {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
}

// Refuses a str where a sequence of items is wanted, since iterating a str would yield
// one-character strings.
bool string_as_sequence() {
    PyErr_SetString(PyExc_TypeError, "a str cannot be taken as a list; pass a sequence of items");
    return false;
}

// Exact floats are read directly. Anything else goes through PyFloat_AsDouble, which also accepts
// ints and objects with __float__ or __index__.
bool convert(PyObject* obj, double& out) {
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    const double v = PyFloat_AsDouble(obj);
    // -1.0 is also a legitimate value, so failure is marked only by an exception set alongside it.
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

// Converts through the double overload and narrows with narrow_to_float, and passes on any failure
// of the double conversion.
bool convert(PyObject* obj, float& out) {
    double v;
    if (!convert(obj, v)) return false;
    out = narrow_to_float(v);
    return true;
}

namespace {

// Matches NumPy's boolean scalar by its type name, so NumPy never has to be imported here. Both
// spellings of the name are accepted.
bool is_numpy_bool(PyObject* obj) {
    const char* name = Py_TYPE(obj)->tp_name;
    return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

}  // namespace

// Only Python bools and NumPy boolean scalars are accepted. Ints such as 0 or 1 are refused with a
// TypeError rather than taken by their truth value.
bool convert(PyObject* obj, bool& out) {
    if (PyBool_Check(obj)) {
        out = obj == Py_True;
        return true;
    }
    if (is_numpy_bool(obj)) {
        // PyObject_IsTrue returns -1 with an exception set when it fails, and that error is passed
        // on.
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) return false;
        out = truth != 0;
        return true;
    }
    return type_mismatch(obj, "bool");
}

// The resulting view points into the UTF-8 copy that CPython caches inside the str object, so it
// stays valid only as long as obj does.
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
    // Copies the view, so the result outlives obj.
    out.assign(view);
    return true;
}

// Unlike the string_view overload, this does not fail on lone surrogates. When strict UTF-8
// encoding raises UnicodeEncodeError, the text is rebuilt code point by code point, with each
// surrogate replaced by kReplacementChar.
bool convert(PyObject* obj, AnyText& out) {
    if (!PyUnicode_Check(obj)) return type_mismatch(obj, "str");
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(obj, &size)) {
        out.utf8.assign(data, static_cast<std::size_t>(size));
        return true;
    }
    // Only the encoding error is recovered from; any other exception, such as a MemoryError, is
    // left set and reported as failure.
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

// Reads any object with __index__ as an integer for the sized converters. value holds it when it
// fits long long, big holds values between the long long maximum and the unsigned long long
// maximum, and huge_negative is set for values below long long and for values above unsigned long
// long. The last two are only ever written, so the caller must initialise them.
bool convert_integer(PyObject* obj, long long& value, bool& huge_negative, unsigned long long& big) {
    // Exact ints get a new reference so that both paths release one reference at the end. Other
    // types go through __index__, so floats are refused with a TypeError.
    PyObject* index = PyLong_CheckExact(obj) ? Py_NewRef(obj) : PyNumber_Index(obj);
    if (!index) return false;
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(index, &overflow);
    // On overflow the call returns -1 without an exception, so ok stays true and the sign of
    // overflow tells which way it went. For example, 2**64 - 1 gives overflow = 1 and then fits in
    // big.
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

// Accepts tuples only (subclasses included) of exactly n items; lists are refused with a
// TypeError.
bool check_tuple(PyObject* obj, Py_ssize_t n) {
    if (!PyTuple_Check(obj)) return type_mismatch(obj, "tuple");
    if (PyTuple_GET_SIZE(obj) != n) {
        PyErr_Format(PyExc_TypeError, "expected tuple of length %zd, but got tuple of length %zd", n,
                     PyTuple_GET_SIZE(obj));
        return false;
    }
    return true;
}

// Stops at the first item that fails, leaving the earlier entries of out already written.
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

// Each channel goes through the std::uint8_t converter, and out is assigned only once all four
// have succeeded.
bool convert(PyObject* obj, scene::Color& out) {
    if (!check_tuple(obj, 4)) return false;
    std::uint8_t c[4];
    for (int i = 0; i < 4; ++i)
        if (!convert(PyTuple_GET_ITEM(obj, i), c[i])) return false;
    out = {c[0], c[1], c[2], c[3]};
    return true;
}

namespace {

// Large copies run on the pool: most of their cost is the kernel providing fresh pages, which
// proceeds in parallel on every core that touches them.
void copy_bytes(void* dst, const void* src, std::size_t bytes) {
    // Copies under two pieces (4 MiB) run as one memcpy. Larger ones are split into 2 MiB pieces,
    // the last one shorter; for example, 5 MiB gives pieces of 2, 2 and 1 MiB.
    constexpr std::size_t piece = std::size_t{1} << 21;
    if (bytes < 2 * piece) {
        // memcpy with a null pointer is undefined even for zero bytes, and an empty buffer's
        // pointer may be null, hence the check.
        if (bytes) std::memcpy(dst, src, bytes);
        return;
    }
    // Each worker gets a range [b, e) of piece indexes. Pieces never overlap, so workers write
    // disjoint parts of dst.
    parallel_for((bytes + piece - 1) / piece, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const std::size_t off = i * piece;
            std::memcpy(static_cast<char*>(dst) + off, static_cast<const char*>(src) + off, std::min(piece, bytes - off));
        }
    });
}

}  // namespace

// Classifies a struct-module format naming exactly one item of type code. The result is Native
// when the bytes are in this machine's order and Swapped when they must be reversed. It is Unknown
// for a null format, another code, a repeat count or more than one item. '@', '=' and no prefix
// all mean native order; on a little-endian machine '<d' is Native and '>d' or '!d' is Swapped.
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

namespace {

// An array of more than one dimension given where flat data is expected: refused with what it is,
// instead of failing on its first row. An empty one still goes through the sequence path, which
// takes it as empty.
bool refuse_nested_array(const ArrayBuffer& a, const char* expected) {
    // Returns true after setting the error. Returning false tells the caller to go on to its
    // sequence converter.
    if (!a.numeric() || a.ndim() < 2 || a.shape(0) == 0) return false;
    PyErr_Format(PyExc_TypeError, "expected %s; got %s", expected, a.describe().c_str());
    return true;
}

}  // namespace

// Only a 1-D float64 buffer in either byte order is copied here, in one block or gathered along
// its stride. A nested numeric array is refused, and every other object goes to convert_sequence
// after the inner block has ended buf's lifetime.
bool convert(PyObject* obj, F64Data& out) {
    {
        ArrayBuffer buf;
        if (buf.acquire(obj)) {
            const Py_buffer& v = buf.view();
            const ByteOrder order = format_order(v.format, 'd');
            // Float32 and integer arrays fail the format test and reach the sequence path. Buffers
            // with suboffsets are indirect and cannot be read with a plain stride.
            if (v.ndim == 1 && v.itemsize == 8 && !v.suboffsets && order != ByteOrder::Unknown) {
                const Py_ssize_t n = buf.shape(0);
                // The stride may be negative for a reversed slice; src + i * stride still
                // addresses item i because the buffer pointer is at the first logical item.
                const Py_ssize_t stride = buf.stride(0);
                out.resize(static_cast<std::size_t>(n));
                const auto* src = static_cast<const unsigned char*>(v.buf);
                if (stride == 8) {
                    copy_bytes(out.data(), src, static_cast<std::size_t>(n) * 8);
                } else {
                    // Strided views (a column, a reversed slice) are gathered in place.
                    for (Py_ssize_t i = 0; i < n; ++i) std::memcpy(&out[i], src + i * stride, 8);
                }
                // For example, a '>d' array on a little-endian machine is copied as is and then
                // has each 8-byte value reversed in place.
                if (order == ByteOrder::Swapped) {
                    for (double& x : out) x = std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(x)));
                }
                return true;
            }
            if (refuse_nested_array(buf, "flat float data (a sequence of numbers or a 1-D array)")) return false;
        }
    }
    return convert_sequence(obj, out);
}

// Borrows the caller's memory when it is a 1-D, C-contiguous, native-order float64 array whose
// pointer is aligned for double; the buffer then stays held in out, which keeps that memory valid.
// Otherwise the data is converted into out's owned storage and own() is called.
bool convert(PyObject* obj, F64View& out) {
    out.clear();
    ArrayBuffer& a = out.buffer();
    if (a.acquire(obj)) {
        if (a.ndim() == 1 && a.contiguous_native('d')) {
            out.borrow(a.view().buf, static_cast<std::size_t>(a.shape(0)));
            return true;
        }
        // Released before the fallback so a non-matching array is not held, and so the F64Data
        // converter can acquire the object afresh.
        a.release();
    }
    if (!convert(obj, out.owned())) return false;
    out.own();
    return true;
}

// bytes and bytearray are copied directly, and str is refused outright rather than read as a
// sequence. Other buffers are copied only when they are 1-D with one-byte 'B' items; everything
// else goes to convert_sequence.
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
        ArrayBuffer buf;
        if (buf.acquire(obj)) {
            const Py_buffer& v = buf.view();
            // int8 ('b') and bool ('?') arrays also have one-byte items, but they fail the 'B'
            // test and go to the sequence path.
            if (v.ndim == 1 && v.itemsize == 1 && !v.suboffsets && format_order(v.format, 'B') != ByteOrder::Unknown) {
                const Py_ssize_t n = buf.shape(0);
                const Py_ssize_t stride = buf.stride(0);
                out.resize(static_cast<std::size_t>(n));
                const auto* src = static_cast<const std::uint8_t*>(v.buf);
                if (stride == 1) {
                    copy_bytes(out.data(), src, static_cast<std::size_t>(n));
                } else {
                    for (Py_ssize_t i = 0; i < n; ++i) out[i] = src[i * stride];
                }
                return true;
            }
            if (refuse_nested_array(buf, "bytes (bytes, a 1-D uint8 array or a sequence of ints 0..255)")) return false;
        }
    }
    return convert_sequence(obj, out);
}

// ---- Arrays ----

namespace {

// The item code of a one-item struct-module format ("d", "<f", "=B"), 0 for anything else, and
// whether its bytes are in the other order.
std::pair<char, bool> item_code(const char* format) {
    // Codes are tried in turn. Because format_order accepts only a single item, formats such as
    // '2d' or 'dd' yield code 0.
    if (!format) return {'B', false};  // no format means unsigned bytes
    constexpr char kCodes[] = "?bBhHiIlLqQnNfd";
    for (const char code : std::string_view(kCodes)) {
        const ByteOrder order = format_order(format, code);
        if (order != ByteOrder::Unknown) return {code, order == ByteOrder::Swapped};
    }
    return {0, false};
}

bool is_float_code(char code) { return code == 'f' || code == 'd'; }

// Prints a shape the way Python prints a tuple, with a trailing comma for one dimension: (3,) and
// (2, 4).
std::string shape_text(const Py_ssize_t* shape, int ndim) {
    std::string s = "(";
    for (int d = 0; d < ndim; ++d) s += (d ? ", " : "") + std::to_string(shape[d]);
    return s + (ndim == 1 ? ",)" : ")");
}

}  // namespace

// Releases any view already held, so one ArrayBuffer can be reused. It asks for format and strides
// but not contiguity. A refused request has its exception cleared and returns false, so the caller
// can try other conversions.
bool ArrayBuffer::acquire(PyObject* obj) {
    release();
    if (!PyObject_CheckBuffer(obj)) return false;
    if (PyObject_GetBuffer(obj, &view_, PyBUF_FORMAT | PyBUF_STRIDES) != 0) {
        PyErr_Clear();
        return false;
    }
    held_ = true;
    // Caches the item code and byte order once, for numeric(), number() and describe().
    std::tie(code_, swapped_) = item_code(view_.format);
    return true;
}

// Without strides the buffer is C-contiguous, so the stride of dimension i is the item size times
// the sizes of all later dimensions. For shape (3, 4) with 8-byte items, stride(0) is 32 and
// stride(1) is 8.
Py_ssize_t ArrayBuffer::stride(int i) const {
    if (view_.strides) return view_.strides[i];
    Py_ssize_t s = view_.itemsize;
    for (int d = view_.ndim - 1; d > i; --d) s *= view_.shape[d];
    return s;
}

// Requires a recognised single-item code, at least one dimension, a shape, no suboffsets, and an
// item size fitting the code: 4 for 'f', 8 for 'd', and 1, 2, 4 or 8 otherwise. number() relies on
// this to read at most 8 bytes.
bool ArrayBuffer::numeric() const {
    if (!held_ || view_.ndim < 1 || !view_.shape || view_.suboffsets || code_ == 0) return false;
    if (code_ == 'f') return view_.itemsize == 4;
    if (code_ == 'd') return view_.itemsize == 8;
    return view_.itemsize == 1 || view_.itemsize == 2 || view_.itemsize == 4 || view_.itemsize == 8;
}

// True only when the memory can be read directly as an array of the C++ type. For example, a
// float64 view starting at an odd byte offset fails the alignment test and is gathered instead.
bool ArrayBuffer::contiguous_native(char code) const {
    return numeric() && code_ == code && !swapped_ && PyBuffer_IsContiguous(&view_, 'C') &&
           reinterpret_cast<std::uintptr_t>(view_.buf) % static_cast<std::uintptr_t>(view_.itemsize) == 0;
}

namespace {

// Copying into a local avoids unaligned and type-punned reads from the raw bytes.
template <class T>
double load(const unsigned char* bytes) {
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return static_cast<double>(v);
}

}  // namespace

// Reads item (i, j, k) as a double, honouring strides, swapped byte order and signedness. Indices
// beyond ndim are ignored, so number(r) serves 1-D arrays. The caller must keep the indices within
// the shape.
double ArrayBuffer::number(Py_ssize_t i, Py_ssize_t j, Py_ssize_t k) const {
    Py_ssize_t offset = i * stride(0);
    if (view_.ndim > 1) offset += j * stride(1);
    if (view_.ndim > 2) offset += k * stride(2);
    // The zeroed 8-byte scratch lets the byte reversal act on just itemsize bytes before they are
    // reinterpreted.
    unsigned char b[8] = {};
    std::memcpy(b, static_cast<const unsigned char*>(view_.buf) + offset, static_cast<std::size_t>(view_.itemsize));
    if (swapped_) std::reverse(b, b + view_.itemsize);
    if (code_ == 'd') return load<double>(b);
    if (code_ == 'f') return load<float>(b);
    if (code_ == '?') return b[0] != 0;
    // Struct-module codes use lowercase for signed and uppercase for unsigned integers, for
    // example 'h' for int16 and 'H' for uint16.
    const bool is_signed = code_ >= 'a' && code_ <= 'z';
    switch (view_.itemsize) {
    case 1: return is_signed ? load<std::int8_t>(b) : load<std::uint8_t>(b);
    case 2: return is_signed ? load<std::int16_t>(b) : load<std::uint16_t>(b);
    case 4: return is_signed ? load<std::int32_t>(b) : load<std::uint32_t>(b);
    // int64 and uint64 values above 2^53 are rounded to the nearest double.
    default: return is_signed ? load<std::int64_t>(b) : load<std::uint64_t>(b);
    }
}

// Builds text such as 'an int64 array of shape (3, 2)'. For an unrecognised format, the raw format
// text is shown in quotes instead of a kind.
std::string ArrayBuffer::describe() const {
    const char code = code_;
    const std::string bits = std::to_string(8 * view_.itemsize);
    std::string kind = code == '?'             ? "bool"
                       : is_float_code(code)    ? "float" + bits
                       : code >= 'a' && code <= 'z' ? "int" + bits
                       : code != 0              ? "uint" + bits
                                                : "'" + std::string(view_.format ? view_.format : "") + "'";
    // Only kinds starting with 'i' (int) take 'an'. The others start with a consonant, with 'u' as
    // in 'a uint8', or with a quote.
    const char* article = kind[0] == 'i' ? "an " : "a ";
    return article + kind + " array of shape " + shape_text(view_.shape, view_.ndim);
}

// Names what was given, for error messages: None, a list or tuple with its length, a numeric array
// with its type and shape, or else the type name with an article. Text and bytes-like objects skip
// the buffer probe, so bytes reads as 'a bytes' rather than as a uint8 array.
std::string describe(PyObject* obj) {
    if (obj == Py_None) return "None";
    if (PyList_Check(obj)) return "a list of length " + std::to_string(PyList_GET_SIZE(obj));
    if (PyTuple_Check(obj)) return "a tuple of length " + std::to_string(PyTuple_GET_SIZE(obj));
    if (!PyUnicode_Check(obj) && !PyBytes_Check(obj) && !PyByteArray_Check(obj)) {
        ArrayBuffer a;
        if (a.acquire(obj) && a.numeric()) return a.describe();
    }
    const std::string_view name = Py_TYPE(obj)->tp_name;
    // The article follows the first letter of the type name, as in 'an int' and 'a float'.
    const bool vowel = !name.empty() && std::string_view("aeiouAEIOU").find(name[0]) != std::string_view::npos;
    return (vowel ? "an " : "a ") + std::string(name);
}

namespace {

// "<expected>; <what was given>" as a TypeError.
bool refuse(const char* expected, const std::string& given) {
    PyErr_Format(PyExc_TypeError, "%s; got %s", expected, given.c_str());
    return false;
}

// A sequence that is not a sequence of items: refused with what was expected of it.
bool refuse_non_sequence(PyObject* obj, const char* expected) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'Sequence'; %s", Py_TYPE(obj)->tp_name, expected);
    return false;
}

// Item `index` of a sequence, refused with what was expected of it.
bool refuse_item(const char* expected, std::size_t index, PyObject* item) {
    PyErr_Format(PyExc_TypeError, "%s; item %zu is %s", expected, index, describe(item).c_str());
    return false;
}

// The exact-length tuple error, followed by what the items should be.
bool refuse_tuple_length(const char* expected, Py_ssize_t n, PyObject* item) {
    PyErr_Format(PyExc_TypeError, "expected tuple of length %zd, but got tuple of length %zd; %s", n,
                 PyTuple_GET_SIZE(item), expected);
    return false;
}

constexpr const char* kPoints = "points must be (x, y) pairs or an N×2 array";
constexpr const char* kColors = "colors must be (r, g, b, a) tuples or an N×4 array of uint8 or of floats in [0, 1]";

// Tuples are read directly; other sequences of exactly two items are read item by item, each
// item's reference released after conversion. A tuple of the wrong length gets the length message,
// and any other bad item gets a message naming its index and what it is.
bool convert_point(PyObject* item, scene::Point& out, std::size_t index) {
    if (PyTuple_Check(item)) {
        if (PyTuple_GET_SIZE(item) != 2) return refuse_tuple_length(kPoints, 2, item);
        return convert(PyTuple_GET_ITEM(item, 0), out.x) && convert(PyTuple_GET_ITEM(item, 1), out.y);
    }
    // Any other pair: a list, a NumPy row, a custom sequence (never text or bytes).
    if (PyUnicode_Check(item) || PyBytes_Check(item) || PyByteArray_Check(item) || !PySequence_Check(item))
        return refuse_item(kPoints, index, item);
    // PySequence_Size returns -1 with an exception set when the object has no length.
    const Py_ssize_t n = PySequence_Size(item);
    if (n < 0) return false;
    if (n != 2) return refuse_item(kPoints, index, item);
    double xy[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
        PyObject* v = PySequence_GetItem(item, i);
        if (!v) return false;
        const bool ok = convert(v, xy[i]);
        Py_DECREF(v);
        if (!ok) return false;
    }
    out = {xy[0], xy[1]};
    return true;
}

// Unlike points, colors are accepted only as tuples. The length is checked here so that the error
// carries kColors before convert checks the tuple again.
bool convert_color(PyObject* item, scene::Color& out, std::size_t index) {
    if (!PyTuple_Check(item)) return refuse_item(kColors, index, item);
    if (PyTuple_GET_SIZE(item) != 4) return refuse_tuple_length(kColors, 4, item);
    return convert(item, out);
}

}  // namespace

// Numeric arrays must be N×2. A C-contiguous native float64 one is borrowed without copying; any
// other numeric one is read row by row into owned storage. Other shapes are refused with a
// description, and non-array inputs must be sequences, converted pair by pair with convert_point.
bool convert(PyObject* obj, PointsView& out) {
    // An N×2 float64 array in C order is exactly the points' layout.
    static_assert(sizeof(scene::Point) == 2 * sizeof(double) && alignof(scene::Point) == alignof(double) &&
                  std::is_standard_layout_v<scene::Point>);
    out.clear();
    ArrayBuffer& a = out.buffer();
    if (!PyUnicode_Check(obj) && !PyBytes_Check(obj) && !PyByteArray_Check(obj) && a.acquire(obj)) {
        // An empty 1-D array of shape (0,) is let through to the sequence path, so it means no
        // points rather than a wrong shape.
        if (a.numeric() && !(a.ndim() == 1 && a.shape(0) == 0)) {
            if (a.ndim() != 2 || a.shape(1) != 2) return refuse(kPoints, a.describe());
            const auto n = static_cast<std::size_t>(a.shape(0));
            if (a.contiguous_native('d')) {
                out.borrow(a.view().buf, n);
                return true;
            }
            out.owned().resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                const auto r = static_cast<Py_ssize_t>(i);
                out.owned()[i] = {a.number(r, 0), a.number(r, 1)};
            }
            out.own();
            // The rows have been copied out, so the buffer is no longer needed; only in the
            // borrowed case is it kept held in out.
            a.release();
            return true;
        }
        a.release();
    }
    if (!PyUnicode_Check(obj) && !PySequence_Check(obj)) return refuse_non_sequence(obj, kPoints);
    if (!convert_sequence(obj, out.owned(), convert_point)) return false;
    out.own();
    return true;
}

// An N×4 numeric array is converted row by row. Float arrays must lie in [0, 1] and go through
// color::quantise; integer and bool arrays must lie in 0..255 and are cast directly. A single
// out-of-range value fails the whole call with a ValueError naming its row, and leaves out empty.
bool convert(PyObject* obj, ColorList& out) {
    out.colors.clear();
    if (!PyUnicode_Check(obj) && !PyBytes_Check(obj) && !PyByteArray_Check(obj)) {
        ArrayBuffer a;
        if (a.acquire(obj) && a.numeric() && !(a.ndim() == 1 && a.shape(0) == 0)) {
            if (a.ndim() != 2 || a.shape(1) != 4) return refuse(kColors, a.describe());
            const auto n = static_cast<std::size_t>(a.shape(0));
            const bool floats = is_float_code(a.code());
            out.colors.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                std::uint8_t c[4];
                for (Py_ssize_t j = 0; j < 4; ++j) {
                    const double v = a.number(static_cast<Py_ssize_t>(i), j);
                    // The negated form also refuses NaN, which fails every comparison. For
                    // example, 1.5 in a float array or 300 in an int16 array stops the loop.
                    if (floats ? !(v >= 0.0 && v <= 1.0) : !(v >= 0.0 && v <= 255.0)) {
                        const std::string value = format_shortest(v);
                        PyErr_Format(PyExc_ValueError, "colors given as %s must lie in %s; got %s in row %zu",
                                     floats ? "floats" : "integers", floats ? "[0, 1]" : "0..255", value.c_str(), i);
                        out.colors.clear();
                        return false;
                    }
                    c[j] = floats ? color::quantise(v) : static_cast<std::uint8_t>(v);
                }
                out.colors[i] = {c[0], c[1], c[2], c[3]};
            }
            return true;
        }
    }
    if (!PyUnicode_Check(obj) && !PySequence_Check(obj)) return refuse_non_sequence(obj, kColors);
    return convert_sequence(obj, out.colors, convert_color);
}

namespace {

constexpr const char* kField = "a field must be flat float data or a 2-D array of shape (height, width)";

// Raises ValueError rather than TypeError: the value has an acceptable type but the wrong
// dimensions for the named argument.
bool refuse_shape(std::string_view name, const std::string& expected, const std::string& got) {
    const std::string message = "argument '" + std::string(name) + "': " + expected + "; got " + got;
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return false;
}

}  // namespace

// A 2-D numeric array records its shape. It is either viewed in place, block-copied into copy, or
// read element by element into copy. Arrays of three or more dimensions are refused, and anything
// else, including 1-D arrays, goes through the F64Data converter into flat with no shape. On
// success, samples spans whichever storage holds the data.
template <bool InPlace>
bool convert(PyObject* obj, Field<InPlace>& out) {
    out.samples = {};
    out.shape.reset();
    ArrayBuffer& a = out.array;
    if (!PyUnicode_Check(obj) && a.acquire(obj)) {
        if (a.numeric() && a.ndim() >= 2) {
            if (a.ndim() != 2) return refuse(kField, a.describe());
            const Py_ssize_t rows = a.shape(0), cols = a.shape(1);
            out.shape = {rows, cols};
            const auto n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
            // Only the InPlace form points samples into the caller's memory, and the array then
            // stays held in out.array to keep that memory valid.
            if (InPlace && a.contiguous_native('d')) {
                out.samples = {static_cast<const double*>(a.view().buf), n};
                return true;
            }
            out.copy.resize(n);
            // The copying form still uses one block copy when the layout already matches.
            if (a.contiguous_native('d')) {
                copy_bytes(out.copy.data(), a.view().buf, n * sizeof(double));
            } else {
                for (Py_ssize_t r = 0; r < rows; ++r)
                    for (Py_ssize_t c = 0; c < cols; ++c)
                        out.copy[static_cast<std::size_t>(r * cols + c)] = a.number(r, c);
            }
            a.release();
            out.samples = out.copy;
            return true;
        }
        a.release();
    }
    // A 1-D array reaches here with its view released above, and the F64Data converter acquires it
    // again.
    if (!convert(obj, out.flat)) return false;
    out.samples = std::span<const double>(out.flat);
    return true;
}
template bool convert(PyObject* obj, Field<true>& out);
template bool convert(PyObject* obj, Field<false>& out);

template <bool InPlace>
bool Field<InPlace>::check_shape(std::string_view name, std::uint64_t height, std::uint64_t width) const {
    if (!shape || (static_cast<std::uint64_t>((*shape)[0]) == height && static_cast<std::uint64_t>((*shape)[1]) == width))
        return true;
    return refuse_shape(name, "a 2-D array must have the shape (height, width) = (" + std::to_string(height) + ", " +
                                  std::to_string(width) + ")",
                        shape_text(shape->data(), 2));
}
template struct Field<true>;
template struct Field<false>;

// Takes a numeric array of two or more dimensions only when it is (height, width, 4) of 'B' items,
// and records the height and width; any other such array is refused. Everything else goes to the
// Bytes converter with no shape, which refuses str.
bool convert(PyObject* obj, Pixels& out) {
    out.shape.reset();
    if (!PyUnicode_Check(obj) && !PyBytes_Check(obj) && !PyByteArray_Check(obj)) {
        ArrayBuffer a;
        if (a.acquire(obj) && a.numeric() && a.ndim() >= 2) {
            if (a.ndim() != 3 || a.shape(2) != 4 || a.code() != 'B')
                return refuse("rgba must be RGBA bytes or an array of shape (height, width, 4) and type uint8",
                              a.describe());
            const Py_ssize_t rows = a.shape(0), cols = a.shape(1);
            out.shape = {rows, cols};
            out.bytes.resize(static_cast<std::size_t>(rows * cols * 4));
            if (a.contiguous_native('B')) {
                copy_bytes(out.bytes.data(), a.view().buf, out.bytes.size());
            } else {
                std::size_t o = 0;
                for (Py_ssize_t r = 0; r < rows; ++r)
                    for (Py_ssize_t c = 0; c < cols; ++c)
                        for (Py_ssize_t k = 0; k < 4; ++k) out.bytes[o++] = static_cast<std::uint8_t>(a.number(r, c, k));
            }
            return true;
        }
    }
    return convert(obj, out.bytes);
}

// Both the expected and the actual shape are printed with the implied channel count of 4.
bool Pixels::check_shape(std::string_view name, std::uint64_t height, std::uint64_t width) const {
    if (!shape || (static_cast<std::uint64_t>((*shape)[0]) == height && static_cast<std::uint64_t>((*shape)[1]) == width))
        return true;
    const Py_ssize_t got[3] = {(*shape)[0], (*shape)[1], 4};
    return refuse_shape(name, "an array of pixels must have the shape (height, width, 4) = (" + std::to_string(height) +
                                  ", " + std::to_string(width) + ", 4)",
                        shape_text(got, 3));
}

// None gets its own TypeError here instead of whatever convert_sequence would report for it.
bool convert(PyObject* obj, RgbTable& out) {
    if (obj == Py_None) {
        PyErr_SetString(PyExc_TypeError,
                        "expected a table of (r, g, b) entries, got None (colormap_table and categorical_palette "
                        "return None for a name they do not know; list_colormaps() and list_palettes() name the "
                        "known ones)");
        return false;
    }
    return convert_sequence(obj, out.entries);
}

PyObject* to_python(double v) { return PyFloat_FromDouble(v); }

PyObject* to_python(bool v) { return PyBool_FromLong(v); }

PyObject* to_python(std::string_view s) {
    // The 'replace' handler turns malformed UTF-8 into U+FFFD, so bad bytes do not make the call
    // fail.
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// PyUnicode_FromOrdinal raises ValueError for values above 0x10FFFF.
PyObject* to_python(char32_t cp) { return PyUnicode_FromOrdinal(static_cast<int>(cp)); }

PyObject* to_python(std::span<const std::uint8_t> b) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
}

PyObject* to_python(const Bytes& b) { return to_python(std::span<const std::uint8_t>(b)); }

// Takes ownership of every item, any of which may be null from a failed call. If one is null or
// the tuple cannot be made, all the others are released and nullptr is returned with the earlier
// exception still set. This lets callers pass to_python results straight in without checking each
// one.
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
        // PyObject_IS_GC is false for numbers and strings, so only tuples of such items are
        // untracked; a nested tuple or list keeps the result tracked.
        atomic = atomic && !PyObject_IS_GC(obj);
    }
    // A tuple of numbers and strings can never be part of a cycle: leaving it out of the
    // collector's lists (as the collector itself would at its next pass) keeps the building of
    // millions of result tuples from triggering passes over all of them.
    if (atomic) PyObject_GC_UnTrack(tuple);
    return tuple;
}

}  // namespace corvaxel::py
