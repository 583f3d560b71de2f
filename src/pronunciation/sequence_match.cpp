/*
 * Compares two sequences by first turning their items into small integers, so that the matching
 * works on Ids alone. matching_blocks searches for the longest common run, then does the same in
 * the windows left and right of it, and sorts and merges what it found. opcodes fills the gaps
 * between those blocks with edits, and ratio sums their sizes. The overloads taking strings or
 * string lists intern their input through to_ids and then call the Ids versions.
 */
#include "pronunciation/sequence_match.h"

#include <QHash>

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace sequence_match {
namespace {

// Where each item occurs in b, leaving out the popular ones of a long b.
std::unordered_map<int, std::vector<int>> index_of_b(const Ids &b)
{
    std::unordered_map<int, std::vector<int>> where;
    // Positions are appended in ascending order, and longest() relies on that when it stops at the
    // first position past its window.
    for (int j = 0; j < int(b.size()); ++j)
        where[b[j]].push_back(j);
    const int n = int(b.size());
    if (n >= 200) {
        // With 250 items the limit is 250 / 100 + 1 = 3, so an item occurring four times is
        // dropped and one occurring three times stays.
        const size_t limit = size_t(n / 100 + 1);
        for (auto it = where.begin(); it != where.end();)
            it = it->second.size() > limit ? where.erase(it) : std::next(it);
    }
    return where;
}

// Holds references to both sequences, so they must outlive it; the index of b is built once and
// serves all windows.
struct Matcher {
    const Ids &a;
    const Ids &b;
    std::unordered_map<int, std::vector<int>> b_index;

    Block longest(int alo, int ahi, int blo, int bhi) const
    {
        Block best{alo, blo, 0};
        // run_ending_at maps a position j in b to the length of the common run ending at the
        // previous item of a and at b[j]. The current row goes into a separate map, because
        // ascending j would otherwise read lengths written in the same row.
        std::unordered_map<int, int> run_ending_at, next;
        for (int i = alo; i < ahi; ++i) {
            next.clear();
            auto found = b_index.find(a[i]);
            if (found != b_index.end()) {
                for (int j : found->second) {
                    if (j < blo)
                        continue;
                    if (j >= bhi)
                        break;
                    auto prev = run_ending_at.find(j - 1);
                    const int k = (prev == run_ending_at.end() ? 0 : prev->second) + 1;
                    next[j] = k;
                    // The strict comparison keeps the first of equally long runs. For a = 1 2 and
                    // b = 2 1 2, the run grows to k = 2 at i = 1, j = 2, which gives the block {0,
                    // 1, 2}.
                    if (k > best.size)
                        best = {i - k + 1, j - k + 1, k};
                }
            }
            // This also happens when a[i] is not in the index: the empty map then ends all current
            // runs.
            std::swap(run_ending_at, next);
        }
        // Popular items never start a run but may extend one at either end.
        while (best.a > alo && best.b > blo && a[best.a - 1] == b[best.b - 1])
            best = {best.a - 1, best.b - 1, best.size + 1};
        while (best.a + best.size < ahi && best.b + best.size < bhi
               && a[best.a + best.size] == b[best.b + best.size])
            ++best.size;
        return best;
    }
};

} // namespace

void to_ids(const QStringList &a, const QStringList &b, Ids &a_ids, Ids &b_ids)
{
    QHash<QString, int> table;
    const auto intern = [&table](const QStringList &in, Ids &out) {
        out.clear();
        for (const QString &s : in) {
            auto it = table.constFind(s);
            // The id is the table's size before insertion, so new items get 0, 1, 2 and so on, and
            // b continues the numbering begun by a.
            if (it == table.constEnd())
                it = table.insert(s, int(table.size()));
            out.push_back(it.value());
        }
    };
    intern(a, a_ids);
    intern(b, b_ids);
}

void to_ids(const QString &a, const QString &b, Ids &a_ids, Ids &b_ids)
{
    a_ids.resize(size_t(a.size()));
    b_ids.resize(size_t(b.size()));
    std::transform(a.begin(), a.end(), a_ids.begin(), [](QChar c) { return int(c.unicode()); });
    std::transform(b.begin(), b.end(), b_ids.begin(), [](QChar c) { return int(c.unicode()); });
}

std::vector<Block> matching_blocks(const Ids &a, const Ids &b)
{
    const Matcher matcher{a, b, index_of_b(b)};
    std::vector<Block> found;
    // Windows still to search, used as a stack in place of recursion. The order they are taken in
    // does not matter, since the blocks are sorted afterwards.
    std::vector<std::tuple<int, int, int, int>> todo{{0, int(a.size()), 0, int(b.size())}};
    while (!todo.empty()) {
        auto [alo, ahi, blo, bhi] = todo.back();
        todo.pop_back();
        const Block m = matcher.longest(alo, ahi, blo, bhi);
        if (m.size == 0)
            continue;
        found.push_back(m);
        if (alo < m.a && blo < m.b)
            todo.emplace_back(alo, m.a, blo, m.b);
        if (m.a + m.size < ahi && m.b + m.size < bhi)
            todo.emplace_back(m.a + m.size, ahi, m.b + m.size, bhi);
    }
    std::sort(found.begin(), found.end(), [](const Block &x, const Block &y) {
        return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size);
    });
    std::vector<Block> merged;
    // Blocks that touch in both sequences become one: {0, 0, 2} followed by {2, 2, 1} gives {0, 0,
    // 3}.
    for (const Block &m : found) {
        if (!merged.empty() && merged.back().a + merged.back().size == m.a
            && merged.back().b + merged.back().size == m.b)
            merged.back().size += m.size;
        else
            merged.push_back(m);
    }
    return merged;
}

