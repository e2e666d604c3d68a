// Module initialisation (multi-phase): the init function only returns the definition; the exec
// step adds the four classes and then every module function, in their fixed order, and nothing else.
#include "module.hpp"

#include <string_view>
#include <vector>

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

const AreaTable* const kAreas[] = {&scene_area(), &text_area(), &math_area(), &color_area(), &layout_area(),
                                   &ranges_area(), &reduce_area(), &export_area()};

// Every area's entries of one kind in the fixed order, ending with the sentinel. An entry whose
// name the order does not know is a mistake in the binding and fails the import.
template <std::size_t N>
std::vector<PyMethodDef> ordered(const std::string_view (&order)[N], std::vector<PyMethodDef> AreaTable::*kind) {
    std::vector<PyMethodDef> table;
    std::size_t total = 0;
    for (const AreaTable* area : kAreas) total += (area->*kind).size();
    for (std::string_view name : order)
        for (const AreaTable* area : kAreas)
            for (const PyMethodDef& def : area->*kind)
                if (def.ml_name == name) table.push_back(def);
    if (table.size() != total) return {};
    table.push_back({nullptr, nullptr, 0, nullptr});
    return table;
}

const std::vector<PyMethodDef>& module_functions() {
    static const std::vector<PyMethodDef> table = ordered(kFunctionOrder, &AreaTable::functions);
    return table;
}

const std::vector<PyMethodDef>& scene_methods() {
    static const std::vector<PyMethodDef> table = ordered(kMethodOrder, &AreaTable::methods);
    return table;
}

bool add_type(PyObject* module, PyTypeObject* type) {
    return type && PyModule_AddType(module, type) == 0;
}

int module_exec(PyObject* module) {
    ModuleState* state = module_state(module);
    if (scene_methods().empty() || module_functions().empty()) {
        PyErr_SetString(PyExc_SystemError, "a bound function is missing from the registration order");
        return -1;
    }
    state->scene_type = create_scene_type(module, const_cast<PyMethodDef*>(scene_methods().data()));
    if (!add_type(module, state->scene_type)) return -1;
    if (!create_result_types(module, state)) return -1;
    if (!add_type(module, state->rect_type) || !add_type(module, state->axes_layout_type) ||
        !add_type(module, state->layout_type))
        return -1;
    if (PyModule_AddFunctions(module, const_cast<PyMethodDef*>(module_functions().data())) < 0) return -1;
    return 0;
}

int module_traverse(PyObject* module, visitproc visit, void* arg) {
    ModuleState* s = module_state(module);
    Py_VISIT(s->scene_type);
    Py_VISIT(s->rect_type);
    Py_VISIT(s->axes_layout_type);
    Py_VISIT(s->layout_type);
    return 0;
}

int module_clear(PyObject* module) {
    ModuleState* s = module_state(module);
    Py_CLEAR(s->scene_type);
    Py_CLEAR(s->rect_type);
    Py_CLEAR(s->axes_layout_type);
    Py_CLEAR(s->layout_type);
    return 0;
}

void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

}  // namespace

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

ModuleState* state_of_type(PyTypeObject* type) {
    PyObject* module = PyType_GetModuleByDef(type, &module_def);
    return module ? module_state(module) : nullptr;
}

}  // namespace corvaxel::py

PyMODINIT_FUNC PyInit__corvaxel_core() { return PyModuleDef_Init(&corvaxel::py::module_def); }
