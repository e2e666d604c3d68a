// Moving boxes into larger ones and joining a math list horizontally with TeX's inter-atom
// spacing.
#include <algorithm>
#include <cstdlib>

#include "math/engine_p.hpp"

namespace corvaxel::math {

namespace {

// Glyph draws move by their offsets, while fill and stroke draws move every point of their path. A
// zero move returns at once.
void shift(Draw& d, float dx, float dy) {
    if (dx == 0 && dy == 0) return;
    if (auto* g = std::get_if<GlyphDraw>(&d)) {
        g->dx += dx;
        g->dy += dy;
        return;
    }
    scene::Path& path = std::holds_alternative<FillDraw>(d) ? std::get<FillDraw>(d).path : std::get<StrokeDraw>(d).path;
    for (scene::Point& p : path.movable_points()) {
        p.x += dx;
        p.y += dy;
    }
}

}  // namespace

// Stored draw positions are relative to the box's origin (ox, oy), and only the shorter draw list
// is rebased. When box has more draws, into's draws are rebased into box's frame and pushed to its
// front in reverse, so into's draws stay first. into then adopts box's list and origin.
void place(Box& into, Box&& box, float dx, float dy) {
    // The box's draws land at their stored position + (bx, by) in `into`'s coordinates.
    const float bx = box.ox + dx, by = box.oy + dy;
    if (box.draws.size() > into.draws.size()) {
        const float ax = into.ox - bx, ay = into.oy - by;
        for (std::size_t k = into.draws.size(); k-- > 0;) {
            shift(into.draws[k], ax, ay);
            box.draws.push_front(std::move(into.draws[k]));
        }
        into.draws = std::move(box.draws);
        into.ox = bx;
        into.oy = by;
        return;
    }
    const float ax = bx - into.ox, ay = by - into.oy;
    for (Draw& d : box.draws) {
        shift(d, ax, ay);
        into.draws.push_back(std::move(d));
    }
}

// draw arrives in into's absolute coordinates; subtracting the origin stores it relative, like the
// other draws.
void add_draw(Box& into, Draw&& draw) {
    shift(draw, -into.ox, -into.oy);
    into.draws.push_back(std::move(draw));
}

void settle(Box& box) {
    for (Draw& d : box.draws) shift(d, box.ox, box.oy);
    box.ox = box.oy = 0;
}

Box Engine::assemble(std::vector<Item>&& items, int level, float size) const {
    Box out;
    if (items.empty()) return out;
    const auto is = [](const Item& it, std::initializer_list<AtomClass> set) {
        return std::find(set.begin(), set.end(), it.cls) != set.end();
    };
    // A binary atom with nothing to combine on either side is an ordinary one.
    for (std::size_t k = 0; k < items.size(); ++k) {
        // Neighbours skip spacing items. Classes are rewritten left to right, so a Bin turned Ord
        // counts as Ord for the next one: in "− − x" the first minus becomes Ord and the second
        // stays Bin.
        if (items[k].cls != AtomClass::Bin || items[k].spacing) continue;
        const Item* before = nullptr;
        for (std::size_t j = k; j-- > 0;)
            if (!items[j].spacing) {
                before = &items[j];
                break;
            }
        const Item* after = nullptr;
        for (std::size_t j = k + 1; j < items.size(); ++j)
            if (!items[j].spacing) {
                after = &items[j];
                break;
            }
        using A = AtomClass;
        if (!before || is(*before, {A::Op, A::Bin, A::Rel, A::Open, A::Punct}) || !after ||
            is(*after, {A::Rel, A::Close, A::Punct}))
            items[k].cls = AtomClass::Ord;
    }
    float x = 0;
    int prev = -1;
    out.first = items.front().box.first;
    out.last = items.back().box.last;
    out.italic = items.back().box.italic;
    for (Item& it : items) {
        if (it.spacing) {
            prev = -1;
        } else {
            const int cur = static_cast<int>(it.cls);
            if (prev >= 0) {
                // kSpacing is read as an 8 × 8 table indexed by class. A negative entry applies
                // only at level 0, and |v| + 2 eighteenths of size are added, so v = 1 gives
                // 3·size/18 and v = -3 at level 0 gives 5·size/18.
                const int v = kSpacing[prev * 8 + cur];
                if (v != 0 && (v > 0 || level == 0)) x += float(std::abs(v) + 2) * size / 18.0f;
            }
            prev = cur;
        }
        out.ascent = std::max(out.ascent, it.box.ascent);
        out.depth = std::max(out.depth, it.box.depth);
        const float w = it.box.width;
        place(out, std::move(it.box), x, 0);
        x += w;
    }
    out.width = x;
    return out;
}

}  // namespace corvaxel::math
