// Type0 fonts with Identity-H encoding: the character codes of the content streams are the glyph
// ids, so the subset keeps the ids (HarfBuzz's retain-gids mode) and needs no re-encoding; codes
// past the ids reach their glyph through the CID-to-glyph map.
#include "pdf/fonts_p.hpp"

#include <hb-ot.h>

#include <algorithm>
#include <cmath>

#include "text/harfbuzz.hpp"
#include "text/tables.hpp"
#include "util/format.hpp"
#include "util/utf8.hpp"

namespace corvaxel::pdf::detail {

namespace {

// Builds a font name from the English entry 6 of the face's name table. It scans only the first
// 127 bytes and keeps ASCII letters, digits, '-', '_' and '.', so the name passes through
// append_name without escapes.
std::string postscript_name(const text::OpenFace& face, std::uint32_t number) {
    const std::string full = text::read_english_name(text::face_table(face, text::tag("name")), 6);
    std::string name;
    for (std::size_t i = 0; i < full.size() && i < 127; ++i) {
        const char c = full[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')
            name += c;
    }
    // A face with no such entry, or none of whose characters survive the filter, gets a name built
    // from the font's number instead.
    if (name.empty()) name = "CorvaxelFont" + std::to_string(number);
    return name;
}

}  // namespace

// glyph_count_ is where codes past the glyph ids begin. cff_ is true when the face has a CFF or
// CFF2 table, and that rules extra codes out in use().
FontResource::FontResource(std::shared_ptr<const text::OpenFace> face, std::uint32_t object_id, std::uint32_t number)
    : face_(std::move(face)),
      object_id_(object_id),
      number_(number),
      glyph_count_(hb_face_get_glyph_count(face_->face.get())),
      cff_(!text::face_table(*face_, text::tag("CFF ")).empty() || !text::face_table(*face_, text::tag("CFF2")).empty()) {}

// Codes below the glyph count are never keys of extra_glyphs_, so they map to themselves. Only
// codes handed out past the ids lead to another glyph.
std::uint16_t FontResource::glyph_of(std::uint16_t code) const {
    const auto it = extra_glyphs_.find(code);
    return it == extra_glyphs_.end() ? code : it->second;
}

// Scales HarfBuzz's horizontal advance by 1000 over upem: with upem 2048, an advance of 1024 gives
// 500. A face reporting upem 0 gives 0 rather than dividing by zero.
double advance_in_thousandths(const text::OpenFace& face, std::uint16_t glyph) {
    return face.upem ? hb_font_get_glyph_h_advance(face.font.get(), glyph) * 1000.0 / face.upem : 0.0;
}

// Cached by glyph, so each glyph is looked up in HarfBuzz once per font however often runs repeat
// it.
double FontResource::advance(std::uint16_t glyph) {
    if (auto w = advances_.find(glyph); w != advances_.end()) return w->second;
    const double advance = advance_in_thousandths(*face_, glyph);
    advances_.emplace(glyph, advance);
    return advance;
}

FontResource::Code FontResource::use(std::uint16_t glyph, std::string_view text, double extra) {
    const double exact = advance(glyph) + extra;
    // Widths are written with one decimal: equal as written is equal here.
    const double width = std::round(exact * 10.0) / 10.0;
    // The first use of a glyph takes the glyph id as its code; try_emplace leaves an existing
    // entry untouched.
    auto [it, inserted] = codes_.try_emplace(glyph, Use{std::string(text), width, exact});
    Use& first = it->second;
    // A repeat with the same text and written width reuses the code and returns the first use's
    // exact width. Content streams therefore advance by the same value every time. Example: exact
    // widths 512.34 and 512.31 both write 512.3 and share one code.
    if (inserted || (first.text == text && first.width == width)) return {glyph, first.exact, true};
    // A first use that carried no text takes the first text later met with an equal width, instead
    // of spending a new code.
    if (first.text.empty() && first.width == width) {
        first.text.assign(text);
        return {glyph, first.exact, true};
    }
    auto key = std::tuple{glyph, std::string(text), width};
    // A glyph, text and width met before gets back the code it got then.
    if (const auto e = extra_codes_.find(key); e != extra_codes_.end()) return {e->second, codes_[e->second].exact, true};
    // Extra codes run in order from the glyph count. With 300 glyphs the first is 300 and the next
    // 301, so codes past the ids stay contiguous up to the highest one.
    const std::size_t next =
        std::max<std::size_t>(glyph_count_, extra_glyphs_.empty() ? 0 : extra_glyphs_.rbegin()->first + 1u);
    // A CFF face offers no second code for the same glyph, and past 0xFFFF no two-byte code is
    // left. In either case the glyph id comes back with exact false, so it reads as its first
    // use's text.
    if (cff_ || next > 0xFFFF) return {glyph, first.exact, false};
    const auto code = static_cast<std::uint16_t>(next);
    // The new code goes into all three maps: its glyph for the CID-to-glyph map, its key for
    // reuse, and its own text and width for W and the ToUnicode map.
    extra_glyphs_.emplace(code, glyph);
    extra_codes_.emplace(std::move(key), code);
    codes_.emplace(code, Use{std::string(text), width, exact});
    return {code, exact, true};
}

Status FontResource::write(ObjectWriter& writer) const {
    // The subset: the glyphs drawn and .notdef, at their original ids, without hinting and
    // without the layout and math tables a PDF reader never consults.
    const text::HbSubsetInput input{hb_subset_input_create_or_fail()};
    if (!input) return value_error("cannot subset a font: out of memory");
    hb_set_t* glyph_set = hb_subset_input_glyph_set(input.get());
    // Glyph 0 is always part of the subset.
    hb_set_add(glyph_set, 0);
    // glyph_of turns each extra code back into its glyph, so a glyph used under several codes
    // enters the set once.
    for (const auto& [code, use] : codes_) hb_set_add(glyph_set, glyph_of(code));
    // Retaining glyph ids keeps the subset's ids equal to the face's, so the codes already in
    // content streams still select the right glyphs.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* t : {"GSUB", "GPOS", "GDEF", "MATH", "BASE", "JSTF", "kern", "DSIG", "morx", "mort", "feat",
                          "vhea", "vmtx", "VORG", "COLR", "CPAL", "SVG ", "sbix", "CBDT", "CBLC", "EBDT", "EBLC"})
        hb_set_add(drop, HB_TAG(t[0], t[1], t[2], t[3]));
    // A failed subset, or one that serialises to no bytes, ends the write before any of this
    // font's objects is written.
    const text::HbFace subset{hb_subset_or_fail(face_->face.get(), input.get())};
    if (!subset) return value_error("cannot subset a font");
    const text::HbBlob data{hb_face_reference_blob(subset.get())};
    unsigned data_len = 0;
    const char* data_ptr = hb_blob_get_data(data.get(), &data_len);
    if (!data_ptr || data_len == 0) return value_error("cannot subset a font");
    const text::HbBlob cff{hb_face_reference_table(subset.get(), text::tag("CFF "))};
    const text::HbBlob cff2{hb_face_reference_table(subset.get(), text::tag("CFF2"))};
    // The subset itself decides between CFF and TrueType outlines, which picks the CID font
    // subtype and FontFile3 or FontFile2.
    const bool is_cff = hb_blob_get_length(cff.get()) > 0 || hb_blob_get_length(cff2.get()) > 0;

