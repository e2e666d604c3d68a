// Owning handles for the HarfBuzz objects the core creates: each is released exactly once, by its
// handle, whatever path the code leaves by: the face and font an OpenFace (text/face.hpp) keeps,
// and the objects made along the way (blobs, builders, buffers, sets, subset inputs).
#pragma once

#include <hb-subset.h>
#include <hb.h>

#include <memory>

namespace corvaxel::text {

template <class T, void (*Destroy)(T*)>
struct HbRelease {
    void operator()(T* p) const { Destroy(p); }
};

using HbBlob = std::unique_ptr<hb_blob_t, HbRelease<hb_blob_t, hb_blob_destroy>>;
using HbFace = std::unique_ptr<hb_face_t, HbRelease<hb_face_t, hb_face_destroy>>;
using HbFont = std::unique_ptr<hb_font_t, HbRelease<hb_font_t, hb_font_destroy>>;
using HbBuffer = std::unique_ptr<hb_buffer_t, HbRelease<hb_buffer_t, hb_buffer_destroy>>;
using HbSet = std::unique_ptr<hb_set_t, HbRelease<hb_set_t, hb_set_destroy>>;
using HbSubsetInput = std::unique_ptr<hb_subset_input_t, HbRelease<hb_subset_input_t, hb_subset_input_destroy>>;

}  // namespace corvaxel::text
