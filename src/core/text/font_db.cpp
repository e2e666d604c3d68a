/*
 * Fills a font database with the faces fontconfig lists, from the host's configuration or, when
 * none can be read, from a plain scan of the usual font directories, and indexes them by family
 * name. Lookups rank one family's faces by stretch, then slant, then weight. Loading hands out a
 * face's bytes, held in memory or read whole from its file. File reads go through a path-keyed
 * weak cache under one mutex, so faces sharing a file share its bytes while any copy is alive.
 */
#include "text/font_db_p.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>

#include "text/face.hpp"
#include "util/immortal.hpp"

namespace corvaxel::text {

// The face will sit at index n. The list.back() check stops a font that names the same family
// twice from being listed twice. Because n only grows, each list stays in database order.
void add_face(FontDb& db, DbFace face) {
    const std::size_t n = db.faces.size();
    for (const std::string& family : face.families) {
        auto& list = db.by_family[family];
        if (list.empty() || list.back() != n) list.push_back(n);
    }
    db.faces.push_back(std::move(face));
}

namespace {

// A number or a range (variable fonts); for a range, the value nearest to `preferred`.
std::optional<double> number(FcPattern* p, const char* object, double preferred) {
    FcValue v;
    // Only the first value is read. For a range of 50 to 200, a preferred 80 gives 80 and a
    // preferred 250 gives 200.
    if (FcPatternGet(p, object, 0, &v) != FcResultMatch) return std::nullopt;
    if (v.type == FcTypeInteger) return v.u.i;
    if (v.type == FcTypeDouble) return v.u.d;
    if (v.type == FcTypeRange) {
        double lo = 0, hi = 0;
        if (FcRangeGetDouble(v.u.r, &lo, &hi)) return std::clamp(preferred, lo, hi);
    }
    return std::nullopt;
}

void add_listed(FontDb& db, FcConfig* config) {
    FcPattern* all = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT,
                                            FC_WIDTH, nullptr);
    // The empty pattern matches every font. If any of the three objects cannot be made, nothing is
    // added. Strings fetched from the set are copied into DbFace before the set is destroyed
    // below.
    FcFontSet* set = all && objects ? FcFontList(config, all, objects) : nullptr;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        FcPatternGetInteger(p, FC_INDEX, 0, &index);
        // Named instances of variable fonts carry their instance in the high bits; without
        // variation coordinates they would draw as the default instance, which is listed itself.
        if (index < 0 || index > 0xFFFF) continue;
        DbFace face;
        face.path = reinterpret_cast<const char*>(file);
        face.index = static_cast<std::uint32_t>(index);
        FcChar8* s = nullptr;
        for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &s) == FcResultMatch; ++n)
            face.families.emplace_back(reinterpret_cast<const char*>(s));
        if (face.families.empty()) continue;
        if (FcPatternGetString(p, FC_POSTSCRIPT_NAME, 0, &s) == FcResultMatch)
            face.postscript_name = reinterpret_cast<const char*>(s);
        if (auto w = number(p, FC_WEIGHT, FC_WEIGHT_REGULAR))
            face.weight = static_cast<float>(std::clamp(FcWeightToOpenTypeDouble(*w), 1.0, 1000.0));
        if (auto w = number(p, FC_WIDTH, FC_WIDTH_NORMAL)) face.stretch = static_cast<float>(*w);
        // Oblique's constant is above italic's, so oblique is tested first; anything below italic
        // counts as normal.
        if (auto sl = number(p, FC_SLANT, FC_SLANT_ROMAN))
            face.slant = *sl >= FC_SLANT_OBLIQUE ? Slant::Oblique : *sl >= FC_SLANT_ITALIC ? Slant::Italic : Slant::Normal;
        add_face(db, std::move(face));
    }
    if (set) FcFontSetDestroy(set);
    if (objects) FcObjectSetDestroy(objects);
    if (all) FcPatternDestroy(all);
}

// The host's configuration with its fonts, or nothing when no configuration file could be read.
FcConfig* host_config() {
    FcConfig* config = FcInitLoadConfig();
    if (!config) return nullptr;
    FcStrList* files = FcConfigGetConfigFiles(config);
    // Whether any configuration file was read is judged from the list of files. Fonts are built
    // only then, and a failure returns null so the caller falls back to the directory scan.
    const bool read_any = files && FcStrListNext(files) != nullptr;
    if (files) FcStrListDone(files);
    if (!read_any || !FcConfigBuildFonts(config)) {
        FcConfigDestroy(config);
        return nullptr;
    }
    return config;
}

