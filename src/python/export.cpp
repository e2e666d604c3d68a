// Exports of a scene: PNG through the raster renderer, SVG and PDF through the vector writers; of a
// list of scenes: animated GIF and APNG.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "anim/anim.hpp"
#include "binder.hpp"
#include "module.hpp"
#include "pdf/pdf.hpp"
#include "raster/renderer.hpp"
#include "scene_object.hpp"
#include "svg/svg.hpp"

namespace corvaxel::py {

namespace {

// The scenes of an animation, each held by a strong reference and a shared borrow for the whole
// call, so neither another thread's builder nor a change to the caller's list can touch a scene
// while the frames render without the interpreter lock. Released in reverse on every path.
class SceneList {
public:
    static constexpr std::string_view stub_name = "Sequence[Scene]";
    explicit SceneList(const ModuleState* state) : state_(state) {}
    // The borrows end before the references are dropped, so each scene object is still alive when
    // its shared borrow is released; a list left half-filled by a failed convert is cleaned up the
    // same way.
    ~SceneList() {
        borrows_.clear();
        for (PyObject* obj : objects_) Py_DECREF(obj);
    }
    SceneList(const SceneList&) = delete;
    SceneList& operator=(const SceneList&) = delete;

    // Pointers in the order of the caller's sequence, valid only while this SceneList lives.
    std::span<const scene::Scene* const> scenes() const { return scenes_; }

