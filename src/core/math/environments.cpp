// Environments (\begin{name} ... \end{name}): the body split into rows and cells, each cell a part
// of one matrix job; the name selects the delimiters and the alignment.
#include <algorithm>

#include "math/engine_p.hpp"

namespace corvaxel::math {

Engine::Job Engine::environment_job(std::size_t start, std::size_t end, const Ctx& ctx, std::size_t& next) const {
    const Arg name_arg = read_arg(start, end);
    const Arg body = read_until_end(name_arg.next, end);
    next = body.next;
    // Rows at \\ and cells at &, outside braces and nested environments (each skipped whole, so
    // every level scans only its own text).
    std::vector<std::vector<Span>> rows(1);
    std::size_t cell = body.span.begin;
    for (std::size_t i = body.span.begin; i < body.span.end;) {
        const char32_t c = source_[i];
        if (c == U'\\' && i + 1 < body.span.end && source_[i + 1] == U'\\') {
            rows.back().push_back({cell, i});
            rows.emplace_back();
            cell = i + 2;
            i += 2;
        } else if (c == U'&') {
            rows.back().push_back({cell, i});
            cell = ++i;
        } else {
            i = skip_nested(i, body.span.end);
        }
    }
    rows.back().push_back({cell, body.span.end});
    if (rows.size() > 1 && rows.back().size() == 1) {
        const auto last = text_of(rows.back()[0]);
        if (std::all_of(last.begin(), last.end(), is_space)) rows.pop_back();
    }
    Job job;
    job.kind = JobKind::Matrix;
    job.ctx = ctx;
    for (const auto& row : rows) {
        job.row_sizes.push_back(row.size());
        for (const Span& s : row) job.parts.push_back({s, ctx});
    }
    const Environment env = environment(text_of(name_arg.span));
    job.left = env.left;
    job.right = env.right;
    job.left_aligned = env.left_aligned;
    return job;
}

}  // namespace corvaxel::math
