// Internal to pdf/: the object layer. Numbered objects appended to one buffer as they are
// finished, streams compressed with zlib, and the cross-reference table and trailer at the end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/buffer.hpp"
#include "util/result.hpp"

namespace corvaxel::pdf::detail {

// A number as PDF content writes it: fixed point with at most `decimals` (0–3) decimals, trailing
// zeros and a bare point dropped, "-0" written as "0". PDF has no exponent form, so values past
// ±1e9 are clamped there (far outside any page; readers' reals stop near 3.4e38 anyway).
// Numbers are written within ±kMaxReal: readers keep reals in 32 bits or convert them to integers,
// and a page or coordinate past that does not read back.
inline constexpr double kMaxReal = 1e9;
void append_real(std::string& out, double v, int decimals = 3);

// A name object with '/' and every byte outside the regular printable range written as #xx.
void append_name(std::string& out, std::string_view name);

// A text string (title, alternative text) from UTF-8: a literal string with ( ) \ escaped when
// every character is printable ASCII, otherwise UTF-16BE with a byte order mark in hex form.
// Damaged UTF-8 becomes U+FFFD; no input can produce an invalid string.
void append_text_string(std::string& out, std::string_view utf8);

// "12 0 R": a reference to object 12.
std::string ref(std::uint32_t id);

// A dictionary written entry by entry, each value spelled by its type, so every object of the
// file writes its keys, names, numbers and references one way.
class Dict {
public:
    Dict& name(std::string_view key, std::string_view value);        // /Key/Value
    Dict& integer(std::string_view key, std::uint64_t value);        // /Key 12
    Dict& real(std::string_view key, double value, int decimals = 3);  // /Key 1.5 (append_real)
    Dict& boolean(std::string_view key, bool value);                 // /Key true
    Dict& ref(std::string_view key, std::uint32_t id);               // /Key 12 0 R
    Dict& text(std::string_view key, std::string_view utf8);         // /Key(…), a text string
    Dict& dict(std::string_view key, const Dict& value);             // /Key<<…>>
    Dict& array(std::string_view key, std::string_view items);       // /Key[items]
    // The entries without the brackets (a stream's extra entries), and the whole dictionary.
    const std::string& entries() const { return s_; }
    std::string str() const { return "<<" + s_ + ">>"; }

private:
    std::string& key(std::string_view k);
    std::string s_;
};

class ObjectWriter {
public:
    ObjectWriter();

    // A fresh object number; the object must be written before finish().
    std::uint32_t reserve();

    // An object whose whole body (a dictionary, an array) is `body`.
    void write_object(std::uint32_t id, std::string_view body);
    // A stream object: the extra dictionary entries (inside << >>, without /Length or /Filter)
    // and the data, deflated when `compress` and the data is not tiny.
    Status write_stream(std::uint32_t id, std::string_view dict_entries, std::span<const std::uint8_t> data,
                        bool compress = true);
    Status write_stream(std::uint32_t id, std::string_view dict_entries, std::string_view data, bool compress = true);

    // The cross-reference table and trailer; fails when an object number was never written.
    Result<Bytes> finish(std::uint32_t root, std::uint32_t info);

private:
    void begin(std::uint32_t id);
    // "<<entries[/Filter/FlateDecode]/Length n>> stream … endstream": every stream's frame.
    void frame_stream(std::uint32_t id, std::string_view dict_entries, bool deflated, std::span<const std::uint8_t> data);
    Bytes out_;
    std::vector<std::uint64_t> offsets_;  // by object number; 0 = not written
};

}  // namespace corvaxel::pdf::detail
