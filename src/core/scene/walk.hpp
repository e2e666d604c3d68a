// The one walk of the node tree: drawing order, transforms composed on the way down, and an
// explicit stack, so groups nest as deep as memory allows. Every backend and every per-render
// pass (caches, bounds, work estimates) visits the scene through it.
#pragma once

#include <concepts>
#include <utility>
#include <variant>
#include <vector>

#include "scene/scene.hpp"

namespace corvaxel::scene {

// One callable from several lambdas, one per node kind: `std::visit(overloaded{...}, node.kind)`.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// Handlers for every kind the walk hands to leaf(): a backend that leaves a kind out does not
// compile. Groups are the walk's own business (enter and leave), so no handler takes one.
template <class H>
concept LeafHandlers = std::invocable<H&, const PathNode&> && std::invocable<H&, const TextNode&> &&
                       std::invocable<H&, const ImageNode&> && std::invocable<H&, const MarkersNode&> &&
                       !std::invocable<H&, const Group&>;

// Calls the handler of the node's kind; `node` is never a group (leaf() does not see them).
template <class... F>
    requires LeafHandlers<overloaded<F...>>
void visit_leaf(const Node& node, F&&... handlers) {
    overloaded<std::decay_t<F>...> h{std::forward<F>(handlers)...};
    std::visit(overloaded{[&](const Group&) {}, [&](const auto& n) { h(n); }}, node.kind);
}

// The visitor offers
//   bool enter(const Node& node, const Group& group, const Affine& t)
//       before a group's children; `t` maps the group's parent space to the base space (the
//       children use t * group.transform). Returning false skips the children and leave().
//   void leave(const Node& node, const Group& group)
//       after the last child of an entered group.
//   void leaf(const Node& node, const Affine& t)
//       for every other node; `t` maps the node's coordinates to the base space. Backends pass
//       it to visit_leaf with one handler per kind.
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
