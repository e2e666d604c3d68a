// The few OpenType structures the core reads itself, as named fields: every byte taken from a font
// file (by text/, math/, pdf/ and svg/) goes through these readers. Each checks the data against
// the size of its structure (and, for OS/2, of its version), so a truncated table is reported as
// missing instead of read as zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "text/face.hpp"

namespace corvaxel::text {

using Data = std::span<const std::uint8_t>;

inline std::uint16_t be16(Data d, std::size_t at) { return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]); }
inline std::int16_t be16s(Data d, std::size_t at) { return static_cast<std::int16_t>(be16(d, at)); }
inline std::uint32_t be32(Data d, std::size_t at) { return std::uint32_t{be16(d, at)} << 16 | be16(d, at + 2); }

// The file header: a collection's header or a single face's table directory.
struct CollectionHeader {
    std::uint32_t num_fonts = 0;
    static constexpr std::size_t kSize = 12;  // the offsets follow
};
inline constexpr std::uint32_t kCollectionTag = tag("ttcf");

// The file starts with a collection's tag (a browser loads only its first face), whether or not
// the rest of its header is there.
inline bool is_collection(Data d) { return d.size() >= 4 && be32(d, 0) == kCollectionTag; }

struct TableDirectory {
    std::uint32_t sfnt_version = 0;
    std::uint16_t num_tables = 0;
    static constexpr std::size_t kSize = 12;  // the records follow
};

struct TableRecord {
    std::uint32_t table_tag = 0, offset = 0, length = 0;
    static constexpr std::size_t kSize = 16;
};

struct HeadTable {
    std::uint16_t units_per_em = 0;
    std::int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // the bounds of all glyphs
    static constexpr std::size_t kSize = 54;
};

struct HheaTable {
    std::int16_t ascender = 0, descender = 0, line_gap = 0;
    static constexpr std::size_t kSize = 36;
};

struct PostTable {
    std::int16_t underline_position = 0, underline_thickness = 0;
    static constexpr std::size_t kSize = 32;
};

struct Os2Table {
    std::uint16_t version = 0;
    std::int16_t strikeout_size = 0, strikeout_position = 0;
    std::uint16_t fs_selection = 0;
    std::int16_t typo_ascender = 0, typo_descender = 0, typo_line_gap = 0;
    std::uint16_t win_ascent = 0, win_descent = 0;
    static constexpr std::uint16_t kUseTypoMetrics = 0x80;  // fsSelection bit 7
    // Bytes a table of each version holds.
    static constexpr std::size_t size_of_version(std::uint16_t version) {
        return version == 0 ? 78 : version == 1 ? 86 : version <= 4 ? 96 : 100;
    }
};

// The MATH table's header: version and the offsets of its three subtables (0 when absent).
struct MathHeader {
    std::uint16_t major_version = 0, minor_version = 0;
    std::uint16_t constants_offset = 0, glyph_info_offset = 0, variants_offset = 0;
    static constexpr std::size_t kSize = 10;
};

inline std::optional<CollectionHeader> read_collection_header(Data d) {
    if (d.size() < CollectionHeader::kSize || !is_collection(d)) return std::nullopt;
    return CollectionHeader{be32(d, 8)};
}

inline std::optional<TableDirectory> read_table_directory(Data d, std::size_t at) {
    if (at > d.size() || d.size() - at < TableDirectory::kSize) return std::nullopt;
    return TableDirectory{be32(d, at), be16(d, at + 4)};
}

inline std::optional<TableRecord> read_table_record(Data d, std::size_t at) {
    if (at > d.size() || d.size() - at < TableRecord::kSize) return std::nullopt;
    return TableRecord{be32(d, at), be32(d, at + 8), be32(d, at + 12)};
}

inline std::optional<HeadTable> read_head(Data d) {
    if (d.size() < HeadTable::kSize) return std::nullopt;
    return HeadTable{be16(d, 18), be16s(d, 36), be16s(d, 38), be16s(d, 40), be16s(d, 42)};
}

inline std::optional<HheaTable> read_hhea(Data d) {
    if (d.size() < HheaTable::kSize) return std::nullopt;
    return HheaTable{be16s(d, 4), be16s(d, 6), be16s(d, 8)};
}

inline std::optional<PostTable> read_post(Data d) {
    if (d.size() < PostTable::kSize) return std::nullopt;
    return PostTable{be16s(d, 8), be16s(d, 10)};
}

inline std::optional<Os2Table> read_os2(Data d) {
    if (d.size() < 2 || d.size() < Os2Table::size_of_version(be16(d, 0))) return std::nullopt;
    return Os2Table{be16(d, 0),   be16s(d, 26), be16s(d, 28), be16(d, 62), be16s(d, 68),
                    be16s(d, 70), be16s(d, 72), be16(d, 74),  be16(d, 76)};
}

// The face's English name of the given id (1 family, 6 PostScript name, 16 typographic family) as
// its ASCII characters, others left out: from a Windows Unicode record for US English, else a Mac
// Roman record for English; empty when there is none. Read here rather than through the shaper's
// name API, whose language list the shaper frees in its own exit handlers.
inline std::string read_english_name(Data d, std::uint16_t name_id) {
    if (d.size() < 6) return {};
    const std::size_t count = be16(d, 2), strings = be16(d, 4);
    std::string mac;
    for (std::size_t i = 0; i < count && 6 + 12 * (i + 1) <= d.size(); ++i) {
        const std::size_t r = 6 + 12 * i;
        const std::uint16_t platform = be16(d, r), encoding = be16(d, r + 2), language = be16(d, r + 4);
        if (be16(d, r + 6) != name_id) continue;
        const std::size_t length = be16(d, r + 8), at = strings + be16(d, r + 10);
        if (at + length > d.size()) continue;
        const bool windows = platform == 3 && (encoding == 1 || encoding == 10) && language == 0x409;
        const bool roman = platform == 1 && encoding == 0 && language == 0;
        if (!windows && !(roman && mac.empty())) continue;
        std::string text;
        for (std::size_t k = 0; k + (windows ? 1 : 0) < length; k += windows ? 2 : 1) {
            const std::uint32_t c = windows ? be16(d, at + k) : d[at + k];
            if (c < 0x80) text += static_cast<char>(c);
        }
        if (windows) return text;
        mac = std::move(text);
    }
    return mac;
}

inline std::optional<MathHeader> read_math_header(Data d) {
    if (d.size() < MathHeader::kSize) return std::nullopt;
    return MathHeader{be16(d, 0), be16(d, 2), be16(d, 4), be16(d, 6), be16(d, 8)};
}

}  // namespace corvaxel::text
