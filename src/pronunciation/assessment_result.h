#pragma once
// The one record every pronunciation engine answers with, whatever it measured. The panel,
// the command line and the self-test only ever read this.
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

struct WordAssessment {
    QString word;       // as written in the reference (the local engines lower-case it)
    double score = 0;   // on the engine's own scale, not rounded
    QString dp_message; // "0" read, "16" omitted; the iFlytek service passes its own codes
    bool missing = false;
    // Phonemes for the hover detail (IPA, space-separated); empty when the engine has none.
    QString expected_phonemes;
    QString heard_phonemes;

    bool not_read() const { return missing || dp_message == QLatin1String("16"); }
};

struct AssessmentResult {
    QString source; // local, wav2vec2, xfyun, aliyun, or a built-in engine's id
    QString text;   // the words recognised (empty for phoneme engines, which hear no words)
    double pronunciation = 0;
    double accuracy = 0;
    double fluency = 0;
    double completeness = 0;
    // Only the iFlytek service reports these.
    std::optional<double> rhythm;
    std::optional<double> standard;
    std::optional<double> word_avg;
    std::optional<double> syll_avg;
    // Absent for services that give no per-word detail.
    std::optional<QList<WordAssessment>> word_details;
    QJsonObject detail;

    // 0-100, or 0-5 for the iFlytek service (the panel scales that by 20).
    double scale_max() const { return source == QLatin1String("xfyun") ? 5.0 : 100.0; }
    QJsonObject to_json() const;
};
