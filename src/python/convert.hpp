// Converters from Python objects to owned C++ values. Each returns false with a Python exception
// set; Args::get puts "argument '<name>': " in front of the message.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <initializer_list>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "color/rgba.hpp"
#include "options.hpp"
#include "scene/scene.hpp"
#include "util/buffer.hpp"

namespace corvaxel::py {

// "'<type>' object is not an instance of '<expected>'"
bool type_mismatch(PyObject* obj, const char* expected);
bool out_of_range();
bool string_as_sequence();
// A tuple (or tuple subclass) of exactly n items, else the TypeError that says what it got.
bool check_tuple(PyObject* obj, Py_ssize_t n);

// The byte order a buffer's struct-module format gives one item of `code` ('d', 'B'): Unknown for
// any other format.
enum class ByteOrder { Native, Swapped, Unknown };
ByteOrder format_order(const char* format, char code);

bool convert(PyObject* obj, double& out);
bool convert(PyObject* obj, float& out);  // as float, then narrowed
bool convert(PyObject* obj, bool& out);   // True/False or a NumPy bool only
bool convert(PyObject* obj, std::string_view& out);  // valid while the argument lives
bool convert(PyObject* obj, std::string& out);
// Any str as UTF-8, for text that is only written out (document titles, alternative text): lone
// surrogates, which UTF-8 cannot carry, become U+FFFD instead of failing the call.
struct AnyText {
    static constexpr std::string_view stub_name = "str";
    std::string utf8;
};
bool convert(PyObject* obj, AnyText& out);
bool convert(PyObject* obj, scene::Color& out);   // (r, g, b, a), each 0..255
bool convert(PyObject* obj, scene::Point& out);   // (x, y)
bool convert(PyObject* obj, F64Data& out);        // float64 buffer fast path, else a sequence
// Option names through their table (options.hpp); a name not in it takes the option's fallback.
// (Strict options, whose unknown names are errors, are converted by Args::get.)
template <Option T>
    requires(!StrictOption<T>)
bool convert(PyObject* obj, T& out) {
    std::string_view name;
    if (!convert(obj, name)) return false;
    const std::optional<T> value = find_option<T>(name);
    out = value ? *value : Options<T>::fallback(name);
    return true;
}
bool convert(PyObject* obj, Bytes& out);          // bytes, bytearray, uint8 buffer or ints 0..255

// A buffer-protocol view of an array held for as long as its data is read: any dimension and
// strides, items read as numbers whatever their numeric type.
class ArrayBuffer {
public:
    ArrayBuffer() = default;
    ~ArrayBuffer() { release(); }
    ArrayBuffer(const ArrayBuffer&) = delete;
    ArrayBuffer& operator=(const ArrayBuffer&) = delete;

    // A read-only view with format, shape and strides; false, with no exception set, when the
    // object offers none.
    bool acquire(PyObject* obj);
    void release() {
        if (held_) PyBuffer_Release(&view_);
        held_ = false;
    }
    bool held() const { return held_; }
    const Py_buffer& view() const { return view_; }
    int ndim() const { return view_.ndim; }
    Py_ssize_t shape(int i) const { return view_.shape ? view_.shape[i] : view_.len / view_.itemsize; }
    Py_ssize_t stride(int i) const;
    // A held buffer of numbers (ints, floats, bools) in a byte order the reader knows, with the
    // item size its format implies.
    bool numeric() const;
    // Native, aligned, C-contiguous items of the struct-module `code`.
    bool contiguous_native(char code) const;
    // Item (i, j, k) as a number; indices past ndim are ignored.
    double number(Py_ssize_t i, Py_ssize_t j = 0, Py_ssize_t k = 0) const;
    // The struct-module code of the items ('d', 'B', ...), 0 when not a number.
    char code() const { return code_; }
    // "a float32 array of shape (5, 3)", for messages.
    std::string describe() const;

private:
    Py_buffer view_{};
    bool held_ = false;
    char code_ = 0;         // parsed once from the format: items are read one by one
    bool swapped_ = false;  // items in the other byte order
};

// What a refused input was, for messages: "a list of length 3", "an int", "a float32 array of
// shape (5, 3)".
std::string describe(PyObject* obj);

// Data read during one call that holds the interpreter lock throughout: a buffer whose layout is
// exactly the items' is read in place, so a large array costs no copy; anything else is converted
// to an owned copy. The buffer is released when the view goes, so nothing of the caller's object is
// kept or written. Each converter fills it through borrow() or own().
template <class T, class Owned, class Alias>
class InPlaceView {
public:
    static constexpr std::string_view stub_name = Alias::name;
    InPlaceView() = default;
    InPlaceView(const InPlaceView&) = delete;
    InPlaceView& operator=(const InPlaceView&) = delete;

