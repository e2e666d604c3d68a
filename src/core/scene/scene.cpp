#include "scene/scene.hpp"

namespace corvaxel::scene {

Affine operator*(const Affine& p, const Affine& g) {
    return {p.a * g.a + p.c * g.b,        p.b * g.a + p.d * g.b,        p.a * g.c + p.c * g.d,
            p.b * g.c + p.d * g.d,        p.a * g.e + p.c * g.f + p.e,  p.b * g.e + p.d * g.f + p.f};
}

bool ImageData::pixels_usable() const {
    if (!pixels || width == 0 || height == 0) return false;
    // width × height × 4 can pass 2^64: compare without forming the product.
    const std::uint64_t count = std::uint64_t{width} * height;
    return count <= pixels->size() / 4 && pixels->size() == count * 4;
}

const ImageField* ImageData::usable_field() const {
    if (!field || !field->values || !field->lut) return nullptr;
    if (field->values->size() != std::size_t{width} * std::size_t{height}) return nullptr;
    if (field->lut->size() != 1024) return nullptr;
    return &*field;
}

Group::~Group() {
    if (children.empty()) return;
    // Flatten the subtree into one list: every group is emptied before it is destroyed, so no
    // destructor below this one has children left to recurse into.
    std::vector<Node> pending = std::move(children);
    while (!pending.empty()) {
        Node node = std::move(pending.back());
        pending.pop_back();
        if (auto* group = std::get_if<Group>(&node.kind)) {
            for (Node& child : group->children) pending.push_back(std::move(child));
            group->children.clear();
        }
    }
}

void push_node(Scene& scene, Node node) {
    auto& list = scene.open_groups.empty() ? scene.root : scene.open_groups.back().children;
    list.push_back(std::move(node));
}

void begin_group(Scene& scene, Group group) { scene.open_groups.push_back(std::move(group)); }

void end_group(Scene& scene) {
    if (scene.open_groups.empty()) return;
    const std::size_t depth = scene.open_groups.size();
    auto& parent = depth > 1 ? scene.open_groups[depth - 2].children : scene.root;
    // Reserve first so that an allocation failure loses nothing: the moves below cannot throw.
    parent.reserve(parent.size() + 1);
    parent.push_back(Node{std::move(scene.open_groups.back())});
    scene.open_groups.pop_back();
}

}  // namespace corvaxel::scene