std::vector<Opcode> opcodes(const Ids &a, const Ids &b)
{
    std::vector<Block> blocks = matching_blocks(a, b);
    // An empty block at both ends makes the loop emit whatever follows the last match. For a = 1 2
    // 3 and b = 1 4 3 5 the result is Equal, Replace, Equal, then an Insert of b[3, 4).
    blocks.push_back({int(a.size()), int(b.size()), 0});
    std::vector<Opcode> out;
    int i = 0, j = 0;
    for (const Block &m : blocks) {
        if (i < m.a && j < m.b)
            out.push_back({OpTag::Replace, i, m.a, j, m.b});
        else if (i < m.a)
            out.push_back({OpTag::Delete, i, m.a, j, m.b});
        else if (j < m.b)
            out.push_back({OpTag::Insert, i, m.a, j, m.b});
        if (m.size > 0)
            out.push_back({OpTag::Equal, m.a, m.a + m.size, m.b, m.b + m.size});
        i = m.a + m.size;
        j = m.b + m.size;
    }
    return out;
}

// For a = 1 2 3 and b = 1 4 3 5 two items match, giving 2 × 2 / 7 ≈ 0.57. Swapping the arguments
// can change the result, because popular items are dropped from b only.
double ratio(const Ids &a, const Ids &b)
{
    const size_t total = a.size() + b.size();
    if (total == 0)
        return 1.0;
    int matched = 0;
    for (const Block &m : matching_blocks(a, b))
        matched += m.size;
    return 2.0 * matched / double(total);
}

double ratio(const QStringList &a, const QStringList &b)
{
    Ids x, y;
    to_ids(a, b, x, y);
    return ratio(x, y);
}

double ratio(const QString &a, const QString &b)
{
    Ids x, y;
    to_ids(a, b, x, y);
    return ratio(x, y);
}

std::vector<Opcode> opcodes(const QStringList &a, const QStringList &b)
{
    Ids x, y;
    to_ids(a, b, x, y);
    return opcodes(x, y);
}

} // namespace sequence_match
