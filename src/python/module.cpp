// Module initialisation (multi-phase): the init function only returns the definition; the exec
// step adds the four classes and then every module function, in their fixed order, and nothing else.
#include "module.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "options.hpp"

#include "binder.hpp"

namespace corvaxel::py {

namespace {

// The fixed registration order of the Scene methods and of the module functions. Names not
// built yet are simply absent from every area.
constexpr std::string_view kMethodOrder[] = {
    "add_path", "add_band_xform", "add_line_xform", "add_markers_xform", "add_markers_xform_colored",
    "add_colormapped_image", "add_text", "add_math", "measure_math", "missing_glyphs", "math_unknown_commands",
    "add_image", "begin_group", "end_group", "measure_text", "font_vmetrics", "text_decorations", "to_pdf",
    "to_svg", "to_png",
};

// A function bound in any area but not named here makes ordered() return empty, which fails the
// import in module_exec. A name listed here that no area binds is simply skipped.
constexpr std::string_view kFunctionOrder[] = {
    "nice_ticks", "cube_screen_bbox", "project3d", "solve_layout", "data_range", "positive_range",
    "paired_range", "offset_range", "histogram", "map_colors", "scenes_to_gif", "scenes_to_apng",
    "set_sans_serif", "get_sans_serif", "set_mathtext_fontset", "get_mathtext_fontset", "resolved_font_name",
    "resolved_font_variants", "body_font_bytes", "contour_lines", "contourf_image", "hist2d", "gaussian_kde",
    "hexbin", "colormap_table", "colormap_table_from_stops", "categorical_palette", "list_colormaps",
    "list_palettes", "colormap_rgba_lut", "srgb_to_oklab", "oklab_to_srgb", "srgb_to_oklch", "oklch_to_srgb",
    "srgb_to_lab", "lab_to_srgb", "srgb_to_xyz", "xyz_to_srgb", "srgb_to_linear", "linear_to_srgb",
    "srgb_to_cam16ucs", "cam16ucs_to_srgb", "cam16ucs_distance", "simulate_cvd", "cvd_safety_ratio",
    "perceptual_uniformity",
};

// ordered() searches these eight areas for every name, so an area left out here has none of its
// entries registered.
const AreaTable* const kAreas[] = {&scene_area(), &text_area(), &math_area(), &color_area(), &layout_area(),
                                   &ranges_area(), &reduce_area(), &export_area()};

// Every area's entries of one kind in the fixed order, ending with the sentinel. An entry whose
// name the order does not know is a mistake in the binding and fails the import.
template <std::size_t N>
std::vector<Bound> ordered(const std::string_view (&order)[N], std::vector<Bound> AreaTable::*kind) {
    // total counts every entry of this kind across all areas. The nested loops then collect
    // entries name by name in the fixed order, so each area's own order does not matter.
    std::vector<Bound> table;
    std::size_t total = 0;
    for (const AreaTable* area : kAreas) total += (area->*kind).size();
    for (std::string_view name : order)
        for (const AreaTable* area : kAreas)
            for (const Bound& bound : area->*kind)
                if (bound.def.ml_name == name) table.push_back(bound);
    // Any mismatch empties the result. For example, if areas bind 46 functions and one name is
    // absent from the order, table holds 45 while total is 46. A name bound in two areas, or
    // listed twice in the order, makes the sizes differ as well.
    if (table.size() != total) return {};
    return table;
}

// The method table of the ordered entries, ending with the sentinel; empty when one is missing.
std::vector<PyMethodDef> method_table(const std::vector<Bound>& bound) {
    // An empty input must give an empty table. Appending a lone sentinel would make the result
    // non-empty and slip past the check in module_exec.
    if (bound.empty()) return {};
    std::vector<PyMethodDef> table;
    for (const Bound& b : bound) table.push_back(b.def);
    // CPython stops reading a method table at the entry whose ml_name is null.
    table.push_back({nullptr, nullptr, 0, nullptr});
    return table;
}

// The ordered entries are cached in a static, so registration and stub_json see the same list.
const std::vector<Bound>& ordered_functions() {
    static const std::vector<Bound> table = ordered(kFunctionOrder, &AreaTable::functions);
    return table;
}

const std::vector<Bound>& ordered_methods() {
    static const std::vector<Bound> table = ordered(kMethodOrder, &AreaTable::methods);
    return table;
}

const std::vector<PyMethodDef>& module_functions() {
    // Static storage keeps the table alive and unmoved for the whole process, as create_scene_type
    // needs for the methods it is given.
    static const std::vector<PyMethodDef> table = method_table(ordered_functions());
    return table;
}

const std::vector<PyMethodDef>& scene_methods() {
    static const std::vector<PyMethodDef> table = method_table(ordered_methods());
    return table;
}

// A null type from a failed factory counts as failure, just as a non-zero return from
// PyModule_AddType does.
bool add_type(PyObject* module, PyTypeObject* type) {
    return type && PyModule_AddType(module, type) == 0;
}

// Steps run in a fixed order: check both tables, then create and add Scene, then the result types,
// then the functions. Any -1 leaves the exception set and fails the import.
int module_exec(PyObject* module) {
    ModuleState* state = module_state(module);
    if (scene_methods().empty() || module_functions().empty()) {
        PyErr_SetString(PyExc_SystemError, "a bound function is missing from the registration order");
        return -1;
    }
    // The const_cast only fits the C API's non-const parameter. The pointer stays valid because
    // the static vector is never resized.
    state->scene_type = create_scene_type(module, const_cast<PyMethodDef*>(scene_methods().data()));
    if (!add_type(module, state->scene_type)) return -1;
    // create_result_types fills the state's rect, axes layout and layout types, which the next
    // line adds to the module.
    if (!create_result_types(module, state)) return -1;
    if (!add_type(module, state->rect_type) || !add_type(module, state->axes_layout_type) ||
        !add_type(module, state->layout_type))
        return -1;
    if (PyModule_AddFunctions(module, const_cast<PyMethodDef*>(module_functions().data())) < 0) return -1;
    return 0;
}

// Reports the four type references held in module state, so the cyclic garbage collector can
// account for them.
int module_traverse(PyObject* module, visitproc visit, void* arg) {
    ModuleState* s = module_state(module);
    Py_VISIT(s->scene_type);
    Py_VISIT(s->rect_type);
    Py_VISIT(s->axes_layout_type);
    Py_VISIT(s->layout_type);
    return 0;
}

// Py_CLEAR nulls each field after releasing it. A later call, such as module_free after a clear,
// then finds nulls and does nothing.
int module_clear(PyObject* module) {
    ModuleState* s = module_state(module);
    Py_CLEAR(s->scene_type);
    Py_CLEAR(s->rect_type);
    Py_CLEAR(s->axes_layout_type);
    Py_CLEAR(s->layout_type);
    return 0;
}

void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

// The exec slot is the only slot: all classes and functions are added in module_exec, not through
// m_methods.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

}  // namespace

// m_size reserves a ModuleState per module object. CPython zero-fills that memory, so every type
// pointer starts out null. m_methods is null because functions are added in the exec step.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_corvaxel_core",
    "Native core of the corvaxel plotting library.",
    sizeof(ModuleState),
    nullptr,
    module_slots,
    module_traverse,
    module_clear,
    module_free,
};

