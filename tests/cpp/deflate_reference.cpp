/*
 * Calls zlib-ng directly to build the reference streams that the tests compare the encoder's
 * output against. raw_deflate compresses one buffer as a bare deflate stream ended by the given
 * flush, and zlib_stream wraps a whole buffer in a zlib stream. Each fails the running doctest
 * case through REQUIRE when the library rejects the call.
 */
#include "deflate_reference.hpp"

#include <doctest/doctest.h>
#include <zlib-ng.h>

std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t>& in, int flush) {
    zng_stream zs{};
    // windowBits of -15 selects raw deflate, with no zlib header or Adler-32 trailer, and memLevel
    // 8 is zlib's usual default.
    REQUIRE(zng_deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    // The buffer is sized well beyond the input so one zng_deflate call is expected to finish. It
    // is then trimmed to the bytes written, which is its size minus the unused avail_out.
    std::vector<std::uint8_t> out(in.size() * 2 + 1024);
    zs.next_in = in.data();
    zs.avail_in = std::uint32_t(in.size());
    zs.next_out = out.data();
    zs.avail_out = std::uint32_t(out.size());
    const int rc = zng_deflate(&zs, flush);
    CHECK((rc == Z_OK || rc == Z_STREAM_END));
    out.resize(out.size() - zs.avail_out);
    zng_deflateEnd(&zs);
    return out;
}

std::vector<std::uint8_t> zlib_stream(const std::vector<std::uint8_t>& in) {
    // zng_compressBound gives the worst-case compressed size, so compress2 has room. It then
    // updates n to the length actually written, and the buffer is trimmed to that.
    std::vector<std::uint8_t> out(zng_compressBound(in.size()));
    std::size_t n = out.size();
    REQUIRE(zng_compress2(out.data(), &n, in.data(), in.size(), 6) == Z_OK);
    out.resize(n);
    return out;
}
