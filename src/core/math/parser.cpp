// The item loop of a math segment and the command dispatch: every command name is looked up once
// in the vocabulary, and what it makes (a glyph, a space, a construct whose parts are parsed next,
// a change of context) follows from its kind. Names not in the vocabulary are set as their own
// letters and reported.
#include <algorithm>

#include "math/engine_p.hpp"
#include "util/utf8.hpp"

namespace corvaxel::math {

namespace {

// Sets the colour only on draws that have none. Inner \textcolor jobs finish before outer ones, so
// the innermost colour wins and the outer one fills only what is left uncoloured.
void set_color(Box& box, Color color) {
    for (Draw& d : box.draws)
        std::visit([&](auto& v) { if (!v.color) v.color = color; }, d);
}

}  // namespace

Engine::Engine(const Faces& faces, std::u32string_view source, bool draws)
    : faces_(faces), fonts_(*faces.fonts), source_(source), draws_(draws) {
    // Caches the primary face's constants by Constant index; child() reads units_[0] and units_[1]
    // as percentages.
    for (std::size_t i = 0; i < units_.size(); ++i) units_[i] = faces.primary.constant(static_cast<Constant>(i));
    match_pairs();
}

void Engine::push_item(std::vector<Item>& items, Item&& item) const {
    // A measuring engine drops each item's draws as it is stored, so only extents travel up and
    // nested boxes never build up draw lists.
    if (!draws_) item.box.draws = DrawList{};
    items.push_back(std::move(item));
}

Box Engine::typeset(float size) {
    // The whole source is parsed as one list at level 0, in the default math style, not in display
    // mode, then assembled at level 0.
    return assemble(parse_items({0, source_.size()}, Ctx{kStyleMath, 0, false, size}), 0, size);
}

Ctx Engine::child(const Ctx& ctx) const {
    // Falls back to 0.7 and 0.5 when the face has no constants or a value is not positive.
    const float s1 = faces_.primary.has_constants() && units_[0] > 0 ? units_[0] / 100 : 0.7f;
    const float s2 = faces_.primary.has_constants() && units_[1] > 0 ? units_[1] / 100 : 0.5f;
    // The level-1 ratio s2/s1 brings the total scale to s2. At size 10 with the fallbacks, a first
    // script is 7, a second is 7 × 0.5/0.7 = 5, and deeper ones stay 5.
    const float r = ctx.level == 0 ? s1 : ctx.level == 1 ? s2 / s1 : 1.0f;
    Ctx c = ctx;
    // Sizes never drop below 4 points. For example, 5 × 0.7 = 3.5 becomes 4. The level is capped
    // at 2.
    c.size = std::max(ctx.size * r, 4.0f);
    c.level = std::min(ctx.level + 1, 2);
    return c;
}

// Nesting uses explicit frame and job stacks instead of recursion, so deep braces grow vectors
// rather than the call stack.
std::vector<Item> Engine::parse_items(Span span, const Ctx& ctx) {
    // Each frame is a list being parsed; a construct met in it becomes a job whose parts are
    // parsed as frames of their own, one after the other, on top of it. When a part's frame is
    // done its box goes to the job; when the job has all its boxes it becomes an item of the frame
    // below.
    struct Frame {
        Span span;
        Ctx ctx;
        // The position in source_ of the next character of this frame.
        std::size_t i = 0;
        std::vector<Item> items;
        bool part = false;  // a part of the job on top of the job stack
    };
    std::vector<Frame> frames;
    std::vector<Job> jobs;
    // The outer frame is not a part. When it ends, its items are returned without assembly.
    frames.push_back({span, ctx, span.begin, {}, false});

    // Starts the next part of the top job, or finishes the job into the top frame.
    const auto advance_job = [&] {
        Job& job = jobs.back();
        // The number of finished boxes indexes the next part, so parts are parsed strictly in the
        // order they were pushed.
        if (job.boxes.size() < job.parts.size()) {
            const auto& [part_span, part_ctx] = job.parts[job.boxes.size()];
            frames.push_back({part_span, part_ctx, part_span.begin, {}, true});
            return;
        }
        // The job is finished before it is popped because finish takes it by move from the stack.
        Item item = finish(std::move(job));
        jobs.pop_back();
        push_item(frames.back().items, std::move(item));
    };

    for (;;) {
        // `f` refers into `frames`. Every update to f.i happens before advance_job, which may push
        // a frame and invalidate this reference.
        Frame& f = frames.back();
        const std::size_t end = f.span.end;
        if (f.i >= end) {
            if (!f.part) return std::move(f.items);
            // A part's list is assembled at its own level and size, then handed to the job waiting
            // below.
            Box box = assemble(std::move(f.items), f.ctx.level, f.ctx.size);
            frames.pop_back();
            jobs.back().boxes.push_back(std::move(box));
            advance_job();
            continue;
        }
        const char32_t c = source_[f.i];
        std::optional<Job> job;
        // Spaces are skipped and never become items.
        if (is_space(c)) {
            ++f.i;
        } else if (c == U'\\') {
            std::size_t next = f.i + 1;
            Step step = parse_command(f.i, end, f.ctx, f.items, next);
            // The result is clamped to the span's end and moved at least one character, so the
            // loop always advances even if `next` was not moved.
            f.i = std::max(std::min(next, end), f.i + 1);
            if (step.item) push_item(f.items, std::move(*step.item));
            job = std::move(step.job);
        } else if (c == U'{') {
            // A brace group is a one-part job in the same context. Its contents become a single
            // Ord item.
            const Arg a = read_arg(f.i, end);
            Job group;
            group.kind = JobKind::Group;
            group.ctx = f.ctx;
            group.parts.push_back({a.span, f.ctx});
            job = std::move(group);
            f.i = a.next;
        } else if (c == U'^' || c == U'_') {
            // Takes the item just before the script as its nucleus.
            job = script_job(f.items, f.i, end, f.ctx);
        } else {
            // '*' and '-' are drawn as other code points, but char_class uses the typed character,
            // so both still count as Bin.
            const char32_t drawn = c == U'*' ? 0x2217 : c == U'-' ? 0x2212 : c;
            push_item(f.items, {styled_glyph_box(drawn, f.ctx.style, f.ctx.size), false, 2, char_class(c)});
            ++f.i;
        }
        if (job) {
            jobs.push_back(std::move(*job));
            advance_job();
        }
    }
}

Engine::Job Engine::script_job(std::vector<Item>& items, std::size_t& i, std::size_t end, const Ctx& ctx) const {
    Job job;
    job.kind = JobKind::Script;
    job.ctx = ctx;
    // A script with nothing before it gets a default, empty nucleus.
    if (!items.empty()) {
        job.nucleus = std::move(items.back());
        items.pop_back();
    }
    const Ctx sc = child(ctx);
    bool sup = false, sub = false;
    for (;;) {
        const bool is_sup = source_[i] == U'^';
        // Each script reads the argument right after its '^' or '_'.
        const Arg a = read_arg(i + 1, end);
        job.parts.push_back({a.span, sc});
        job.superscript.push_back(is_sup);
        (is_sup ? sup : sub) = true;
        i = a.next;
        while (i < end && is_space(source_[i])) ++i;
        // The other script may follow; a second script of the same kind starts a new nucleus.
        if (i < end && (is_sup ? (source_[i] == U'_' && !sub) : (source_[i] == U'^' && !sup))) continue;
        return job;
    }
}

Engine::Step Engine::parse_command(std::size_t pos, std::size_t end, Ctx& ctx, std::vector<Item>& items,
                                   std::size_t& next) {
    const CommandName read = read_command(pos);
    // `next` is clamped so a command name running past the span cannot move beyond it.
    next = std::min(read.next, end);
    const float size = ctx.size;
    // limits is 0 for scripts beside the nucleus, 1 for scripts above and below, and 2 for above
    // and below only in display style (see finish).
    const auto item = [](Box&& box, AtomClass cls, std::uint8_t limits = 2, bool spacing = false) {
        return Step{Item{std::move(box), spacing, limits, cls}, std::nullopt};
    };
    // A job over the spans of `args`, each parsed in `part_ctx`.
    const auto job_of = [&](JobKind kind, std::initializer_list<Span> args, const Ctx& part_ctx) {
        Job job;
        job.kind = kind;
        job.ctx = ctx;
        for (const Span& a : args) job.parts.push_back({a, part_ctx});
        return job;
    };
    // The next argument, `next` moved past it.
    const auto arg = [&] {
        const Arg a = read_arg(next, end);
        next = a.next;
        return a.span;
    };

    const Command* cmd = find_command(read.name);
    if (!cmd) {
        // Unknown names are recorded with duplicates and set upright as their own letters in class
        // Ord.
        unknown_.push_back(read.name);
        return item(upright_run(utf8_to_u32(read.name), size), AtomClass::Ord);
    }
    switch (cmd->kind) {
        case CommandKind::Symbol:
            if (cmd->cls == AtomClass::Op) {
                // The integrals keep their scripts beside them even in display style.
                const std::uint8_t limits = cmd->code >= 0x222B && cmd->code <= 0x2230 ? 0 : 2;
                return item(op_glyph(cmd->code, ctx.display, size), AtomClass::Op, limits);
            }
            return item(styled_glyph_box(cmd->code, ctx.style, size), cmd->cls);
        case CommandKind::Operator:
            return item(upright_run(utf8_to_u32(cmd->name), size), AtomClass::Op);
        case CommandKind::Space: {
            Box box;
            // With em 1 at size 10 the box is 10 points wide. It has no draws and carries the
            // spacing flag.
            box.width = cmd->em * size;
            return item(std::move(box), AtomClass::Ord, 2, true);
        }
        case CommandKind::FontStyle: {
            Ctx sc = ctx;
            sc.style = cmd->arg;
            // The style lives in the part's own context copy, so it ends with the argument.
            return {std::nullopt, job_of(JobKind::Style, {arg()}, sc)};
        }
        case CommandKind::MathStyle:
            // `ctx` is the current frame's context, so the change lasts to the end of this list;
            // parts parsed later get copies.
            ctx.display = cmd->arg != 0;
            return {};
        case CommandKind::Limits:
            // Changes only the item just before; with nothing before, the command has no effect.
            if (!items.empty()) items.back().limits = cmd->arg;
            return {};
        case CommandKind::Accent: {
            Job job = job_of(JobKind::Accent, {arg()}, ctx);
            job.accent = static_cast<AccentShape>(cmd->arg);
            job.wide = cmd->wide;
            return {std::nullopt, std::move(job)};
        }
        case CommandKind::Colour: {
            // The colour comes first in the source, so it is read before the body's arg() call.
            const Span colour = arg();
            Job job = job_of(cmd->arg ? JobKind::ColorBox : JobKind::TextColor, {arg()}, ctx);
            // If the colour text does not parse, job.color stays empty and finish leaves the body
            // uncoloured.
            job.color = parse_color(text_of(colour));
            return {std::nullopt, std::move(job)};
        }
        case CommandKind::Environment:
            return {std::nullopt, environment_job(next, end, ctx, next)};
        case CommandKind::Construction: break;
    }
    switch (static_cast<Construction>(cmd->arg)) {
        case Construction::Fraction:
        case Construction::Binom: {
            const Span num = arg();
            const Span den = arg();
            Ctx cc = child(ctx);
            // Numerator and denominator share the child context with display off; at size 10 and
            // level 0 that is 7 points with the fallback ratios.
            cc.display = false;
            const bool binom = static_cast<Construction>(cmd->arg) == Construction::Binom;
            return {std::nullopt, job_of(binom ? JobKind::Binom : JobKind::Fraction, {num, den}, cc)};
        }
        case Construction::Radical: {
            std::size_t i = next;
            while (i < end && is_space(source_[i])) ++i;
            Job job = job_of(JobKind::Radical, {}, ctx);
            if (i < end && source_[i] == U'[') {
                // The index runs to its closing bracket, set as a script of at least the first
                // level.
                const std::size_t j = read_until_bracket(i + 1, end);
                Ctx ic = ctx;
                // Raising the level to at least 1 before child() gives the level-1 ratio. At size
                // 10 and level 0 with the fallbacks, the index is 10 × 0.5/0.7 ≈ 7.14 points.
                ic.level = std::max(ctx.level, 1);
                // The index is pushed before the radicand, so finish finds it in boxes[0] and the
                // radicand in boxes.back().
                job.parts.push_back({{i + 1, j}, child(ic)});
                job.has_index = true;
                next = std::min(j + 1, end);
            }
            job.parts.push_back({arg(), ctx});
            return {std::nullopt, std::move(job)};
        }
        case Construction::Left: {
            const auto [left, after] = read_delim(next, end);
            // The body runs from after the left delimiter to its matching \right, and `next` moves
            // past that.
            const RightPart rp = read_until_right(after, end);
            next = rp.next;
            Job job = job_of(JobKind::Left, {rp.body}, ctx);
            job.left = left;
            job.right = rp.right;
            return {std::nullopt, std::move(job)};
        }
        case Construction::Right:
            // A \right without its \left: the delimiter is read and dropped.
            next = read_delim(next, end).second;
            return {};
        // The argument's raw text is set as text, not parsed as math.
        case Construction::Text: return item(text_run(text_of(arg()), size), AtomClass::Ord);
        case Construction::OperatorName: return item(upright_run(text_of(arg()), size), AtomClass::Op);
    }
    // Reached only when cmd->arg is not one of the listed constructions; nothing is produced.
    return {};
}

Item Engine::finish(Job&& job) const {
    const float size = job.ctx.size;
    auto& boxes = job.boxes;
    switch (job.kind) {
        case JobKind::Group:
        // A group or styled argument adds no box of its own; it is spaced as Ord.
        case JobKind::Style: return {std::move(boxes[0]), false, 2, AtomClass::Ord};
        case JobKind::Script: {
            std::optional<Box> sup, sub;
            // Each box goes to the slot its recorded flag names.
            for (std::size_t k = 0; k < boxes.size(); ++k) (job.superscript[k] ? sup : sub) = std::move(boxes[k]);
            const Item& n = job.nucleus;
            // Only an Op nucleus can take limits: always when limits is 1, and only in display
            // style when it is 2.
            const bool limits = n.cls == AtomClass::Op && (n.limits == 1 || (n.limits == 2 && job.ctx.display));
            Box box = limits ? attach_limits(std::move(job.nucleus.box), std::move(sup), std::move(sub), size)
                             : attach_scripts(std::move(job.nucleus.box), std::move(sup), std::move(sub), size);
            // The result keeps the nucleus class, so x^2 is still spaced as Ord and \sum_i as Op.
            return {std::move(box), false, 2, n.cls};
        }
        case JobKind::Fraction:
            return {make_fraction(std::move(boxes[0]), std::move(boxes[1]), true, size), false, 2, AtomClass::Ord};
        case JobKind::Binom: {
            Box stack = make_fraction(std::move(boxes[0]), std::move(boxes[1]), false, size);
            // A binomial stacks its parts with the flag false and wraps them in parentheses,
            // spaced as Inner.
            return {make_delim(std::move(stack), U'(', U')', size), false, 2, AtomClass::Inner};
        }
        case JobKind::Radical: {
            std::optional<Box> index;
            if (job.has_index) index = std::move(boxes[0]);
            return {make_radical(std::move(boxes.back()), std::move(index), size), false, 2, AtomClass::Ord};
        }
        case JobKind::Left:
            return {make_delim(std::move(boxes[0]), job.left, job.right, size), false, 2, AtomClass::Inner};
        case JobKind::TextColor:
            if (job.color) set_color(boxes[0], *job.color);
            return {std::move(boxes[0]), false, 2, AtomClass::Ord};
        case JobKind::ColorBox: {
            Box body = std::move(boxes[0]);
            if (!job.color) return {std::move(body), false, 2, AtomClass::Ord};
            // The padding is part of the box, so the fill never overhangs a neighbour.
            const float p = 0.1f * size;
            Box boxed;
            boxed.width = body.width + 2 * p;
            boxed.ascent = body.ascent + p;
            boxed.depth = body.depth + p;
            // The fill is added before the body is placed, so the body paints over it.
            add_draw(boxed, FillDraw{rect_path(0, -boxed.ascent, boxed.width, boxed.depth), job.color});
            // The body is shifted right by the padding, leaving p on each side.
            place(boxed, std::move(body), p, 0);
            return {std::move(boxed), false, 2, AtomClass::Ord};
        }
        case JobKind::Accent:
            return {make_accent(std::move(boxes[0]), job.accent, job.wide, size), false, 2, AtomClass::Ord};
        case JobKind::Matrix: {
            std::vector<std::vector<Box>> cells;
            // Cells arrive flat in row order. row_sizes splits them, and `k` runs across rows,
            // which may differ in length.
            std::size_t k = 0;
            for (std::size_t n : job.row_sizes) {
                auto& row = cells.emplace_back();
                for (std::size_t c = 0; c < n; ++c) row.push_back(std::move(boxes[k++]));
            }
            Box grid = make_matrix(std::move(cells), job.left_aligned, size);
            // Delimiters are added only when at least one side is set.
            if (job.left != kNoDelimiter || job.right != kNoDelimiter)
                grid = make_delim(std::move(grid), job.left, job.right, size);
            return {std::move(grid), false, 2, AtomClass::Inner};
        }
    }
    return {};
}

}  // namespace corvaxel::math
