#pragma once

// Ratcliff/Obershelp matching of two sequences, as the scoring engines compare a reference with
// what was heard: longest common blocks found recursively, and the edit steps between them.
// The reference is always the first sequence.

#include <QList>
#include <QString>
#include <QStringList>

namespace gestalt_match {

struct Block {
    qsizetype a = 0, b = 0, size = 0;
};

enum class Tag { Equal, Replace, Delete, Insert };

struct Opcode {
    Tag tag;
    qsizetype a1, a2, b1, b2; // half-open ranges [a1, a2) of a and [b1, b2) of b
};

// The matching blocks in order, touching blocks merged, ending with the empty block at
// (len a, len b).
QList<Block> matching_blocks(const QStringList &a, const QStringList &b);
QList<Opcode> opcodes(const QStringList &a, const QStringList &b);
// 2 × matched / (len a + len b); 1 when both are empty.
double ratio(const QStringList &a, const QStringList &b);

} // namespace gestalt_match
