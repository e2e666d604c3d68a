// Objects, strings and the file frame.
#include "pdf/objects_p.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "png/png.hpp"
#include "util/format.hpp"
#include "util/utf8.hpp"

namespace corvaxel::pdf::detail {

// Example with 3 decimals: 1.5 formats as 1.500 and is trimmed to 1.5, and 2 becomes 2. A tiny
// negative that trims to -0 is rewritten as 0.
void append_real(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) v = 0;  // callers filter these; never write a token readers reject
    // A value of 1e12 is written as 1000000000.
    v = std::clamp(v, -kMaxReal, kMaxReal);
    const std::size_t start = out.size();
    append_fixed(out, v, decimals);
    // Trimming runs only with decimals, so the integer zeros of a value like 100 are never
    // stripped.
    if (decimals > 0) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    if (out.size() - start == 2 && out[start] == '-' && out[start + 1] == '0') {
        out.resize(start);
        out += '0';
    }
}

// Bytes outside 0x21–0x7E become #xx, and so do the delimiters, '#' included: "A B" is written
// /A#20B.
void append_name(std::string& out, std::string_view name) {
    out += '/';
    for (unsigned char c : name) {
        const bool delimiter = c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
                               c == '}' || c == '/' || c == '%' || c == '#';
        if (c > 0x20 && c < 0x7F && !delimiter) {
            out += char(c);
        } else {
            out += '#';
            append_hex(out, c, 2);
        }
    }
}

