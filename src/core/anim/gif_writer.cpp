#include <gif_lib.h>

#include <string>

#include "anim/gif_p.hpp"

namespace corvaxel::anim {

namespace {

int append_to_bytes(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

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

std::string error_text(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "giflib error " + std::to_string(code);
}

// A GIF89a stream being written into memory by giflib: header, screen descriptor for w × h with
// the two-black screen table (no global palette is used, the format still wants one), then
// whatever the caller puts. Closed (and freed) on every path.
class GifStream {
public:
    GifStream(std::uint32_t w, std::uint32_t h, std::size_t reserve) {
        out_.reserve(reserve);
        int error = 0;
        gif_ = EGifOpen(&out_, append_to_bytes, &error);
        if (!gif_) {
            error_ = error_text(error);
            return;
        }
        EGifSetGifVersion(gif_, true);
        const ColorTable screen(std::span<const Rgb>{});
        if (EGifPutScreenDesc(gif_, static_cast<int>(w), static_cast<int>(h), 1, 0, screen.map) == GIF_ERROR)
            fail();
    }
    ~GifStream() {
        if (gif_) EGifCloseFile(gif_, nullptr);
    }
    GifStream(const GifStream&) = delete;
    GifStream& operator=(const GifStream&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    GifFileType* gif() const { return gif_; }
    void fail() {
        if (error_.empty()) error_ = error_text(gif_->Error);
    }
    // Ends the stream (giflib writes the trailer) and gives the bytes.
    Bytes close() {
        int error = 0;
        GifFileType* gif = gif_;
        gif_ = nullptr;
        if (EGifCloseFile(gif, &error) == GIF_ERROR && error_.empty()) error_ = error_text(error);
        return std::move(out_);
    }

private:
    Bytes out_;
    GifFileType* gif_ = nullptr;
    std::string error_;
};

// Bytes giflib writes before the first block: "GIF89a", the 7-byte screen descriptor and the
// two-entry screen table.
constexpr std::size_t kHeadBytes = 6 + 7 + 6;
constexpr std::uint8_t kTrailer = 0x3B;

}  // namespace

// giflib writes the frame into a stream of its own, from which its blocks are cut.
Result<Bytes> gif_frame_blocks(const GifFrame& frame, std::uint16_t delay_cs) {
    GifStream stream(frame.width, frame.height, kHeadBytes + frame.indices.size() / 4 + 1024);
    if (!stream.ok()) return value_error("GIF frame write failed: " + stream.error());
    GifFileType* gif = stream.gif();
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
    if (!ok) stream.fail();
    Bytes bytes = stream.close();
    if (!stream.ok()) return value_error("GIF frame write failed: " + stream.error());
    if (bytes.size() <= kHeadBytes || bytes.back() != kTrailer) return internal_error("unexpected GIF stream layout");
    return Bytes(bytes.begin() + kHeadBytes, bytes.end() - 1);
}

Result<Bytes> write_gif_file(std::uint32_t w, std::uint32_t h, std::span<Bytes> frame_blocks, bool loop_forever) {
    GifStream head(w, h, 64);
    if (!head.ok()) return value_error("GIF frame write failed: " + head.error());
    if (loop_forever) {
        static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        static const GifByteType loop[] = {1, 0, 0};  // sub-block 1: loop count 0 = forever
        GifFileType* gif = head.gif();
        if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif, sizeof app, app) == GIF_ERROR ||
            EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
            head.fail();
    }
    Bytes out = head.close();
    if (!head.ok()) return value_error("GIF repeat write failed: " + head.error());
    out.pop_back();  // the trailer goes after the frames

    std::size_t total = out.size() + 1;
    for (const Bytes& b : frame_blocks) total += b.size();
    out.reserve(total);
    for (Bytes& b : frame_blocks) {
        out.insert(out.end(), b.begin(), b.end());
        Bytes().swap(b);
    }
    out.push_back(kTrailer);
    return out;
}

}  // namespace corvaxel::anim
