#include "recognition/word_error_rate.h"

#include <algorithm>
#include <vector>

namespace word_error_rate {

QStringList normalized_words(const QString &text)
{
    QStringList words;
    QString word;
    const auto flush = [&] {
        while (word.startsWith(QLatin1Char('\'')))
            word.remove(0, 1);
        while (word.endsWith(QLatin1Char('\'')))
            word.chop(1);
        if (!word.isEmpty())
            words.append(word);
        word.clear();
    };
    for (const QChar c : text.toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('\'') || c == QChar(0x2019))
            word.append(c == QChar(0x2019) ? QLatin1Char('\'') : c);
        else
            flush();
    }
    flush();
    return words;
}

double Count::rate() const
{
    if (reference_words == 0)
        return errors > 0 ? 1.0 : 0.0;
    return double(errors) / double(reference_words);
}

Count &Count::operator+=(const Count &other)
{
    errors += other.errors;
    reference_words += other.reference_words;
    return *this;
}

Count count(const QString &reference, const QString &hypothesis)
{
    const QStringList ref = normalized_words(reference);
    const QStringList hyp = normalized_words(hypothesis);
    // One row of the Levenshtein table at a time: row[j] is the distance between the first i
    // reference words and the first j heard words.
    std::vector<int> row(size_t(hyp.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= ref.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= hyp.size(); ++j) {
            const int substitute = diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1);
            diagonal = row[size_t(j)];
            row[size_t(j)] = std::min({substitute, row[size_t(j)] + 1, row[size_t(j - 1)] + 1});
        }
    }
    return {row.back(), int(ref.size())};
}

} // namespace word_error_rate