    // A subset tag from the glyph set, so equal subsets get equal names in every export.
    std::uint64_t h = 0xcbf29ce484222325ull ^ number_;
    // The font number and then each code, in ascending order, are mixed into h. Six letters are
    // then taken as base-26 digits of h, lowest first. Texts and widths never enter, so equal
    // codes and number give an equal tag.
    for (const auto& [code, use] : codes_) h = (h ^ code) * 0x100000001b3ull;
    std::string name;
    for (int i = 0; i < 6; ++i, h /= 26) name += char('A' + h % 26);
    name += '+';
    name += postscript_name(*face_, number_);

    // All four numbers are reserved first, because the Type0 font refers to the CID font and
    // ToUnicode map before they are written.
    const std::uint32_t cid_id = writer.reserve(), descriptor_id = writer.reserve(), file_id = writer.reserve(),
                        unicode_id = writer.reserve();
    // Font units times scale give thousandths of the em; with upem 0 the units pass through
    // unscaled.
    const double scale = face_->upem ? 1000.0 / face_->upem : 1.0;

    writer.write_object(object_id_, Dict()
                                        .name("Type", "Font")
                                        .name("Subtype", "Type0")
                                        .name("BaseFont", name)
                                        .name("Encoding", "Identity-H")
                                        .array("DescendantFonts", ref(cid_id))
                                        .ref("ToUnicode", unicode_id)
                                        .str());

