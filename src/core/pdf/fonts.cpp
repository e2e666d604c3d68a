// Type0 fonts with Identity-H encoding: the character codes of the content streams are the glyph
// ids, so the subset keeps the ids (HarfBuzz's retain-gids mode) and needs no re-encoding.
#include "pdf/fonts.hpp"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>

#include "util/utf8.hpp"

namespace corvaxel::pdf::detail {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_hex4(std::string& out, std::uint32_t v) {
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15];
}

// The UTF-16BE code units of the text in hex, as a ToUnicode destination; damage as U+FFFD.
void append_utf16_hex(std::string& out, std::string_view utf8, std::size_t max_units) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < utf8.size() && units + 2 <= max_units;) {
        const char32_t cp = utf8_next(utf8, pos);
        if (cp >= 0x10000) {
            const std::uint32_t v = cp - 0x10000;
            append_hex4(out, 0xD800 + (v >> 10));
            append_hex4(out, 0xDC00 + (v & 0x3FF));
            units += 2;
        } else {
            append_hex4(out, cp);
            units += 1;
        }
    }
}

std::string postscript_name(hb_face_t* face, std::uint32_t number) {
    char buf[128];
    unsigned len = sizeof buf;
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, buf);
    std::string name;
    for (unsigned i = 0; i < len && buf[i]; ++i) {
        const char c = buf[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')
            name += c;
    }
    if (name.empty()) name = "CorvaxelFont" + std::to_string(number);
    return name;
}

std::int16_t read_i16(std::span<const std::uint8_t> t, std::size_t at) {
    return at + 2 <= t.size() ? static_cast<std::int16_t>(t[at] << 8 | t[at + 1]) : 0;
}

struct Blob {
    hb_blob_t* blob = nullptr;
    ~Blob() { hb_blob_destroy(blob); }
};
struct Face {
    hb_face_t* face = nullptr;
    ~Face() { hb_face_destroy(face); }
};
struct Input {
    hb_subset_input_t* input = nullptr;
    ~Input() { hb_subset_input_destroy(input); }
};

}  // namespace

FontResource::FontResource(std::shared_ptr<const text::OpenFace> face, std::uint32_t object_id, std::uint32_t number)
    : face_(std::move(face)), object_id_(object_id), number_(number) {}

double FontResource::use(std::uint16_t glyph, std::string_view text) {
    auto [it, inserted] = glyphs_.try_emplace(glyph, text);
    if (!inserted && it->second.empty() && !text.empty()) it->second.assign(text);
    auto w = widths_.find(glyph);
    if (w != widths_.end()) return w->second;
    const double advance = face_->upem ? hb_font_get_glyph_h_advance(face_->font, glyph) * 1000.0 / face_->upem : 0.0;
    widths_.emplace(glyph, advance);
    return advance;
}