    operator std::span<const T>() const { return data_; }
    std::size_t size() const { return data_.size(); }
    const T& operator[](std::size_t i) const { return data_[i]; }

    // For the converters: the buffer to hold while its items are read in place, the owned copy.
    ArrayBuffer& buffer() { return buffer_; }
    Owned& owned() { return owned_; }
    void borrow(const void* items, std::size_t n) { data_ = {static_cast<const T*>(items), n}; }
    void own() { data_ = owned_; }
    void clear() {
        data_ = {};
        owned_.clear();
    }

private:
    ArrayBuffer buffer_;
    Owned owned_;
    std::span<const T> data_;
};

// Float64 data: a native, aligned, contiguous 1-D float64 buffer is read in place.
using F64View = InPlaceView<double, F64Data, FloatsAlias>;
bool convert(PyObject* obj, F64View& out);

// ---- Shaped inputs: the forms NumPy users write, each with its own converter ----

// Points: any sequence of (x, y) pairs (tuples, lists, any two-item sequence) or an N×2 numeric
// array. A C-contiguous float64 array is read in place (the lock is held for the whole call).
struct PointsAlias {
    static constexpr std::string_view name = "_Points";
    static constexpr std::string_view comment =
        "Points: a sequence of (x, y) pairs (tuples, lists, ...) or an N×2 array; a C-contiguous "
        "float64 array is read in place.";
    static std::string value() {
        return "Sequence[_Point | Sequence[float]] | npt.NDArray[np.floating[Any]] | npt.NDArray[np.integer[Any]]";
    }
};
using PointsView = InPlaceView<scene::Point, std::vector<scene::Point>, PointsAlias>;
bool convert(PyObject* obj, PointsView& out);

// Per-item colours: a sequence of (r, g, b, a) tuples, or an N×4 array of integers 0..255 or of
// floats in [0, 1] (quantised like every colour byte); anything outside those ranges is refused.
struct ColorsAlias {
    static constexpr std::string_view name = "_Colors";
    static constexpr std::string_view comment =
        "Colours, one per item: a sequence of (r, g, b, a) tuples, or an N×4 array of ints 0..255 "
        "(uint8) or of floats in [0, 1].";
    static std::string value() {
        return "Sequence[_Color] | npt.NDArray[np.integer[Any]] | npt.NDArray[np.floating[Any]]";
    }
};
struct ColorList {
    static constexpr std::string_view stub_name = ColorsAlias::name;
    std::vector<scene::Color> colors;
};
bool convert(PyObject* obj, ColorList& out);

// A field of samples in row-major order (row 0 first): flat float data as F64Data takes it, or a
// 2-D numeric array whose shape check_shape then compares with (height, width). With `InPlace`
// (calls that hold the lock throughout) a C-contiguous float64 array is read without a copy;
// otherwise the samples are always an owned copy.
struct FieldAlias {
    static constexpr std::string_view name = "_Field";
    static constexpr std::string_view comment =
        "A field of height × width samples, row-major: flat float data (as _Floats) or a 2-D array "
        "of shape (height, width).";
    static std::string value() { return std::string(FloatsAlias::name); }
};
template <bool InPlace>
struct Field {
    static constexpr std::string_view stub_name = FieldAlias::name;
    Field() = default;
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;
    operator std::span<const double>() const { return samples; }
    std::size_t size() const { return samples.size(); }
    // False with a ValueError naming the argument when a 2-D array's shape is not (height, width).
    bool check_shape(std::string_view name, std::uint64_t height, std::uint64_t width) const;

