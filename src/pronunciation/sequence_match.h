#pragma once

// Ratcliff/Obershelp gestalt pattern matching over two sequences of comparable items
// (phonemes, words or characters): the longest common run, then recursively the parts to
// its left and right. Answers equal Python's difflib.SequenceMatcher with no junk function
// (including its rule for popular items in long sequences), which the tests check.

#include <QString>
#include <QStringList>

#include <vector>

namespace sequence_match {

struct Block {
    int a = 0, b = 0, size = 0;
    bool operator==(const Block &) const = default;
};

enum class OpTag { Equal, Replace, Delete, Insert };

struct Opcode {
    OpTag tag;
    int a_begin, a_end, b_begin, b_end;
    bool operator==(const Opcode &) const = default;
};

// Items as small integers: equal items, equal ids.
using Ids = std::vector<int>;

// Interns both sequences in one table so they can be compared by id.
void to_ids(const QStringList &a, const QStringList &b, Ids &a_ids, Ids &b_ids);
void to_ids(const QString &a, const QString &b, Ids &a_ids, Ids &b_ids); // by UTF-16 unit

// Matching blocks in order, merged where they touch; no terminating empty block.
std::vector<Block> matching_blocks(const Ids &a, const Ids &b);
std::vector<Opcode> opcodes(const Ids &a, const Ids &b);
// 2 × matched / (|a| + |b|); 1 when both are empty.
double ratio(const Ids &a, const Ids &b);

double ratio(const QStringList &a, const QStringList &b);
double ratio(const QString &a, const QString &b);
std::vector<Opcode> opcodes(const QStringList &a, const QStringList &b);

} // namespace sequence_match
