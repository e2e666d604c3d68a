// The encoder's deflate library called directly, as references for the streams the encoder
// stitches together. Apart from the tests that decode with the system zlib: the two headers
// cannot share a file.
#pragma once

#include <cstdint>
#include <vector>

// Raw level 6 deflate of one buffer with one flush (Z_SYNC_FLUSH or Z_FINISH), as each piece is
// compressed on its own.
std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t>& in, int flush);
// A whole zlib stream of the buffer at level 6.
std::vector<std::uint8_t> zlib_stream(const std::vector<std::uint8_t>& in);