ModuleState* module_state(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

// PyType_GetModuleByDef searches the type's MRO for a module created from module_def. When none is
// found it returns null with an exception set, and this function then returns null.
ModuleState* state_of_type(PyTypeObject* type) {
    PyObject* module = PyType_GetModuleByDef(type, &module_def);
    return module ? module_state(module) : nullptr;
}

// ---- The typed stub's source: every bound signature with its types, as JSON for tools/stubgen.py ----

namespace {

// Only quote, backslash and newline are escaped. For example, a"b becomes "a\"b", and a newline
// becomes the two characters \n.
void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        if (ch == '\n') {
            out += "\\n";
            continue;
        }
        out += ch;
    }
    out += '"';
}

// Writes a JSON array of strings separated by ", ". Any range whose items json_string accepts will
// do, which is why the aliases and property pairs pass std::array.
void json_strings(std::string& out, const auto& items) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        json_string(out, item);
        first = false;
    }
    out += ']';
}

void json_function(std::string& out, const FunctionStub& fn) {
    out += "{\"name\": ";
    json_string(out, fn.name);
    out += ", \"names\": ";
    json_strings(out, fn.names);
    out += ", \"defaults\": ";
    json_strings(out, fn.defaults);
    out += ", \"types\": ";
    json_strings(out, fn.types);
    out += ", \"elided\": ";
    json_strings(out, fn.elided);
    out += ", \"returns\": ";
    json_string(out, fn.returns);
    out += '}';
}

// Entries are separated by ",\n". Each entry's stub() supplies the names, defaults, types, elided
// defaults and return type.
void json_functions(std::string& out, const std::vector<Bound>& bound) {
    out += '[';
    for (std::size_t i = 0; i < bound.size(); ++i) {
        if (i) out += ",\n";
        json_function(out, bound[i].stub());
    }
    out += ']';
}

// The result is one JSON object holding aliases as [name, value, comment] triples, the scene's
// constructor and methods, and the result classes with their [name, type] properties. Functions
// come last. Methods and functions follow the registration order, and an order mismatch leaves
// those lists as [].
std::string stub_json() {
    std::string out = "{\"aliases\": [";
    const std::vector<AliasInfo> aliases = stub_aliases();
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        out += i ? ",\n" : "";
        json_strings(out, std::array<std::string_view, 3>{aliases[i].name, aliases[i].value, aliases[i].comment});
    }
    out += "],\n\"scene\": {\"new\": ";
    json_function(out, scene_new_stub());
    out += ", \"methods\": ";
    json_functions(out, ordered_methods());
    out += "},\n\"classes\": [";
    const std::vector<ClassStub> classes = result_class_stubs();
    for (std::size_t i = 0; i < classes.size(); ++i) {
        out += i ? ",\n" : "";
        out += "{\"name\": ";
        json_string(out, classes[i].name);
        out += ", \"properties\": [";
        for (std::size_t k = 0; k < classes[i].properties.size(); ++k) {
            out += k ? ", " : "";
            const auto& [name, type] = classes[i].properties[k];
            json_strings(out, std::array<std::string_view, 2>{name, type});
        }
        out += "]}";
    }
    out += "],\n\"functions\": ";
    json_functions(out, ordered_functions());
    out += "}\n";
    return out;
}

}  // namespace

}  // namespace corvaxel::py

// The stub's source for tools/stubgen.py, which reads it through ctypes from the built extension:
// a C symbol, not a module attribute, so the module's namespace stays exactly what it registers.
extern "C" __attribute__((visibility("default"))) const char* corvaxel_stub_source() {
    // The static string is built once, on the first call, and its buffer lives for the process, so
    // the returned pointer stays valid across later calls.
    static const std::string json = corvaxel::py::stub_json();
    return json.c_str();
}

// Multi-phase init: this only hands back the definition, and CPython runs module_exec afterwards.
PyMODINIT_FUNC PyInit__corvaxel_core() { return PyModuleDef_Init(&corvaxel::py::module_def); }
