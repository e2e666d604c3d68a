#include "raster/images.hpp"

#include "util/pool.hpp"

namespace corvaxel::raster {

namespace {

Raster premultiplied(const scene::ImageData& image) {
    Raster out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(image.pixels->size());
    const std::uint8_t* s = image.pixels->data();
    std::uint8_t* d = out.pixels.data();
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        const std::uint32_t a = s[i + 3];
        d[i + 0] = static_cast<std::uint8_t>(mul255(s[i + 0], a));
        d[i + 1] = static_cast<std::uint8_t>(mul255(s[i + 1], a));
        d[i + 2] = static_cast<std::uint8_t>(mul255(s[i + 2], a));
        d[i + 3] = static_cast<std::uint8_t>(a);
    }
    return out;
}

void collect(const std::vector<scene::Node>& nodes, RenderCache& cache, std::vector<const scene::ImageNode*>& out) {
    for (const auto& node : nodes) {
        if (const auto* image = std::get_if<scene::ImageNode>(&node.kind)) {
            if (image->image.pixels_usable()) out.push_back(image);
        } else if (const auto* group = std::get_if<scene::Group>(&node.kind)) {
            collect(group->children, cache, out);
        }
    }
}

}  // namespace

void build_image_cache(const std::vector<scene::Node>& nodes, const scene::Affine&, RenderCache& cache) {
    std::vector<const scene::ImageNode*> images;
    collect(nodes, cache, images);
    std::vector<Raster> built(images.size());
    parallel_for(images.size(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) built[i] = premultiplied(images[i]->image);
    });
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& img = images[i]->image;
        cache.images[{img.pixels.get(), img.width, img.height}] = std::move(built[i]);
        ++cache.images_built;
    }
}

void draw_image(RasterView band, const scene::ImageNode& node, const scene::Affine& t, const Mask* mask,
                const RenderCache* cache) {
    const auto& image = node.image;
    if (!image.pixels_usable()) return;
    const Raster* pixels = nullptr;
    Raster built;
    if (cache) {
        auto it = cache->images.find({image.pixels.get(), image.width, image.height});
        if (it != cache->images.end()) pixels = &it->second;
    }
    if (!pixels) {
        built = premultiplied(image);
        pixels = &built;
    }
    // Pixel grid → destination rectangle → device.
    const scene::Affine grid{(node.x1 - node.x0) / image.width, 0, 0, (node.y1 - node.y0) / image.height, node.x0, node.y0};
    draw_raster(band, pixels->pixels.data(), pixels->width, pixels->height, std::size_t{pixels->width} * 4,
                to_raster_transform(t * grid), 1.0f, mask);
}

}  // namespace corvaxel::raster
