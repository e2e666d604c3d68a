#include <gif_lib.h>

#include <string>

#include "anim/gif.hpp"

namespace corvaxel::anim {

namespace {

int append_to_bytes(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

// giflib's handle, closed (and freed) on every path.
struct GifHandle {
    GifFileType* gif = nullptr;
    ~GifHandle() {
        if (gif) EGifCloseFile(gif, nullptr);
    }
};

// giflib colour tables hold a power of two of entries, at least two; the rest are black.
struct ColorTable {
    ColorMapObject* map = nullptr;
    explicit ColorTable(std::span<const Rgb> colors) {
        int size = 2;
        while (size < static_cast<int>(colors.size())) size *= 2;
        std::vector<GifColorType> entries(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
        for (std::size_t i = 0; i < colors.size(); ++i) entries[i] = {colors[i][0], colors[i][1], colors[i][2]};
        map = GifMakeMapObject(size, entries.data());
        if (!map) throw std::bad_alloc();
    }
    ~ColorTable() { GifFreeMapObject(map); }
    ColorTable(const ColorTable&) = delete;
    ColorTable& operator=(const ColorTable&) = delete;
};

std::string gif_error(const GifFileType* gif) {
    const char* text = GifErrorString(gif->Error);
    return text ? text : "unknown giflib error " + std::to_string(gif->Error);
}

}  // namespace

Result<Bytes> write_gif_file(std::uint32_t w, std::uint32_t h, std::span<const GifFrame> frames,
                             std::uint16_t delay_cs, bool loop_forever) {
    Bytes out;
    std::size_t estimate = 64;
    for (const GifFrame& f : frames) estimate += f.indices.size() / 4 + 800;
    out.reserve(estimate);

    int error = 0;
    GifHandle handle{EGifOpen(&out, append_to_bytes, &error)};
    if (!handle.gif) {
        const char* text = GifErrorString(error);
        return value_error(std::string("GIF open failed: ") + (text ? text : "unknown error"));
    }
    GifFileType* gif = handle.gif;
    EGifSetGifVersion(gif, true);
    // No global palette is used; the format still wants a screen table, so it holds two blacks.
    const ColorTable screen(std::span<const Rgb>{});
    if (EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 1, 0, screen.map) == GIF_ERROR)
        return value_error("GIF frame write failed: " + gif_error(gif));

    if (loop_forever) {
        static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        static const GifByteType loop[] = {1, 0, 0};  // sub-block 1: loop count 0 = forever
        if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif, sizeof app, app) == GIF_ERROR ||
            EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
            return value_error("GIF repeat write failed: " + gif_error(gif));
    }

    for (const GifFrame& frame : frames) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        gcb.DelayTime = delay_cs;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType gce[4];
        EGifGCBToExtension(&gcb, gce);
        const ColorTable local(frame.palette);
        bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof gce, gce) != GIF_ERROR &&
                  EGifPutImageDesc(gif, 0, 0, static_cast<int>(frame.width), static_cast<int>(frame.height), false,
                                   local.map) != GIF_ERROR;
        // Row by row: a whole frame can hold more indices than giflib's int length.
        auto* row = const_cast<GifPixelType*>(frame.indices.data());
        for (std::uint32_t y = 0; ok && y < frame.height; ++y, row += frame.width)
            ok = EGifPutLine(gif, row, static_cast<int>(frame.width)) != GIF_ERROR;
        if (!ok) return value_error("GIF frame write failed: " + gif_error(gif));
    }

    GifFileType* closing = handle.gif;
    handle.gif = nullptr;
    if (EGifCloseFile(closing, &error) == GIF_ERROR) {
        const char* text = GifErrorString(error);
        return value_error(std::string("GIF frame write failed: ") + (text ? text : "unknown error"));
    }
    return out;
}

}  // namespace corvaxel::anim