    std::span<const double> samples;
    std::optional<std::array<Py_ssize_t, 2>> shape;  // of a 2-D array
    // What the samples are read from: the array itself, flat data, or a copy of the array.
    ArrayBuffer array;
    std::conditional_t<InPlace, F64View, F64Data> flat;
    F64Data copy;
};
using FieldView = Field<true>;
using FieldData = Field<false>;
template <bool InPlace>
bool convert(PyObject* obj, Field<InPlace>& out);

// RGBA pixels, rows from the top: bytes-like data as Bytes takes it, or a (height, width, 4)
// uint8 array, whose shape check_shape compares with the image's size.
struct PixelsAlias {
    static constexpr std::string_view name = "_Pixels";
    static constexpr std::string_view comment =
        "RGBA pixels, rows from the top: bytes-like data of width × height × 4 bytes, or an array "
        "of shape (height, width, 4) and type uint8.";
    static std::string value() { return std::string(ByteDataAlias::name); }
};
struct Pixels {
    static constexpr std::string_view stub_name = PixelsAlias::name;
    Bytes bytes;
    std::optional<std::array<Py_ssize_t, 2>> shape;  // (rows, columns) of a 3-D array
    bool check_shape(std::string_view name, std::uint64_t height, std::uint64_t width) const;
};
bool convert(PyObject* obj, Pixels& out);

// A table of (r, g, b) entries. None, which the registry look-ups return for an unknown name, is
// refused with a message that says so.
struct RgbTable {
    static constexpr std::string_view stub_name = "Sequence[_Rgb]";
    std::vector<color::Rgb> entries;
};
bool convert(PyObject* obj, RgbTable& out);

template <std::integral T>
    requires(!std::same_as<T, bool>)
bool convert(PyObject* obj, T& out);
template <class T, std::size_t N>
bool convert(PyObject* obj, std::array<T, N>& out);  // a tuple of exactly N items
template <class A, class B>
bool convert(PyObject* obj, std::pair<A, B>& out);   // a tuple of exactly 2 items
template <class T>
bool convert(PyObject* obj, std::optional<T>& out);
template <class T>
bool convert(PyObject* obj, std::vector<T>& out);

// Integers through the index protocol, range-checked against T.
bool convert_integer(PyObject* obj, long long& value, bool& negative_overflow, unsigned long long& big);

template <std::integral T>
    requires(!std::same_as<T, bool>)
bool convert(PyObject* obj, T& out) {
    long long value = 0;
    unsigned long long big = 0;
    bool huge_negative = false;
    // Plain ints that fit a long long (nearly all of them) skip the index protocol: long lists of
    // small ints, such as colour tuples, convert several times faster. An exact int cannot fail
    // this conversion other than by overflowing, which the general path below handles.
    int overflow = 1;
    if (PyLong_CheckExact(obj)) value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow != 0 && !convert_integer(obj, value, huge_negative, big)) return false;
    if (huge_negative) return out_of_range();
    if (big != 0) {
        if constexpr (std::is_unsigned_v<T>) {
            if (big <= std::numeric_limits<T>::max()) {
                out = static_cast<T>(big);
                return true;
            }
        }
        return out_of_range();
    }
    if constexpr (std::is_unsigned_v<T>) {
        if (value < 0 || static_cast<unsigned long long>(value) > std::numeric_limits<T>::max())
            return out_of_range();
    } else {
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
            return out_of_range();
    }
    out = static_cast<T>(value);
    return true;
}

// A tuple of exactly N floats.
bool convert_float_tuple(PyObject* obj, double* out, Py_ssize_t n);

template <class T, std::size_t N>
bool convert(PyObject* obj, std::array<T, N>& out) {
    constexpr auto n = static_cast<Py_ssize_t>(N);
    if (!check_tuple(obj, n)) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!convert(PyTuple_GET_ITEM(obj, i), out[static_cast<std::size_t>(i)])) return false;
    return true;
}

template <class A, class B>
bool convert(PyObject* obj, std::pair<A, B>& out) {
    if (!check_tuple(obj, 2)) return false;
    return convert(PyTuple_GET_ITEM(obj, 0), out.first) && convert(PyTuple_GET_ITEM(obj, 1), out.second);
}

template <class T>
bool convert(PyObject* obj, std::optional<T>& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    T value{};
    if (!convert(obj, value)) return false;
    out = std::move(value);
    return true;
}

// Any sequence except str: the length is a capacity hint, the items are converted in order and
// the first failing item ends the conversion with its error. Items convert with convert(), or
// with item(obj, value, index) where that says more about what each item should be.
template <class Container, class ItemFn>
bool convert_sequence(PyObject* obj, Container& out, ItemFn&& item_convert) {
    using T = typename Container::value_type;
    if (PyUnicode_Check(obj)) return string_as_sequence();
    out.clear();
    auto add = [&](PyObject* item) {
        T value{};
        if (!item_convert(item, value, out.size())) return false;
        out.push_back(std::move(value));
        return true;
    };
    if (PyTuple_Check(obj)) {
        const Py_ssize_t n = PyTuple_GET_SIZE(obj);
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!add(PyTuple_GET_ITEM(obj, i))) return false;
        return true;
    }
    if (PyList_Check(obj)) {
        out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(obj)));
        // The list may change while its items convert (a __float__ with side effects): re-read
        // its size each step and hold the item.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
            PyObject* item = PyList_GET_ITEM(obj, i);
            Py_INCREF(item);
            const bool ok = add(item);
            Py_DECREF(item);
            if (!ok) return false;
        }
        return true;
    }
    if (!PySequence_Check(obj)) return type_mismatch(obj, "Sequence");
    Py_ssize_t hint = PySequence_Size(obj);
    if (hint < 0) PyErr_Clear();
    // A length is only a hint; never let a lying one allocate a fortune.
    out.reserve(static_cast<std::size_t>(std::clamp<Py_ssize_t>(hint, 0, Py_ssize_t{1} << 20)));
    PyObject* iter = PyObject_GetIter(obj);
    if (!iter) return false;
    bool ok = true;
    while (PyObject* item = PyIter_Next(iter)) {
        ok = add(item);
        Py_DECREF(item);
        if (!ok) break;
    }
    Py_DECREF(iter);
    return ok && !PyErr_Occurred();
}

