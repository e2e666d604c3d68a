// Drives the PNG encoder from raw RGBA files, for the benchmark and for tests that decode the
// output with real PNG readers.
//
//   corvaxel_bench_png time RGBA W H [RUNS]      median seconds per encode_png call, output size
//   corvaxel_bench_png floor RGBA W H [RUNS]     the same, and zlib's own time for deflating the
//                                                same filtered pieces at level 6 on one thread
//   corvaxel_bench_png png RGBA W H PPM OUT      writes the PNG file
//   corvaxel_bench_png apng OUT W H PPM NUM DEN LOOP RGBA...
//                                                writes the APNG of the frames (LOOP 1 or 0)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "png/png.hpp"

using corvaxel::Bytes;

namespace {

bool read_file(const char* path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const char* path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int usage() {
    return fail("usage: corvaxel_bench_png time|floor RGBA W H [RUNS] | png RGBA W H PPM OUT | "
                "apng OUT W H PPM NUM DEN LOOP RGBA...");
}

std::size_t number(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    const std::string mode = argv[1];
    if (mode == "time" || mode == "png" || mode == "floor") {
        Bytes pixels;
        if (!read_file(argv[2], pixels)) return fail(std::string("cannot read ") + argv[2]);
        const std::size_t w = number(argv[3]), h = number(argv[4]);
        if (mode == "png") {
            if (argc != 7) return usage();
            auto png = corvaxel::png::encode_png(pixels, w, h, std::strtod(argv[5], nullptr));
            if (!png) return fail(png.error().message);
            return write_file(argv[6], png.value()) ? 0 : fail(std::string("cannot write ") + argv[6]);
        }
        const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 15;
        std::vector<double> seconds;
        std::size_t size = 0;
        for (int i = 0; i <= runs; ++i) {  // the first call only warms up
            auto t0 = std::chrono::steady_clock::now();
            auto png = corvaxel::png::encode_png(pixels, w, h, 7874);
            auto t1 = std::chrono::steady_clock::now();
            if (!png) return fail(png.error().message);
            size = png.value().size();
            if (i > 0) seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
        }
        std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
        std::printf("median_s %.9f\nbytes %zu\n", seconds[seconds.size() / 2], size);
        if (mode == "floor") {
            // The physical limit of the encoder: zlib alone on the same pieces, one after another.
            const Bytes filtered = corvaxel::png::filter_scanlines(pixels.data(), 4 * w, h);
            std::vector<double> zlib_seconds;
            Bytes out(corvaxel::png::piece_size * 2);
            for (int i = 0; i <= runs; ++i) {
                auto t0 = std::chrono::steady_clock::now();
                for (std::size_t at = 0; at < filtered.size(); at += corvaxel::png::piece_size) {
                    z_stream zs{};
                    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
                    zs.next_in = const_cast<Bytef*>(filtered.data() + at);
                    zs.avail_in = static_cast<uInt>(std::min(corvaxel::png::piece_size, filtered.size() - at));
                    zs.next_out = out.data();
                    zs.avail_out = static_cast<uInt>(out.size());
                    deflate(&zs, Z_SYNC_FLUSH);
                    deflateEnd(&zs);
                }
                auto t1 = std::chrono::steady_clock::now();
                if (i > 0) zlib_seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
            }
            std::nth_element(zlib_seconds.begin(), zlib_seconds.begin() + zlib_seconds.size() / 2, zlib_seconds.end());
            std::printf("zlib_one_thread_s %.9f\n", zlib_seconds[zlib_seconds.size() / 2]);
        }
        return 0;
    }
    if (mode == "apng") {
        if (argc < 10) return usage();
        const std::size_t w = number(argv[3]), h = number(argv[4]);
        std::vector<Bytes> frames(static_cast<std::size_t>(argc - 9));
        std::vector<std::span<const std::uint8_t>> views;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (!read_file(argv[9 + i], frames[i])) return fail(std::string("cannot read ") + argv[9 + i]);
            views.emplace_back(frames[i]);
        }
        auto apng = corvaxel::png::encode_apng(views, w, h, std::strtod(argv[5], nullptr),
                                               static_cast<std::uint16_t>(number(argv[6])),
                                               static_cast<std::uint16_t>(number(argv[7])),
                                               number(argv[8]) != 0);
        if (!apng) return fail(apng.error().message);
        return write_file(argv[2], apng.value()) ? 0 : fail(std::string("cannot write ") + argv[2]);
    }
    return usage();
}