    // Any sequence but str whose items are all Scene objects.
    friend bool convert(PyObject* obj, SceneList& out) {
        if (PyUnicode_Check(obj)) return string_as_sequence();
        if (!PySequence_Check(obj)) return type_mismatch(obj, "Sequence");
        // PySequence_Fast gives a new reference to a list or tuple, so the items can be read by
        // position and the count n stays fixed while they are checked and borrowed.
        PyObject* items = PySequence_Fast(obj, "expected a sequence");
        if (!items) return false;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
        out.objects_.reserve(static_cast<std::size_t>(n));
        out.borrows_.reserve(static_cast<std::size_t>(n));
        bool ok = true;
        for (Py_ssize_t i = 0; ok && i < n; ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(items, i);
            // A non-Scene item ends the conversion with the TypeError; references and borrows
            // taken for earlier items stay in out and its destructor releases them.
            if (!is_scene(out.state_, item)) {
                ok = type_mismatch(item, "Scene");
                break;
            }
            // The strong reference is taken before the borrow, so the object outlives its borrow
            // even if the caller's sequence drops it later.
            Py_INCREF(item);
            out.objects_.push_back(item);
            // A failed borrow ends the conversion with false; the item's reference is already in
            // objects_ and is released by the destructor.
            SceneRead read(item);
            if (!read) {
                ok = false;
                break;
            }
            // The scene pointer is taken from the borrow before the borrow is moved into borrows_.
            out.scenes_.push_back(&*read);
            out.borrows_.push_back(std::move(read));
        }
        // Only the fast sequence is released here; the items stay alive through the references
        // held in objects_.
        Py_DECREF(items);
        return ok;
    }

private:
    const ModuleState* state_;
    std::vector<PyObject*> objects_;
    std::vector<SceneRead> borrows_;
    std::vector<const scene::Scene*> scenes_;
};

// Every export: the core writes the file with the interpreter lock released, and its bytes (or
// its error) come back once the lock is held again.
template <class Write>
PyObject* export_file(Write&& write) {
    // without_gil runs write with the lock released; raise and to_python build Python objects, so
    // they run only after it returns with the lock held.
    auto file = without_gil(write);
    if (!file) return raise(file.error());
    return to_python(file.value());
}

CVX_FUNCTION(scenes_to_gif, "(scenes, scale, delay_cs, infinite=True)",
             (Bytes(SceneList, double, std::uint16_t, bool)),
             "Render every scene as one frame of an animated GIF (a palette per frame), scale device pixels\n"
             "per point, delay_cs centiseconds per frame; loops forever unless infinite is False.") {
    // Built before the arguments are read, so get_all converts straight into it, and it lives to
    // the end of the function, past the lock-free write.
    SceneList scenes(module_state(self));
    anim::GifOptions options;
    if (!args.get_all(scenes, options.scale, options.delay_cs, options.infinite)) return nullptr;
    // The lambda captures scenes and options by reference; both outlive export_file, which runs it
    // before returning.
    return export_file([&] { return anim::write_gif(scenes.scenes(), options); });
}

CVX_FUNCTION(scenes_to_apng, "(scenes, dpi, delay_num, delay_den, infinite=True)",
             (Bytes(SceneList, double, std::uint16_t, std::uint16_t, bool)),
             "Render every scene as one frame of an animated PNG at the dpi, each shown for\n"
             "delay_num / delay_den seconds; loops forever unless infinite is False.") {
    SceneList scenes(module_state(self));
    anim::ApngOptions options;
    if (!args.get_all(scenes, options.dpi, options.delay_num, options.delay_den, options.infinite)) return nullptr;
    return export_file([&] { return anim::write_apng(scenes.scenes(), options); });
}

CVX_FUNCTION(to_png, "($self, dpi=200.0, transparent=False)",
             (Bytes(double, bool)),
             "Render the scene and return it as a PNG file (8-bit RGBA, with its resolution recorded).") {
    // The scene is borrowed before the arguments are parsed, and the borrow holds for the whole
    // call, including the write without the lock.
    SceneRead scene(self);
    if (!scene) return nullptr;
    raster::PngOptions options;
    if (!args.get_all(options.dpi, options.transparent)) return nullptr;
    return export_file([&] { return raster::write_png(*scene, options); });
}

CVX_FUNCTION(to_svg, "($self, dpi=..., text_as_paths=False, title=None, alt=None)",
             (std::string(double, bool, std::optional<AnyText>, std::optional<AnyText>)),
             "Write the scene as an SVG document: real text in embedded subset fonts, images at the given dpi\n"
             "(200 by default). With text_as_paths, each glyph is a path placed where it is drawn, so readers that\n"
             "ignore embedded fonts draw the same glyphs; the text stays readable as each group's label. A title\n"
             "or alt text names the image for screen readers, with the document's language.") {
    SceneRead scene(self);
    if (!scene) return nullptr;
    svg::SvgOptions options;
    std::optional<AnyText> title, alt;
    if (!args.get_all(options.dpi, options.text_as_paths, title, alt)) return nullptr;
    // When title or alt is None, the options keep their own value; otherwise the UTF-8 text is
    // moved in.
    if (title) options.title = std::move(title->utf8);
    if (alt) options.alt = std::move(alt->utf8);
    return export_file([&] { return svg::write_svg(*scene, options); });
}
// The signature shows dpi as "..."; its default is read from a default-constructed SvgOptions, so
// the shown default always matches the one the writer uses.
CVX_ELIDED_DEFAULTS(to_svg) { d.set("dpi", svg::SvgOptions{}.dpi); }

CVX_FUNCTION(to_pdf, "($self, tagged=False, title=None, alt=None, dpi=...)",
             (Bytes(bool, std::optional<AnyText>, std::optional<AnyText>, double)),
             "Write the scene as a one-page PDF: real text in embedded subset fonts, images at the given dpi\n"
             "(200 by default); tagged, the page is one Figure with alternative text, and the document carries a\n"
             "title and language.") {
    SceneRead scene(self);
    if (!scene) return nullptr;
    pdf::PdfOptions options;
    std::optional<AnyText> title, alt;
    // The order here, tagged, title, alt, dpi, follows the signature string and differs from
    // to_svg's, so the two lists must be changed together.
    if (!args.get_all(options.tagged, title, alt, options.dpi)) return nullptr;
    if (title) options.title = std::move(title->utf8);
    if (alt) options.alt = std::move(alt->utf8);
    return export_file([&] { return pdf::write_pdf(*scene, options); });
}
CVX_ELIDED_DEFAULTS(to_pdf) { d.set("dpi", pdf::PdfOptions{}.dpi); }

}  // namespace

const AreaTable& export_area() {
    // Built once on first use; the first group holds module functions, the second the ones whose
    // signatures take $self.
    static const AreaTable table{
        {
            method_def<scenes_to_gif_def>(),
            method_def<scenes_to_apng_def>(),
        },
        {
            method_def<to_pdf_def>(),
            method_def<to_svg_def>(),
            method_def<to_png_def>(),
        },
    };
    return table;
}

}  // namespace corvaxel::py