    // Runs of consecutive glyph ids share one array.
    std::string widths;
    // Starting at -2 makes the first code, even 0, open a new array. Example: codes 3, 4, 5 and 9
    // write "3[w w w]9[w]", one width per code.
    std::int64_t previous = -2;
    for (const auto& [code, use] : codes_) {
        if (code != previous + 1) {
            if (previous >= 0) widths += ']';
            widths += std::to_string(code);
            widths += '[';
        } else {
            widths += ' ';
        }
        append_real(widths, use.width, 1);
        previous = code;
    }
    if (previous >= 0) widths += ']';
    Dict cid;
    cid.name("Type", "Font").name("Subtype", is_cff ? "CIDFontType0" : "CIDFontType2").name("BaseFont", name);
    cid.dict("CIDSystemInfo", Dict().text("Registry", "Adobe").text("Ordering", "Identity").integer("Supplement", 0));
    cid.ref("FontDescriptor", descriptor_id);
    std::uint32_t cid_map_id = 0;
    // TrueType outlines without extra codes send each code to the same glyph id; extra codes need
    // an explicit map stream. A CFF font gets no CIDToGIDMap entry.
    if (!is_cff && extra_glyphs_.empty()) cid.name("CIDToGIDMap", "Identity");
    if (!is_cff && !extra_glyphs_.empty()) cid.ref("CIDToGIDMap", cid_map_id = writer.reserve());
    // DW 0 is the width of any code missing from W.
    cid.integer("DW", 0).array("W", widths);
    writer.write_object(cid_id, cid.str());
    if (cid_map_id) {
        // Two bytes per code up to the last: the glyph ids themselves, then the extra codes.
        Bytes map(2 * (std::size_t{extra_glyphs_.rbegin()->first} + 1));
        for (std::size_t code = 0; 2 * code < map.size(); ++code) {
            // Codes below the glyph count map to themselves. Extra codes run contiguously from the
            // glyph count, so glyph_of finds every code from there on.
            const std::uint16_t gid = code < glyph_count_ ? static_cast<std::uint16_t>(code)
                                                          : glyph_of(static_cast<std::uint16_t>(code));
            map[2 * code] = static_cast<std::uint8_t>(gid >> 8);
            map[2 * code + 1] = static_cast<std::uint8_t>(gid & 0xFF);
        }
        Status st = writer.write_stream(cid_map_id, "", map);
        if (!st) return st;
    }

    const auto head = text::read_head(text::face_table(*face_, text::tag("head"))).value_or(text::HeadTable{});
    const auto& vm = face_->vmetrics;
    std::string bbox;
    // Example: with upem 2048, an x_min of -200 scales to -97.65625 and is written with no
    // decimals.
    for (std::int16_t v : {head.x_min, head.y_min, head.x_max, head.y_max}) {
        if (!bbox.empty()) bbox += ' ';
        append_real(bbox, v * scale, 0);
    }
    Dict descriptor;
    descriptor.name("Type", "FontDescriptor").name("FontName", name).integer("Flags", 4).array("FontBBox", bbox);
    descriptor.integer("ItalicAngle", 0).real("Ascent", vm.ascender * scale, 0).real("Descent", vm.descender * scale, 0);
    descriptor.real("CapHeight", vm.ascender * scale, 0).integer("StemV", 80).ref(is_cff ? "FontFile3" : "FontFile2", file_id);
    writer.write_object(descriptor_id, descriptor.str());

    // The span views the subset's blob, which `data` keeps alive until the function returns.
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(data_ptr), data_len);
    // A TrueType file records its length in Length1. A CFF subset is a whole OpenType file, so it
    // is marked with Subtype OpenType instead.
    Status st = writer.write_stream(
        file_id, (is_cff ? Dict().name("Subtype", "OpenType") : Dict().integer("Length1", data_len)).entries(), file);
    if (!st) return st;

    std::vector<std::pair<std::uint32_t, const std::string*>> mapped;
    // Codes with empty text get no ToUnicode entry. The pointers stay valid because this const
    // method never changes codes_.
    for (const auto& [code, use] : codes_)
        if (!use.text.empty()) mapped.push_back({code, &use.text});
    // Four hex digits, since every code is two bytes.
    const std::string cmap = unicode_cmap(mapped, 4);
    return writer.write_stream(unicode_id, "", cmap);
}

std::string unicode_cmap(const std::vector<std::pair<std::uint32_t, const std::string*>>& mapped, int digits) {
    const auto n_digits = static_cast<std::size_t>(digits);
    // The codespace range covers every code of `digits` hex digits, for 4 that is <0000><FFFF>;
    // the mappings follow in bfchar blocks.
    std::string cmap =
        "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
        "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<" +
        std::string(n_digits, '0') + "><" + std::string(n_digits, 'F') + ">\nendcodespacerange\n";
    for (std::size_t i = 0; i < mapped.size(); i += 100) {  // at most 100 entries a block
        // Example: 250 mappings give blocks of 100, 100 and 50. No mappings give no block, leaving
        // a CMap with only its codespace range.
        const std::size_t n = std::min<std::size_t>(100, mapped.size() - i);
        cmap += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k) {
            cmap += '<';
            append_hex(cmap, mapped[k].first, digits);
            cmap += "><";
            append_utf16be_hex(cmap, *mapped[k].second, 256);  // a destination holds at most 512 bytes
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
    return cmap;
}

}  // namespace corvaxel::pdf::detail
