/*
 * Defines three read-only Python classes, Rect, AxesLayout and Layout, each wrapping a heap copy
 * of a layout result that the object owns through a pointer. make_value moves the C++ value into a
 * new object, and value_dealloc deletes it when the object dies. create_result_types builds the
 * types once per module and stores them in ModuleState; the flags stop Python from calling the
 * classes, so objects come only from make_rect, make_axes_layout and make_layout. Rect getters
 * return numbers, while AxesLayout and Layout getters find the module state through the object's
 * type and return new wrapper objects holding copies. result_class_stubs walks the same property
 * tables to describe each class for the stub.
 */
#include "results.hpp"

#include <memory>
#include <string>

#include "binder.hpp"
#include "module.hpp"
#include "util/format.hpp"

namespace corvaxel::py {

namespace {

// Each object holds its value; every property read returns a new object with a copy.
template <class T>
struct ValueObject {
    // value is set once by make_value after allocation succeeds and is deleted only by
    // value_dealloc, so every object handed out holds a value.
    PyObject_HEAD
    T* value;
};

template <class T>
ValueObject<T>* as_value(PyObject* obj) {
    return reinterpret_cast<ValueObject<T>*>(obj);
}

// Frees the C++ value first, then the object's memory, then the reference that each instance of a
// heap type holds on its type.
template <class T>
void value_dealloc(PyObject* obj) {
    // The type is read before tp_free, because obj's memory is gone afterwards.
    PyTypeObject* type = Py_TYPE(obj);
    delete as_value<T>(obj)->value;
    type->tp_free(obj);
    Py_DECREF(type);
}

// The value is moved into a unique_ptr before the object is allocated. If tp_alloc fails, the
// unique_ptr deletes it, and ownership passes to the object only after allocation succeeds.
template <class T>
PyObject* make_value(PyTypeObject* type, T value) {
    return guarded([&]() -> PyObject* {
        auto owned = std::make_unique<T>(std::move(value));
        PyObject* obj = type->tp_alloc(type, 0);
        if (!obj) return nullptr;
        as_value<T>(obj)->value = owned.release();
        return obj;
    });
}

const layout::Rect& rect_of(PyObject* obj) { return *as_value<layout::Rect>(obj)->value; }

// One getter per double member, chosen by the member pointer, so x, y, w and h share a single
// body.
template <double layout::Rect::*Field>
PyObject* rect_field(PyObject* self, void*) {
    return to_python(rect_of(self).*Field);
}

// Derived rather than stored; for x = 10 and w = 5, x1 is 15. y1 is derived the same way from y
// and h.
PyObject* rect_x1(PyObject* self, void*) { return to_python(rect_of(self).x + rect_of(self).w); }
PyObject* rect_y1(PyObject* self, void*) { return to_python(rect_of(self).y + rect_of(self).h); }

// Each field is written by append_fixed with 2 as its last argument, in the fixed order x, y, w,
// h.
PyObject* rect_repr(PyObject* self) {
    const layout::Rect& r = rect_of(self);
    std::string s = "Rect(x=";
    append_fixed(s, r.x, 2);
    s += ", y=";
    append_fixed(s, r.y, 2);
    s += ", w=";
    append_fixed(s, r.w, 2);
    s += ", h=";
    append_fixed(s, r.h, 2);
    s += ')';
    return to_python(s);
}

// A null setter makes each property read-only. The all-null entry ends the table, both for CPython
// and for the loop in result_class_stubs.
PyGetSetDef rect_getset[] = {
    {"x", rect_field<&layout::Rect::x>, nullptr, "Left edge.", nullptr},
    {"y", rect_field<&layout::Rect::y>, nullptr, "Top edge.", nullptr},
    {"w", rect_field<&layout::Rect::w>, nullptr, "Width.", nullptr},
    {"h", rect_field<&layout::Rect::h>, nullptr, "Height.", nullptr},
    {"x1", rect_x1, nullptr, "Right edge, x + w.", nullptr},
    {"y1", rect_y1, nullptr, "Bottom edge, y + h.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Every read builds a new Rect holding a copy of the chosen member, so two reads of the same
// property give distinct objects.
template <layout::Rect layout::AxesLayout::*Field>
PyObject* axes_field(PyObject* self, void*) {
    const ModuleState* state = state_of_type(Py_TYPE(self));
    // The Rect type lives in the module state, so a null state ends the call with nullptr before
    // any object is made.
    if (!state) return nullptr;
    return make_rect(state, (*as_value<layout::AxesLayout>(self)->value).*Field);
}

PyGetSetDef axes_getset[] = {
    {"cell", axes_field<&layout::AxesLayout::cell>, nullptr, "The whole grid cell.", nullptr},
    {"plot", axes_field<&layout::AxesLayout::plot>, nullptr, "The plot area.", nullptr},
    {"title", axes_field<&layout::AxesLayout::title>, nullptr, "The title band.", nullptr},
    {"xlabel", axes_field<&layout::AxesLayout::xlabel>, nullptr, "The x-axis label band.", nullptr},
    {"ylabel", axes_field<&layout::AxesLayout::ylabel>, nullptr, "The y-axis label band.", nullptr},
    {"x_tick", axes_field<&layout::AxesLayout::x_tick>, nullptr, "The x tick-label band.", nullptr},
    {"y_tick", axes_field<&layout::AxesLayout::y_tick>, nullptr, "The y tick-label band.", nullptr},
    {"cbar", axes_field<&layout::AxesLayout::cbar>, nullptr, "The colorbar band.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const layout::Layout& layout_of(PyObject* obj) { return *as_value<layout::Layout>(obj)->value; }

// Returns a new list with one new AxesLayout per entry, in the stored order; each element holds
// its own copy.
PyObject* layout_axes(PyObject* self, void*) {
    const ModuleState* state = state_of_type(Py_TYPE(self));
    if (!state) return nullptr;
    const auto& axes = layout_of(self).axes;
    return list_from(axes.size(), [&](std::size_t i) { return make_axes_layout(state, axes[i]); });
}

PyObject* layout_suptitle(PyObject* self, void*) {
    const ModuleState* state = state_of_type(Py_TYPE(self));
    return state ? make_rect(state, layout_of(self).suptitle) : nullptr;
}

PyObject* layout_legend(PyObject* self, void*) {
    const ModuleState* state = state_of_type(Py_TYPE(self));
    return state ? make_rect(state, layout_of(self).legend) : nullptr;
}

PyGetSetDef layout_getset[] = {
    {"axes", layout_axes, nullptr, "One AxesLayout per axes, in the order given.", nullptr},
    {"suptitle", layout_suptitle, nullptr, "The figure title band.", nullptr},
    {"legend", layout_legend, nullptr, "The figure legend band.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The repr slot is listed only when a repr is given. With a null repr, that entry becomes {0,
// nullptr} and ends the slot list early, which leaves only the three slots before it.
template <class T>
PyTypeObject* create_value_type(PyObject* module, const char* name, const char* doc, PyGetSetDef* getset,
                                reprfunc repr) {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&value_dealloc<T>)},
        {Py_tp_getset, getset},
        {Py_tp_doc, const_cast<char*>(doc)},
        {repr ? Py_tp_repr : 0, reinterpret_cast<void*>(repr)},
        {0, nullptr},
    };
    // The basic size fits the header plus the value pointer. DISALLOW_INSTANTIATION makes calling
    // the class from Python fail, and IMMUTABLETYPE blocks setting attributes on the type.
    PyType_Spec spec = {name, sizeof(ValueObject<T>), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    // Tying the type to the module is what lets state_of_type later find the ModuleState from an
    // instance's type.
    return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &spec, nullptr));
}

}  // namespace

std::vector<ClassStub> result_class_stubs() {
    // Each class's properties in table order, with the type its getter builds.
    auto stub = [](std::string_view name, const PyGetSetDef* getset, auto&& type_of) {
        ClassStub c{name, {}};
        // Walks each table up to its null-named end entry, so the stub lists properties in exactly
        // the order the class exposes them.
        for (const PyGetSetDef* g = getset; g->name; ++g)
            c.properties.emplace_back(g->name, type_of(std::string_view(g->name)));
        return c;
    };
    return {
        stub("Rect", rect_getset, [](std::string_view) { return stub::out<double>(); }),
        stub("AxesLayout", axes_getset, [](std::string_view) { return std::string("Rect"); }),
        stub("Layout", layout_getset,
             [](std::string_view name) { return std::string(name == "axes" ? "list[AxesLayout]" : "Rect"); }),
    };
}

PyObject* make_rect(const ModuleState* state, const layout::Rect& rect) { return make_value(state->rect_type, rect); }

PyObject* make_axes_layout(const ModuleState* state, const layout::AxesLayout& axes) {
    return make_value(state->axes_layout_type, axes);
}

// Takes the layout by value and moves it into the object, so a caller passing a temporary avoids a
// second copy of the axes vector.
PyObject* make_layout(const ModuleState* state, layout::Layout layout) {
    return make_value(state->layout_type, std::move(layout));
}

// Stops at the first failure and returns false; types created before it stay stored in state.
bool create_result_types(PyObject* module, ModuleState* state) {
    state->rect_type = create_value_type<layout::Rect>(module, "_corvaxel_core.Rect",
                                                       "A rectangle in points: x, y, w, h.", rect_getset, rect_repr);
    if (!state->rect_type) return false;
    state->axes_layout_type = create_value_type<layout::AxesLayout>(
        module, "_corvaxel_core.AxesLayout", "The rectangles reserved for one axes.", axes_getset, nullptr);
    if (!state->axes_layout_type) return false;
    state->layout_type = create_value_type<layout::Layout>(module, "_corvaxel_core.Layout",
                                                           "A solved figure layout.", layout_getset, nullptr);
    return state->layout_type != nullptr;
}

}  // namespace corvaxel::py