template <class Container>
bool convert_sequence(PyObject* obj, Container& out) {
    return convert_sequence(obj, out, [](PyObject* item, typename Container::value_type& value, std::size_t) {
        return convert(item, value);
    });
}

template <class T>
bool convert(PyObject* obj, std::vector<T>& out) {
    return convert_sequence(obj, out);
}

// ---- Outward: C++ values to new Python objects, nullptr with the exception set on failure ----

PyObject* to_python(double v);                 // float
inline PyObject* to_python(float v) { return to_python(static_cast<double>(v)); }
PyObject* to_python(bool v);
PyObject* to_python(std::string_view s);       // str; invalid UTF-8 is replaced
inline PyObject* to_python(const std::string& s) { return to_python(std::string_view(s)); }
PyObject* to_python(char32_t cp);              // a one-character str
PyObject* to_python(const Bytes& b);           // bytes
PyObject* to_python(std::span<const std::uint8_t> b);  // bytes

template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char32_t>)
PyObject* to_python(T v) {
    if constexpr (std::is_signed_v<T>)
        return PyLong_FromLongLong(v);
    else
        return PyLong_FromUnsignedLongLong(v);
}

// What results cost once built as Python objects, which the core's allocation guards count per item
// with their own buffers: far more than the native values they come from. Collected objects
// (tuples, lists) carry the collector's two-pointer header in front.
namespace result_bytes {
inline constexpr double kSlot = sizeof(PyObject*);          // one item of a list or tuple
inline constexpr double kFloat = sizeof(PyFloatObject);     // a float (an int of a few digits is as big)
inline constexpr double kNumber = kFloat + kSlot;           // a float in a list
inline constexpr double kGcHeader = 2 * sizeof(void*);
inline constexpr double kList = kSlot + kGcHeader + sizeof(PyListObject);  // a list in a list or tuple, without items
// A tuple held in a list, with its slots but without its items.
inline constexpr double tuple(int items) {
    return kSlot + kGcHeader + double(sizeof(PyTupleObject) - sizeof(PyObject*)) + kSlot * items;
}
}  // namespace result_bytes

// A tuple that takes over the given new references; when one is missing, all are released.
PyObject* steal_tuple(std::initializer_list<PyObject*> items);

// Pauses the cyclic garbage collector while a large result is built. Its passes are triggered by
// the count of new objects and each one walks every tracked object: millions of new tuples and
// lists would trigger thousands of passes over everything built so far, for no garbage at all.
// The collector is left as it was found (a caller that disabled it keeps it disabled).
class GcPause {
public:
    explicit GcPause(bool pause) : resume_(pause && PyGC_Disable()) {}
    ~GcPause() {
        if (resume_) PyGC_Enable();
    }
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;

private:
    bool resume_;
};

// A list of n items made by item(i).
template <class Item>
PyObject* list_from(std::size_t n, Item&& item) {
    GcPause pause(n >= 4096);
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* obj = item(i);
        if (!obj) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), obj);
    }
    return list;
}

template <class T>
PyObject* to_python(const std::optional<T>& v);
template <class T>
PyObject* to_python(std::span<const T> items);  // list
template <class T, class A>
PyObject* to_python(const std::vector<T, A>& items);  // list
template <class T, std::size_t N>
PyObject* to_python(const std::array<T, N>& items);  // tuple
template <class A, class B>
PyObject* to_python(const std::pair<A, B>& p);  // tuple
template <class... T>
PyObject* to_python(const std::tuple<T...>& t);  // tuple

template <class T>
PyObject* to_python(const std::optional<T>& v) {
    if (!v) Py_RETURN_NONE;
    return to_python(*v);
}

template <class T>
PyObject* to_python(std::span<const T> items) {
    return list_from(items.size(), [&](std::size_t i) { return to_python(items[i]); });
}

template <class T, class A>
PyObject* to_python(const std::vector<T, A>& items) {
    return to_python(std::span<const T>(items));
}

template <class T, std::size_t N>
PyObject* to_python(const std::array<T, N>& items) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return steal_tuple({to_python(items[I])...});
    }(std::make_index_sequence<N>{});
}

template <class A, class B>
PyObject* to_python(const std::pair<A, B>& p) {
    return steal_tuple({to_python(p.first), to_python(p.second)});
}

template <class... T>
PyObject* to_python(const std::tuple<T...>& t) {
    return std::apply([](const auto&... x) { return steal_tuple({to_python(x)...}); }, t);
}

}  // namespace corvaxel::py
