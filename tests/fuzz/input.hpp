// Internal to the fuzz targets: reads typed values off the fuzzer's bytes. Once the bytes run out
// every read gives zero, so each input is a complete program however short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace corvaxel::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool flag() { return byte() & 1; }
    std::uint32_t below(std::uint32_t n) { return n ? (std::uint32_t(byte()) | std::uint32_t(byte()) << 8) % n : 0; }

    // A double drawn to reach the awkward ones often: NaN, infinities, subnormals, huge, zero and
    // small plain values, or any bit pattern.
    double number() {
        switch (byte() % 10) {
            case 0: return raw();
            case 1: return std::numeric_limits<double>::quiet_NaN();
            case 2: return flag() ? INFINITY : -INFINITY;
            case 3: return (flag() ? 1 : -1) * std::ldexp(1.0 + byte() / 256.0, int(byte() % 64) - 1074 + 20);
            case 4: return (flag() ? 1 : -1) * std::ldexp(1.0 + byte() / 256.0, 900 + int(byte() % 124));
            case 5: return 0.0;
            default: return (int(byte()) - 128) + byte() / 256.0;
        }
    }
    double raw() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= std::uint64_t(byte()) << (8 * i);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::vector<double> numbers(std::size_t most) {
        std::vector<double> v(below(std::uint32_t(most) + 1));
        for (double& x : v) x = number();
        return v;
    }
    std::string text(std::size_t most) {
        std::string s(below(std::uint32_t(most) + 1), '\0');
        for (char& c : s) c = static_cast<char>(byte());
        return s;
    }
    std::vector<std::uint8_t> bytes(std::size_t most) {
        std::vector<std::uint8_t> b(below(std::uint32_t(most) + 1));
        for (auto& x : b) x = byte();
        return b;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace corvaxel::fuzz