Status FontResource::write(ObjectWriter& writer) const {
    // The subset: the glyphs drawn and .notdef, at their original ids, without hinting and
    // without the layout and math tables a PDF reader never consults.
    Input input{hb_subset_input_create_or_fail()};
    if (!input.input) return value_error("cannot subset a font: out of memory");
    hb_set_t* glyph_set = hb_subset_input_glyph_set(input.input);
    hb_set_add(glyph_set, 0);
    for (const auto& [gid, text] : glyphs_) hb_set_add(glyph_set, gid);
    hb_subset_input_set_flags(input.input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    hb_set_t* drop = hb_subset_input_set(input.input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* t : {"GSUB", "GPOS", "GDEF", "MATH", "BASE", "JSTF", "kern", "DSIG", "morx", "mort", "feat",
                          "vhea", "vmtx", "VORG", "COLR", "CPAL", "SVG ", "sbix", "CBDT", "CBLC", "EBDT", "EBLC"})
        hb_set_add(drop, HB_TAG(t[0], t[1], t[2], t[3]));
    Face subset{hb_subset_or_fail(face_->face, input.input)};
    if (!subset.face) return value_error("cannot subset a font");
    Blob data{hb_face_reference_blob(subset.face)};
    unsigned data_len = 0;
    const char* data_ptr = hb_blob_get_data(data.blob, &data_len);
    if (!data_ptr || data_len == 0) return value_error("cannot subset a font");
    Blob cff{hb_face_reference_table(subset.face, HB_TAG('C', 'F', 'F', ' '))};
    Blob cff2{hb_face_reference_table(subset.face, HB_TAG('C', 'F', 'F', '2'))};
    const bool is_cff = hb_blob_get_length(cff.blob) > 0 || hb_blob_get_length(cff2.blob) > 0;

    // A subset tag from the glyph set, so equal subsets get equal names in every export.
    std::uint64_t h = 0xcbf29ce484222325ull ^ number_;
    for (const auto& [gid, text] : glyphs_) h = (h ^ gid) * 0x100000001b3ull;
    std::string name;
    for (int i = 0; i < 6; ++i, h /= 26) name += char('A' + h % 26);
    name += '+';
    name += postscript_name(face_->face, number_);

    const std::uint32_t cid_id = writer.reserve(), descriptor_id = writer.reserve(), file_id = writer.reserve(),
                        unicode_id = writer.reserve();
    const double scale = face_->upem ? 1000.0 / face_->upem : 1.0;
    auto ref = [](std::uint32_t id) { return std::to_string(id) + " 0 R"; };

    std::string s = "<</Type/Font/Subtype/Type0/BaseFont";
    append_name(s, name);
    s += "/Encoding/Identity-H/DescendantFonts[" + ref(cid_id) + "]/ToUnicode " + ref(unicode_id) + ">>";
    writer.write_object(object_id_, s);

    s = is_cff ? "<</Type/Font/Subtype/CIDFontType0/BaseFont" : "<</Type/Font/Subtype/CIDFontType2/BaseFont";
    append_name(s, name);
    s += "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor " + ref(descriptor_id);
    if (!is_cff) s += "/CIDToGIDMap/Identity";
    s += "/DW 0/W[";
    // Runs of consecutive glyph ids share one array.
    std::int64_t previous = -2;
    for (const auto& [gid, text] : glyphs_) {
        if (gid != previous + 1) {
            if (previous >= 0) s += ']';
            s += std::to_string(gid);
            s += '[';
        } else {
            s += ' ';
        }
        append_real(s, widths_.at(gid), 1);
        previous = gid;
    }
    if (previous >= 0) s += ']';
    s += "]>>";
    writer.write_object(cid_id, s);

    const auto head = text::face_table(*face_, text::tag("head"));
    const auto& vm = face_->vmetrics;
    s = "<</Type/FontDescriptor/FontName";
    append_name(s, name);
    s += "/Flags 4/FontBBox[";
    for (std::size_t at : {36, 38, 40, 42}) {
        append_real(s, read_i16(head, at) * scale, 0);
        s += at == 42 ? "]" : " ";
    }
    s += "/ItalicAngle 0/Ascent ";
    append_real(s, vm.ascender * scale, 0);
    s += "/Descent ";
    append_real(s, vm.descender * scale, 0);
    s += "/CapHeight ";
    append_real(s, vm.ascender * scale, 0);
    s += "/StemV 80";
    s += is_cff ? "/FontFile3 " : "/FontFile2 ";
    s += ref(file_id);
    s += ">>";
    writer.write_object(descriptor_id, s);

    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(data_ptr), data_len);
    Status st = writer.write_stream(file_id, is_cff ? "/Subtype/OpenType" : "/Length1 " + std::to_string(data_len), file);
    if (!st) return st;

    std::string cmap =
        "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
        "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n";
    std::vector<const std::pair<const std::uint16_t, std::string>*> mapped;
    for (const auto& entry : glyphs_)
        if (!entry.second.empty()) mapped.push_back(&entry);
    for (std::size_t i = 0; i < mapped.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, mapped.size() - i);
        cmap += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k) {
            cmap += '<';
            append_hex4(cmap, mapped[k]->first);
            cmap += "><";
            append_utf16_hex(cmap, mapped[k]->second, 256);  // a destination holds at most 512 bytes
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
    return writer.write_stream(unicode_id, "", cmap);
}

}  // namespace corvaxel::pdf::detail
