#include "pronunciation/assessment_result.h"

#include <QJsonArray>

QJsonObject AssessmentResult::to_json() const
{
    QJsonObject out{{"source", source},     {"text", text},       {"pronunciation", pronunciation},
                    {"accuracy", accuracy}, {"fluency", fluency}, {"completeness", completeness},
                    {"detail", detail}};
    const auto put = [&out](const char *key, const std::optional<double> &value) {
        if (value)
            out.insert(QLatin1String(key), *value);
    };
    put("rhythm", rhythm);
    put("standard", standard);
    put("word_avg", word_avg);
    put("syll_avg", syll_avg);
    if (word_details) {
        QJsonArray words;
        for (const WordAssessment &w : *word_details) {
            QJsonObject row{
                {"word", w.word}, {"score", w.score}, {"dp_message", w.dp_message}, {"missing", w.missing}};
            if (!w.expected_phonemes.isEmpty())
                row.insert("expected_phonemes", w.expected_phonemes);
            if (!w.heard_phonemes.isEmpty())
                row.insert("heard_phonemes", w.heard_phonemes);
            words.append(row);
        }
        out.insert("word_details", words);
    }
    return out;
}
