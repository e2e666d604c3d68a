// Internal to anim/: the NeuQuant neural-net colour quantiser (Dekker, 1994). A one-dimensional
// self-organising map of 256 neurons learns the colours of a sample of the image's pixels; the
// trained neurons are the palette, and a search index sorted by green finds a pixel's nearest
// palette colour without scanning all of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvaxel::anim {

class NeuQuant {
public:
    static constexpr int kColors = 256;

    // Trains the network on the RGB of `count` RGBA pixels, visiting about one pixel in
    // `sample_factor` (1 is every pixel, 30 the coarsest useful setting).
    NeuQuant(const std::uint8_t* rgba, std::size_t count, int sample_factor);

    // Palette entry i as R, G, B.
    std::array<std::uint8_t, 3> color(int i) const;

    // The index of the palette colour nearest to (r, g, b) by the sum of absolute differences.
    int nearest(int r, int g, int b) const;

private:
    struct Neuron {
        int r = 0, g = 0, b = 0;
        int index = 0;  // position in the palette (the array is sorted by green)
    };

    void learn(const std::uint8_t* rgba, std::size_t count, int sample_factor);
    int contest(int r, int g, int b);
    void alter_single(int alpha, int i, int r, int g, int b);
    void alter_neighbours(int rad, int i, int r, int g, int b);
    void set_radius_powers(int rad, int alpha);
    void unbias();
    void build_index();

    static constexpr int kNetBiasShift = 4;

    // While learning: the colour of each neuron, biased by kNetBiasShift, one array per channel
    // so the contest over all neurons runs in vector lanes; its frequency and bias.
    alignas(32) std::array<int, kColors> r_{}, g_{}, b_{}, freq_{}, bias_{};
    // After learning: the neurons as bytes, sorted by green for the search.
    std::array<Neuron, kColors> net_{};
    static constexpr int kMaxRad = kColors / 8;  // the largest neighbourhood radius
    // The neighbour learning rate by offset d from the winner, at [kMaxRad + d]; 0 at d = 0 and
    // beyond the current radius.
    std::array<int, 2 * kMaxRad + 1> rate_by_offset_{};
    std::array<int, 256> green_start_{};  // first neuron (sorted by green) to try for a green value
    std::array<int, kColors> palette_slot_{};  // palette index → position in net_
};

}  // namespace corvaxel::anim
