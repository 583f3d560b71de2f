#include "pronunciation/gestalt_match.h"

#include <QHash>

#include <algorithm>

namespace gestalt_match {
namespace {

struct Matcher {
    const QStringList &a;
    const QStringList &b;
    QHash<QString, QList<qsizetype>> b2j; // positions in b of every item that may start a block

    Matcher(const QStringList &a_, const QStringList &b_) : a(a_), b(b_)
    {
        for (qsizetype j = 0; j < b.size(); ++j)
            b2j[b[j]].append(j);
        // In long sequences very frequent items only slow the search and add noise.
        if (b.size() >= 200) {
            const qsizetype popular = b.size() / 100 + 1;
            for (auto it = b2j.begin(); it != b2j.end();)
                it = it.value().size() > popular ? b2j.erase(it) : std::next(it);
        }
    }

    Block longest(qsizetype alo, qsizetype ahi, qsizetype blo, qsizetype bhi) const
    {
        Block best{alo, blo, 0};
        QHash<qsizetype, qsizetype> run; // run length ending at j, for the previous i
        for (qsizetype i = alo; i < ahi; ++i) {
            QHash<qsizetype, qsizetype> next;
            const auto found = b2j.constFind(a[i]);
            if (found != b2j.constEnd()) {
                for (const qsizetype j : found.value()) {
                    if (j < blo)
                        continue;
                    if (j >= bhi)
                        break;
                    const qsizetype k = run.value(j - 1, 0) + 1;
                    next[j] = k;
                    if (k > best.size)
                        best = {i - k + 1, j - k + 1, k};
                }
            }
            run = std::move(next);
        }
        // Popular items never start a block but may extend one at either end.
        while (best.a > alo && best.b > blo && a[best.a - 1] == b[best.b - 1]) {
            --best.a;
            --best.b;
            ++best.size;
        }
        while (best.a + best.size < ahi && best.b + best.size < bhi
               && a[best.a + best.size] == b[best.b + best.size])
            ++best.size;
        return best;
    }

    void collect(qsizetype alo, qsizetype ahi, qsizetype blo, qsizetype bhi, QList<Block> &out) const
    {
        const Block m = longest(alo, ahi, blo, bhi);
        if (m.size == 0)
            return;
        if (alo < m.a && blo < m.b)
            collect(alo, m.a, blo, m.b, out);
        out.append(m);
        if (m.a + m.size < ahi && m.b + m.size < bhi)
            collect(m.a + m.size, ahi, m.b + m.size, bhi, out);
    }
};

} // namespace

QList<Block> matching_blocks(const QStringList &a, const QStringList &b)
{
    const Matcher matcher(a, b);
    QList<Block> found;
    matcher.collect(0, a.size(), 0, b.size(), found);
    std::sort(found.begin(), found.end(),
              [](const Block &x, const Block &y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    QList<Block> merged;
    for (const Block &blk : found) {
        if (!merged.isEmpty()) {
            Block &last = merged.last();
            if (last.a + last.size == blk.a && last.b + last.size == blk.b) {
                last.size += blk.size;
                continue;
            }
        }
        merged.append(blk);
    }
    merged.append({a.size(), b.size(), 0});
    return merged;
}

QList<Opcode> opcodes(const QStringList &a, const QStringList &b)
{
    QList<Opcode> out;
    qsizetype i = 0, j = 0;
    for (const Block &blk : matching_blocks(a, b)) {
        if (i < blk.a && j < blk.b)
            out.append({Tag::Replace, i, blk.a, j, blk.b});
        else if (i < blk.a)
            out.append({Tag::Delete, i, blk.a, j, blk.b});
        else if (j < blk.b)
            out.append({Tag::Insert, i, blk.a, j, blk.b});
        i = blk.a + blk.size;
        j = blk.b + blk.size;
        if (blk.size > 0)
            out.append({Tag::Equal, blk.a, i, blk.b, j});
    }
    return out;
}

double ratio(const QStringList &a, const QStringList &b)
{
    if (a.isEmpty() && b.isEmpty())
        return 1.0;
    qsizetype matched = 0;
    for (const Block &blk : matching_blocks(a, b))
        matched += blk.size;
    return 2.0 * double(matched) / double(a.size() + b.size());
}

} // namespace gestalt_match
