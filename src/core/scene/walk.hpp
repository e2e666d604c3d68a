// The one walk of the node tree: drawing order, transforms composed on the way down, and an
// explicit stack, so groups nest as deep as memory allows. Every backend and every per-render
// pass (caches, bounds, work estimates) visits the scene through it.
#pragma once

#include <vector>

#include "scene/scene.hpp"

namespace corvaxel::scene {

// The visitor offers
//   bool enter(const Node& node, const Group& group, const Affine& t)
//       before a group's children; `t` maps the group's parent space to the base space (the
//       children use t * group.transform). Returning false skips the children and leave().
//   void leave(const Node& node, const Group& group)
//       after the last child of an entered group.
//   void leaf(const Node& node, const Affine& t)
//       for every other node; `t` maps the node's coordinates to the base space.
template <class Visitor>
void walk(const std::vector<Node>& nodes, const Affine& base, Visitor&& visitor) {
    struct Frame {
        const std::vector<Node>* list;
        std::size_t next;
        Affine t;                    // the list's coordinates to the base space
        const Node* owner;           // the group node whose children these are; null at the top
    };
    std::vector<Frame> stack;
    stack.push_back({&nodes, 0, base, nullptr});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.list->size()) {
            const Node* owner = top.owner;
            stack.pop_back();
            if (owner) visitor.leave(*owner, std::get<Group>(owner->kind));
            continue;
        }
        const Node& node = (*top.list)[top.next++];
        if (const auto* group = std::get_if<Group>(&node.kind)) {
            const Affine t = top.t;
            if (visitor.enter(node, *group, t)) stack.push_back({&group->children, 0, t * group->transform, &node});
        } else {
            visitor.leaf(node, top.t);
        }
    }
}

}  // namespace corvaxel::scene