// The usual font directories, scanned without any configuration (and so without writing caches).
FcConfig* directory_config() {
    FcConfig* config = FcConfigCreate();
    if (!config) return nullptr;
    std::vector<std::string> dirs = {"/usr/share/fonts/", "/usr/local/share/fonts/"};
    if (const char* home = std::getenv("HOME")) {
        const std::string h = home;
        dirs.push_back(h + "/.fonts");
        dirs.push_back(h + "/.local/share/fonts");
    }
    for (const std::string& dir : dirs) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir.c_str()));
    }
    return config;
}

// Ranks a candidate for the CSS rules: lower is better; the first property decides first.
float stretch_rank(float s) {
    // Normal ranks 0, then narrower widths by distance, then wider ones: 75 gives 25 and 125 gives
    // 1025.
    constexpr float normal = 100;
    if (s == normal) return 0;
    return s < normal ? normal - s : 1000 + (s - normal);  // narrower ones first, nearest first
}

float weight_rank(float w, float desired) {
    // For a desired 400, 450 gives 50, 300 gives 1100 and 700 gives 2300; for a desired 700, 800
    // gives 100 and 600 gives 1100.
    if (desired >= 400 && desired <= 500) {
        if (w >= desired && w <= 500) return w - desired;
        if (w < desired) return 1000 + (desired - w);
        return 2000 + (w - desired);
    }
    if (desired < 400) return w <= desired ? desired - w : 1000 + (w - desired);
    return w >= desired ? w - desired : 1000 + (desired - w);
}

int slant_rank(Slant s, Slant desired) {
    if (s == desired) return 0;
    // Wanting italic ranks oblique 1 and normal 2.
    if (s == Slant::Oblique || desired == Slant::Oblique) return 1;
    return 2;
}

// Whole files read from disk, shared while any face still uses them.
std::mutex read_lock;
// Weak entries let the bytes go with the last FontData holding them, and a dead entry is refilled
// by the next load. Guarded by read_lock.
Immortal<std::unordered_map<std::string, std::weak_ptr<const Bytes>>> read_files;

SharedBytes read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    SharedBytes out;
    struct stat st;
    // A short read, such as a file truncated after fstat, leaves out null. Reads interrupted by a
    // signal are retried.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) <= std::numeric_limits<unsigned>::max()) {
        Bytes data(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == data.size()) out = share_bytes(std::move(data));
    }
    ::close(fd);
    return out;
}

}  // namespace

void add_host_faces(FontDb& db) {
    FcConfig* config = host_config();
    if (!config) config = directory_config();
    if (!config) return;
    add_listed(db, config);
    FcConfigDestroy(config);
}

const DbFace* query_face(const FontDb& db, std::string_view family, float weight, Slant slant) {
    const auto it = db.by_family.find(std::string(family));
    if (it == db.by_family.end()) return nullptr;
    const DbFace* best = nullptr;
    std::tuple<float, int, float> best_rank;
    for (std::size_t n : it->second) {
        const DbFace& f = db.faces[n];
        const std::tuple rank{stretch_rank(f.stretch), slant_rank(f.slant, slant), weight_rank(f.weight, weight)};
        // Tuples compare left to right, so stretch decides before slant and slant before weight.
        // The strict < keeps the earlier face on a tie, so a host face beats an embedded one of
        // equal rank.
        if (!best || rank < best_rank) best = &f, best_rank = rank;
    }
    return best;
}

std::optional<scene::FontData> load_face(const DbFace& face) {
    SharedBytes bytes = face.memory;
    if (!bytes) {
        std::lock_guard guard(read_lock);
        // The lock is held through the read, so concurrent loads of one file read it once. A
        // failed read leaves an expired entry, so the next load retries.
        std::weak_ptr<const Bytes>& cached = (*read_files)[face.path];
        bytes = cached.lock();
        if (!bytes) {
            bytes = read_file(face.path);
            cached = bytes;
        }
    }
    if (!bytes) return std::nullopt;
    scene::FontData font{std::move(bytes), face.index};
    if (!open_face(font)) return std::nullopt;  // truncated or damaged: never handed out
    return font;
}

}  // namespace corvaxel::text
