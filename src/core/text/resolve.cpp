// Which face draws body text, math and fallback characters, and the settings that decide it.
#include <map>
#include <mutex>
#include <optional>

#include "text/embedded_p.hpp"
#include "text/font_db_p.hpp"
#include "text/text.hpp"
#include "util/format.hpp"
#include "util/immortal.hpp"
#include "util/utf8.hpp"

namespace corvaxel::text {

namespace {

const FontDb& font_db() {
    // Built once, on first use, through the thread-safe initialisation of a function-local static;
    // every later lookup reads it without a lock.
    static const Immortal<FontDb> db([] {
        FontDb d;
        add_host_faces(d);
        // Registered after the host's faces, so an installed Liberation Sans of the same style
        // wins, and the family always exists.
        constexpr struct {
            EmbeddedFace face;
            const char* postscript;
            float weight;
            Slant slant;
        } embedded[] = {
            {EmbeddedFace::LiberationSansRegular, "LiberationSans-Regular", 400, Slant::Normal},
            {EmbeddedFace::LiberationSansBold, "LiberationSans-Bold", 700, Slant::Normal},
            {EmbeddedFace::LiberationSansItalic, "LiberationSans-Italic", 400, Slant::Italic},
            {EmbeddedFace::LiberationSansBoldItalic, "LiberationSans-BoldItalic", 700, Slant::Italic},
        };
        // The embedded faces live in memory, so load_face never reads a file for them; their
        // stretch stays at normal.
        for (const auto& e : embedded) {
            DbFace face;
            face.families = {"Liberation Sans"};
            face.postscript_name = e.postscript;
            face.memory = embedded_font(e.face).bytes;
            face.weight = e.weight;
            face.slant = e.slant;
            add_face(d, std::move(face));
        }
        return d;
    }());
    return *db;
}

EmbeddedFace embedded_body(bool bold, bool italic) {
    if (bold) return italic ? EmbeddedFace::LiberationSansBoldItalic : EmbeddedFace::LiberationSansBold;
    return italic ? EmbeddedFace::LiberationSansItalic : EmbeddedFace::LiberationSansRegular;
}

// Lock order: the face cache lock may be held while the families lock is taken, never the reverse.
std::mutex families_lock;
// Empty means the default list; set_sans_serif resets it when given an empty list.
Immortal<std::optional<std::vector<std::string>>> preferred_families;

std::mutex cache_lock;
// Resolved faces per style, cleared whenever the families change.
Immortal<std::map<FaceStyle, ResolvedFace>> face_cache;

std::mutex fontset_lock;
// False selects Fira Math, true selects STIX Two Math.
bool stix_fontset = false;

// Returns a copy taken under the lock, so callers never see a list while it is being replaced.
std::vector<std::string> current_families() {
    std::lock_guard guard(families_lock);
    return *preferred_families ? **preferred_families : default_sans_serif();
}

}  // namespace

std::vector<std::string> default_sans_serif() { return {"Arial", "Helvetica", "Liberation Sans"}; }

ResolvedFace resolve_from_host(const std::vector<std::string>& families, bool bold, bool italic) {
    const FontDb& db = font_db();
    // Families are tried in order, asking for weight 700 or 400 and for italic or normal. A family
    // not in the database, or whose data cannot be loaded, is skipped. The name returned is the
    // face's own main family.
    for (const std::string& name : families) {
        const DbFace* face = query_face(db, name, bold ? 700.0f : 400.0f, italic ? Slant::Italic : Slant::Normal);
        if (!face) continue;
        auto data = load_face(*face);
        if (!data) continue;
        return {face->families.empty() ? name : face->families.front(), face->postscript_name, std::move(*data)};
    }
    // When no family yields a face, the embedded face is returned directly. The array is indexed
    // by bold * 2 + italic, so bold upright gives 2, LiberationSans-Bold.
    static constexpr const char* postscript[] = {"LiberationSans-Regular", "LiberationSans-Italic",
                                                 "LiberationSans-Bold", "LiberationSans-BoldItalic"};
    return {"Liberation Sans", postscript[bold * 2 + italic], embedded_font(embedded_body(bold, italic))};
}

ResolvedFace resolve_body(bool bold, bool italic) {
    // The cache lock is held while current_families takes the families lock, the order the lock
    // rule allows. A cache hit returns a copy.
    std::lock_guard guard(cache_lock);
    const FaceStyle style{bold, italic};
    if (auto it = face_cache->find(style); it != face_cache->end()) return it->second;
    ResolvedFace face = resolve_from_host(current_families(), bold, italic);
    face_cache->emplace(style, face);
    return face;
}

std::array<FontData, 4> body_faces() {
    static constexpr FaceStyle styles[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    std::lock_guard guard(cache_lock);
    // The families are read once, so every style resolved here uses the same list. The order
    // regular, bold, italic, bold italic is the one math_fonts reads.
    const std::vector<std::string> families = current_families();
    std::array<FontData, 4> out;
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = face_cache->find(styles[i]);
        if (it == face_cache->end())
            it = face_cache->emplace(styles[i], resolve_from_host(families, styles[i].bold, styles[i].italic)).first;
        out[i] = it->second.face;
    }
    return out;
}

const FontData& fira_math_font() { return embedded_font(EmbeddedFace::FiraMath); }
const FontData& stix_math_font() { return embedded_font(EmbeddedFace::StixTwoMath); }
const FontData& math_symbol_font() { return embedded_font(EmbeddedFace::MathSymbols); }

FontData math_font() {
    bool stix;
    {
        // The flag is copied under its lock, and the lock is released before the face is returned.
        std::lock_guard guard(fontset_lock);
        stix = stix_fontset;
    }
    return stix ? stix_math_font() : fira_math_font();
}

const std::vector<FontData>& fallback_faces() {
    static const Immortal<std::vector<FontData>> chain([] {
        // Built once, so the math face is whichever fontset was chosen at the first call, and
        // later changes do not alter it. Families absent from the database or unloadable are
        // skipped.
        std::vector<FontData> c = {math_font()};
        static constexpr const char* families[] = {
            "DejaVu Sans", "Noto Sans Symbols 2", "Noto Sans Symbols", "Noto Sans Math", "Segoe UI Symbol",
            "Symbola",     "FreeSerif",           "Noto Sans CJK JP",  "Noto Sans",      "Arial Unicode MS",
        };
        const FontDb& db = font_db();
        for (const char* family : families)
            if (const DbFace* face = query_face(db, family, 400, Slant::Normal))
                if (auto data = load_face(*face)) c.push_back(std::move(*data));
        return c;
    }());
    return *chain;
}

FaceStyle style_of_kind(FontKind kind) {
    if (kind == FontKind::Math) return {};
    // Other kinds take bold from bit 0 and italic from bit 1 of their value, so 3 gives bold
    // italic.
    const auto body = static_cast<unsigned>(kind);
    return {(body & 1) != 0, (body & 2) != 0};
}

FontData font_for_kind(FontKind kind) {
    if (kind == FontKind::Math) return math_font();
    const FaceStyle style = style_of_kind(kind);
    return resolve_body(style.bold, style.italic).face;
}

MathFonts math_fonts(const FontData& math, const std::array<FontData, 4>& body, FontKind kind) {
    MathFonts m;
    m.regular = body[0];
    m.bold = body[1];
    m.italic = body[2];
    m.bold_italic = body[3];
    m.fallback = fallback_faces();
    m.symbol = math_symbol_font();
    {
        std::lock_guard guard(fontset_lock);
        m.stix = stix_fontset;
    }
    // STIX Two Math is set as backup_math only under the sans fontset; with the STIX fontset it
    // stays unset.
    if (!m.stix) m.backup_math = stix_math_font();
    m.math = math;
    const FaceStyle style = style_of_kind(kind);
    m.bold_kind = style.bold;
    m.italic_kind = style.italic;
    return m;
}

void set_sans_serif(std::vector<std::string> families) {
    {
        // The families lock is released before the cache lock is taken, so the two are never held
        // in the reverse order. Faces already handed out stay as they are.
        std::lock_guard guard(families_lock);
        if (families.empty())
            preferred_families->reset();
        else
            *preferred_families = std::move(families);
    }
    std::lock_guard guard(cache_lock);
    face_cache->clear();
}

std::vector<std::string> get_sans_serif() { return current_families(); }

namespace {

// The name as a double-quoted string with quotes, backslashes and control characters escaped.
std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t start = pos;
        const char32_t cp = utf8_next(name, pos);
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            out += "\\u{";
            append_hex(out, cp, cp >= 0x10 ? 2 : 1, HexCase::Lower);
            out += '}';
        } else {
            out.append(name.substr(start, pos - start));
        }
    }
    out += '"';
    return out;
}

}  // namespace

Status set_mathtext_fontset(std::string_view name) {
    // Only these exact spellings are accepted. The face cache needs no clearing, because math_font
    // reads the flag on each call.
    if (name != "sans" && name != "stix")
        return value_error("unknown mathtext fontset " + quoted_name(name) + "; expected 'sans' or 'stix'");
    std::lock_guard guard(fontset_lock);
    stix_fontset = name == "stix";
    return {};
}

std::string get_mathtext_fontset() {
    std::lock_guard guard(fontset_lock);
    return stix_fontset ? "stix" : "sans";
}

std::string resolved_font_name() { return resolve_body(false, false).family; }

std::vector<std::pair<std::string, std::string>> resolved_font_variants() {
    // Each variant is resolved through the cache, filling it on first use.
    return {{"body", resolve_body(false, false).family},
            {"body-bold", resolve_body(true, false).family},
            {"body-italic", resolve_body(false, true).family},
            {"body-bolditalic", resolve_body(true, true).family}};
}

// The regular body face's bytes, shared with its FontData.
SharedBytes body_font_bytes() { return resolve_body(false, false).face.bytes; }

}  // namespace corvaxel::text