void append_text_string(std::string& out, std::string_view utf8) {
    // A byte of a multi-byte UTF-8 sequence fails this range test whether char is signed or not,
    // so any non-ASCII text takes the hex form.
    const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (plain) {
        out += '(';
        for (char c : utf8) {
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        out += ')';
        return;
    }
    out += "<FEFF";
    append_utf16be_hex(out, utf8);
    out += '>';
}

std::string ref(std::uint32_t id) { return std::to_string(id) + " 0 R"; }

// Returns the buffer right after "/key", so each typed setter appends its value in place. Names,
// strings, arrays and dictionaries begin with a delimiter and need no separator; numbers, booleans
// and references get a space.
std::string& Dict::key(std::string_view k) {
    s_ += '/';
    s_ += k;
    return s_;
}

Dict& Dict::name(std::string_view k, std::string_view value) {
    append_name(key(k), value);
    return *this;
}

Dict& Dict::integer(std::string_view k, std::uint64_t value) {
    key(k) += ' ';
    s_ += std::to_string(value);
    return *this;
}

Dict& Dict::real(std::string_view k, double value, int decimals) {
    key(k) += ' ';
    append_real(s_, value, decimals);
    return *this;
}

Dict& Dict::boolean(std::string_view k, bool value) {
    key(k) += value ? " true" : " false";
    return *this;
}

Dict& Dict::ref(std::string_view k, std::uint32_t id) {
    key(k) += ' ';
    s_ += detail::ref(id);
    return *this;
}

Dict& Dict::text(std::string_view k, std::string_view utf8) {
    append_text_string(key(k), utf8);
    return *this;
}

Dict& Dict::dict(std::string_view k, const Dict& value) {
    key(k) += value.str();
    return *this;
}

Dict& Dict::array(std::string_view k, std::string_view items) {
    key(k) += '[';
    s_ += items;
    s_ += ']';
    return *this;
}

namespace {

void append_bytes(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

ObjectWriter::ObjectWriter() {
    // The comment of high bytes tells transfer tools the file is binary.
    append_bytes(out_, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    // Object numbers given out by reserve() therefore start at 1.
    offsets_.push_back(0);  // object 0 heads the free list
}

// Numbers are handed out consecutively. Offset 0 marks an object as unwritten; no written object
// can sit at offset 0, because the header comes first.
std::uint32_t ObjectWriter::reserve() {
    offsets_.push_back(0);
    return std::uint32_t(offsets_.size() - 1);
}

void ObjectWriter::begin(std::uint32_t id) {
    // The recorded offset is where "id 0 obj" begins, which is where the cross-reference entry
    // points.
    offsets_[id] = out_.size();
    std::string head = std::to_string(id);
    head += " 0 obj\n";
    append_bytes(out_, head);
}

void ObjectWriter::write_object(std::uint32_t id, std::string_view body) {
    begin(id);
    append_bytes(out_, body);
    append_bytes(out_, "\nendobj\n");
}

void ObjectWriter::frame_stream(std::uint32_t id, std::string_view dict_entries, bool deflated,
                                std::span<const std::uint8_t> data) {
    begin(id);
    std::string dict = "<<";
    dict += dict_entries;
    Dict length;
    if (deflated) length.name("Filter", "FlateDecode");
    // Length is the size of the bytes written, that is, the compressed size when deflated.
    length.integer("Length", data.size());
    dict += length.entries();
    dict += ">>\nstream\n";
    append_bytes(out_, dict);
    out_.insert(out_.end(), data.begin(), data.end());
    append_bytes(out_, "\nendstream\nendobj\n");
}

Status ObjectWriter::write_stream(std::uint32_t id, std::string_view dict_entries, std::span<const std::uint8_t> data,
                                  bool compress) {
    if (compress && data.size() > 64) {
        // A fast level: content streams of repeated operators take level 6 several times longer
        // for a tenth less size. Level 1 is a far weaker strategy in zlib-ng than level 2.
        auto z = png::deflate_parallel(data, 2);
        // The error returns before begin(), so no part of the object reaches the buffer and its
        // slot stays unwritten.
        if (!z) return z.error();
        frame_stream(id, dict_entries, true, z.value());
        return {};
    }
    // Data of 64 bytes or less, or compress false, is stored as given.
    frame_stream(id, dict_entries, false, data);
    return {};
}

Status ObjectWriter::write_stream(std::uint32_t id, std::string_view dict_entries, std::string_view data,
                                  bool compress) {
    return write_stream(id, dict_entries,
                        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                        compress);
}

Result<Bytes> ObjectWriter::finish(std::uint32_t root, std::uint32_t info) {
    // Any reserved number never written fails the whole file, naming the first such object.
    for (std::size_t i = 1; i < offsets_.size(); ++i)
        if (offsets_[i] == 0) return value_error("object " + std::to_string(i) + " was never written");
    // Each cross-reference entry gives its offset in ten digits, so the buffer may not pass 9 999
    // 999 999 bytes.
    if (out_.size() > 9'999'999'999ull) return value_error("the file is larger than a cross-reference table can address");

    // A file identifier from the content, so two exports of one scene stay byte-identical. Eight
    // bytes a step: the file can be tens of megabytes.
    std::uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
    std::size_t i = 0;
    // memcpy reads each 8-byte word without needing alignment. The 0 to 7 bytes left over are
    // folded in one at a time below.
    for (; i + 8 <= out_.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, out_.data() + i, 8);
        h1 = (h1 ^ w) * 0x100000001b3ull;
        h1 ^= h1 >> 29;
        h2 = (h2 + w) * 0x9E3779B97F4A7C15ull;
        h2 ^= h2 >> 31;
    }
    for (; i < out_.size(); ++i) {
        h1 = (h1 ^ out_[i]) * 0x100000001b3ull;
        h2 = (h2 + out_[i]) * 0x9E3779B97F4A7C15ull;
    }

    // The table starts at the buffer's current end, and startxref records that position.
    const std::uint64_t xref = out_.size();
    // Object 0 heads the free list with generation 65535.
    std::string tail = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
    char line[24];
    for (std::size_t obj = 1; obj < offsets_.size(); ++obj) {
        // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a
        // space, "n", a space and a newline. `line` holds this plus the terminating null.
        std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[obj]));
        tail += line;
    }
    char id[40];
    // Two 16-digit hex words give a 32-digit identifier; `id` holds it and the null.
    std::snprintf(id, sizeof id, "%016llX%016llX", static_cast<unsigned long long>(h1), static_cast<unsigned long long>(h2));
    Dict trailer;
    // Size counts object 0 as well.
    trailer.integer("Size", offsets_.size()).ref("Root", root);
    // An info of 0 means no Info dictionary.
    if (info) trailer.ref("Info", info);
    std::string ids = "<";
    ids += id;
    ids += "><";
    // The same identifier fills both entries of the ID array.
    ids += id;
    ids += '>';
    trailer.array("ID", ids);
    tail += "trailer\n" + trailer.str() + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    append_bytes(out_, tail);
    // The buffer is moved out, so the writer's buffer is left moved-from afterwards.
    return std::move(out_);
}

}  // namespace corvaxel::pdf::detail
