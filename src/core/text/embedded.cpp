/*
 * Gives the fonts linked into the module as raw byte spans and as shared FontData values. The
 * spans are delimited by pairs of start and end symbols. A face's buffer is copied out of the
 * linked bytes the first time embedded_font asks for it. After that, every call returns that same
 * FontData.
 */
#include "text/embedded_p.hpp"

#include <array>
#include <mutex>

#include "util/immortal.hpp"

extern "C" {
// Declares each face's pair of symbols marking where its bytes begin and end; the difference of
// the two is the size.
#define CORVAXEL_FACE(name) extern const unsigned char name##_start[], name##_end[];
CORVAXEL_FACE(corvaxel_liberation_sans_regular)
CORVAXEL_FACE(corvaxel_liberation_sans_bold)
CORVAXEL_FACE(corvaxel_liberation_sans_italic)
CORVAXEL_FACE(corvaxel_liberation_sans_bold_italic)
CORVAXEL_FACE(corvaxel_fira_math)
CORVAXEL_FACE(corvaxel_stix_two_math)
CORVAXEL_FACE(corvaxel_dejavu_math_symbols)
#undef CORVAXEL_FACE
}

namespace corvaxel::text {

namespace {

// Must equal the number of EmbeddedFace values, and kData must list them in enum order, since the
// enum is cast straight to an index.
constexpr std::size_t kFaces = 7;

struct Span {
    const unsigned char* start;
    const unsigned char* end;
};

constexpr std::array<Span, kFaces> kData = {{
    {corvaxel_liberation_sans_regular_start, corvaxel_liberation_sans_regular_end},
    {corvaxel_liberation_sans_bold_start, corvaxel_liberation_sans_bold_end},
    {corvaxel_liberation_sans_italic_start, corvaxel_liberation_sans_italic_end},
    {corvaxel_liberation_sans_bold_italic_start, corvaxel_liberation_sans_bold_italic_end},
    {corvaxel_fira_math_start, corvaxel_fira_math_end},
    {corvaxel_stix_two_math_start, corvaxel_stix_two_math_end},
    {corvaxel_dejavu_math_symbols_start, corvaxel_dejavu_math_symbols_end},
}};

}  // namespace

std::span<const std::uint8_t> embedded_data(EmbeddedFace face) {
    const Span& s = kData[static_cast<std::size_t>(face)];
    // The span views the linked bytes directly; nothing is copied or owned.
    return {s.start, static_cast<std::size_t>(s.end - s.start)};
}

const scene::FontData& embedded_font(EmbeddedFace face) {
    // Shared buffers own their bytes, so each face is copied out of the image once, when first
    // asked for; a process that never draws with STIX never pays for its 800 kB.
    static std::array<std::once_flag, kFaces> once;
    static Immortal<std::array<scene::FontData, kFaces>> fonts;
    const auto i = static_cast<std::size_t>(face);
    // One flag per face: two faces can be set up at once on different threads, while each face's
    // copy still runs only once and others wait for it.
    std::call_once(once[i], [&] {
        const auto data = embedded_data(face);
        (*fonts)[i] = {share_bytes(Bytes(data.begin(), data.end())), 0};
    });
    // The reference stays valid for the whole process, since the array is static and each slot is
    // written only inside its call_once.
    return (*fonts)[i];
}

}  // namespace corvaxel::text
