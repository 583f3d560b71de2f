// Reading the iFlytek evaluation answer: the JSON envelope and the XML report inside it.

#include "pronunciation/sequence_match.h"
#include "pronunciation/xfyun_eval.h"
#include "services/online_common.h"
#include "utils/app_error.h"

#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace xfyun_eval {
namespace {

using Json = nlohmann::ordered_json;

// One XML element in a flat list kept in document order. parent is an index into that same list,
// -1 for the root, so a parent stands before its children and the list must not be reordered.
struct Node {
    QString name;
    QHash<QString, QString> attrs;
    int parent = -1;
    QString attr(const char *key) const { return attrs.value(QLatin1String(key)).trimmed(); }
    // The attribute as a real number; 0 when absent, empty or not a number.
    double num(const char *key) const
    {
        bool ok = false;
        const double v = attr(key).toDouble(&ok);
        return ok ? v : 0.0;
    }
};

// The whole report, or nothing when it does not parse. A document type declaration is refused
// outright: the report never needs one, and entities from it could pull in other text.
std::optional<QList<Node>> parse_report(const QByteArray &xml)
{
    QXmlStreamReader reader(QString::fromUtf8(xml));
    QList<Node> nodes;
    // Stack of the indices of elements not yet closed; its top is the parent of the next element
    // that starts.
    QList<int> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        // Predefined entities such as &amp; arrive as ordinary characters and are not affected by
        // this refusal.
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return std::nullopt;
        case QXmlStreamReader::StartElement: {
            Node n;
            n.name = reader.name().toString();
            n.parent = open.isEmpty() ? -1 : open.last();
            for (const QXmlStreamAttribute &a : reader.attributes())
                n.attrs.insert(a.name().toString(), a.value().toString());
            // The index is taken before the node is appended, so it equals the position the node
            // is about to get.
            open.append(int(nodes.size()));
            nodes.append(std::move(n));
            break;
        }
        case QXmlStreamReader::EndElement:
            open.removeLast();
            break;
        default:
            break;
        }
    }
    // A report cut off midway sets the reader's error, and the nodes read so far are discarded
    // rather than scored in part.
    if (reader.hasError() || nodes.isEmpty())
        return std::nullopt;
    return nodes;
}

// Starts at 1 because index 0 is the root, which is left out even if its name matches. The indices
// come back in document order.
QList<int> below_root(const QList<Node> &nodes, const char *name)
{
    QList<int> out;
    for (int i = 1; i < nodes.size(); ++i)
        if (nodes[i].name == QLatin1String(name))
            out.append(i);
    return out;
}

// Elements without the attribute are left out of the average: 4, absent and 5 give 4.5, not 3. The
// result is empty when no element has it, which callers can tell from a real mean of 0.
std::optional<double> mean_of(const QList<Node> &nodes, const char *element, const char *key)
{
    double sum = 0;
    int count = 0;
    for (const int i : below_root(nodes, element)) {
        if (nodes[i].attr(key).isEmpty())
            continue;
        sum += nodes[i].num(key);
        ++count;
    }
    return count ? std::optional<double>(sum / count) : std::nullopt;
}

// Accepts a number or a text holding one; anything else, including an absent key, gives 0, which
// the callers treat as "not given".
double start_value(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return 0;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        return ok ? v : 0;
    }
    return 0;
}

// Halves round away from zero: 4.25 becomes 42.5, then 43, then 4.3.
double round1(double v) { return std::round(v * 10.0) / 10.0; }

// extract_result fills these by position, so the order of the fields must match its initialiser. A
// 0 means no value yet and may be replaced by a later source.
struct Scores {
    double overall = 0, fluency = 0, accuracy = 0, integrity = 0, rhythm = 0, standard = 0, word_avg = 0,
           syll_avg = 0;
};

// A later node overwrites an earlier one, but a zero never erases a score. With a sentence at 4.2,
// a word at 3.0 and read_sentence at 4.5, in that order, overall ends as 4.5.
void take_scores(const QList<Node> &nodes, const QList<int> &score_nodes, Scores &s)
{
    const auto update = [](double &slot, double value) {
        if (value != 0)
            slot = value;
    };
    for (const int i : score_nodes) {
        const Node &n = nodes[i];
        // A node with neither a total nor an accuracy score is skipped entirely, even if it
        // carries other scores.
        if (n.attr("total_score").isEmpty() && n.attr("accuracy_score").isEmpty())
            continue;
        update(s.overall, n.num("total_score"));
        update(s.accuracy, n.num("accuracy_score"));
        update(s.fluency, n.num("fluency_score"));
        update(s.integrity, n.num("integrity_score"));
        update(s.standard, n.num("standard_score"));
        if (!n.attr("syll_score").isEmpty())
            update(s.rhythm, n.num("syll_score"));
    }
}

// Sorts by the index attribute; an absent or unreadable index counts as 0. The sort is stable, so
// sentences with equal indices keep their document order.
QList<int> sorted_sentences(const QList<Node> &nodes)
{
    QList<int> sentences = below_root(nodes, "sentence");
    std::stable_sort(sentences.begin(), sentences.end(), [&](int x, int y) {
        return nodes[x].attr("index").toInt() < nodes[y].attr("index").toInt();
    });
    return sentences;
}

// The word keeps the reference's spelling, while score and mark come from the report. A report
// word without a mark counts as "0", that is, not missing.
WordAssessment word_from(const QString &reference_word, const Node &report_word)
{
    WordAssessment w;
    w.word = reference_word;
    w.score = report_word.num("total_score");
    const QString mark = report_word.attr("dp_message");
    w.dp_message = mark.isEmpty() ? QStringLiteral("0") : mark;
    w.missing = w.dp_message == QLatin1String("16");
    return w;
}

// Reference words aligned with the report's words by content; a reference word the alignment
// does not pair takes the first report word saying the same, nearest first.
QList<WordAssessment> word_details(const QList<Node> &nodes, const QList<int> &sentences,
                                   const QString &reference)
{
    // Apostrophes belong to a word but hyphens do not: "don't" stays whole, "well-known" becomes
    // two words.
    static const QRegularExpression separators(QStringLiteral("[^A-Za-z0-9']+"));
    const QStringList ref = reference.split(separators, Qt::SkipEmptyParts);
    QList<int> report;
    for (const int s : sentences)
        for (int i = s + 1; i < nodes.size(); ++i)
            if (nodes[i].parent == s && nodes[i].name == QLatin1String("word"))
                report.append(i);
    // heard runs parallel to report: entry j of one describes entry j of the other, so an
    // alignment position can be turned into a node. Both sides are lower-cased so that case does
    // not prevent a match.
    QStringList ref_lower, heard;
    for (const QString &w : ref)
        ref_lower.append(w.toLower());
    for (const int i : report)
        heard.append(nodes[i].attrs.value(QStringLiteral("content")).trimmed().toLower());

    QList<WordAssessment> out;
    for (const sequence_match::Opcode &op : sequence_match::opcodes(ref_lower, heard)) {
        // Words found only in the report are dropped, so the result has one entry for each
        // reference word, in reference order.
        if (op.tag == sequence_match::OpTag::Insert)
            continue;
        for (qsizetype k = op.a_begin; k < op.a_end; ++k) {
            if (op.tag == sequence_match::OpTag::Equal) {
                // Inside an equal block both sides advance together: with a_begin 2 and b_begin 3,
                // reference word 3 pairs with report word 4.
                out.append(word_from(ref[k], nodes[report[op.b_begin + (k - op.a_begin)]]));
                continue;
            }
            // Candidates from the block's own span come first, then the others from the start of
            // the report. A report word is not used up: for "a b a" against "b a", an unpaired
            // first "a" takes the score of the same "a" as the last one.
            QList<qsizetype> order;
            for (qsizetype j = op.b_begin; j < op.b_end; ++j)
                order.append(j);
            for (qsizetype j = 0; j < heard.size(); ++j)
                if (j < op.b_begin || j >= op.b_end)
                    order.append(j);
            const auto hit = std::find_if(order.begin(), order.end(),
                                          [&](qsizetype j) { return heard[j] == ref_lower[k]; });
            if (hit != order.end()) {
                out.append(word_from(ref[k], nodes[report[*hit]]));
            } else {
                WordAssessment w;
                w.word = ref[k];
                w.dp_message = QStringLiteral("16");
                w.missing = true;
                out.append(w);
            }
        }
    }
    return out;
}

// Sentence contents are joined in sorted order. Only if none has any is the first non-empty
// content among the score nodes taken; an empty result leaves the choice to extract_result.
QString recognised_text(const QList<Node> &nodes, const QList<int> &sentences, const QList<int> &score_nodes)
{
    QStringList parts;
    for (const int s : sentences) {
        const QString content = nodes[s].attrs.value(QStringLiteral("content")).trimmed();
        if (!content.isEmpty())
            parts.append(content);
    }
    if (!parts.isEmpty())
        return parts.join(QLatin1Char(' '));
    for (const int i : score_nodes) {
        const QString content = nodes[i].attrs.value(QStringLiteral("content")).trimmed();
        if (!content.isEmpty())
            return content;
    }
    return {};
}

void read_report(const QList<Node> &nodes, const QString &reference, Scores &s, QString &text,
                 std::optional<QList<WordAssessment>> &words)
{
    // The order of the kinds matters: take_scores lets later nodes win, so the read_* elements
    // override sentences and words.
    QList<int> score_nodes;
    for (const char *kind :
         {"sentence", "word", "read_chapter", "read_sentence", "read_word", "read_syllable"})
        score_nodes += below_root(nodes, kind);
    take_scores(nodes, score_nodes, s);
    // The syllable mean stands in for rhythm only when no score node supplied it, and for syll_avg
    // only when the JSON had none. The word mean below replaces word_avg whenever it exists.
    const auto syll = mean_of(nodes, "syll", "syll_score");
    if (s.rhythm == 0 && syll)
        s.rhythm = *syll;
    if (const auto w = mean_of(nodes, "word", "total_score"))
        s.word_avg = *w;
    if (s.syll_avg == 0 && syll)
        s.syll_avg = *syll;
    const QList<int> sentences = sorted_sentences(nodes);
    text = recognised_text(nodes, sentences, score_nodes);
    // Without sentences the caller's empty list stays as it is.
    if (!sentences.isEmpty())
        words = word_details(nodes, sentences, reference);
}

// Prefers desc over message and falls back to the whole answer as text. The replace handler keeps
// invalid UTF-8 in the answer from making dump throw while an error is being reported.
QString service_failure(const Json &answer)
{
    for (const char *key : {"desc", "message"}) {
        const QString text = json_text(answer, key);
        if (!text.isEmpty())
            return text;
    }
    return QString::fromStdString(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

// Scores come from three sources in turn: the fields of data, then the XML report, whose non-zero
// scores override them, then the top level of the answer for what is still 0.
AssessmentResult extract_result(const QByteArray &answer_json, const QString &cleaned_reference)
{
    // An answer that is not JSON is wrapped as an object with only "raw"; it has no data, so the
    // check below reports its text as the failure.
    Json answer = parse_json(answer_json).value_or(Json{{"raw", answer_json.toStdString()}});
    if (!answer.is_object())
        throw AppError(QStringLiteral("评测返回格式异常"));
    const auto data_it = answer.find("data");
    if (data_it == answer.end() || !data_it->is_object() || data_it->empty())
        throw AppError(QStringLiteral("讯飞评测失败：%1").arg(service_failure(answer)));
    const Json &data = *data_it;

    Scores s{start_value(data, "overall"),   start_value(data, "fluency"), start_value(data, "accuracy"),
             start_value(data, "integrity"), start_value(data, "rhythm"),  start_value(data, "standard"),
             start_value(data, "word_avg"),  start_value(data, "syll_avg")};
    QString text;
    std::optional<QList<WordAssessment>> words = QList<WordAssessment>();
    const QString encoded = json_text(data, "data");
    if (!encoded.isEmpty()) {
        QString decoded = QString::fromUtf8(QByteArray::fromBase64(encoded.toLatin1()));
        // Bytes that were not valid UTF-8 became replacement characters when decoded; they are
        // removed so that they do not end up in words or text.
        decoded.remove(QChar::ReplacementCharacter);
        const QByteArray xml = decoded.toUtf8();
        // An unreadable report is not an error: the scores already taken from the JSON stand and
        // the word list stays empty.
        if (const auto nodes = parse_report(xml))
            read_report(*nodes, cleaned_reference, s, text, words);
    }
    if (text.isEmpty())
        text = !json_text(data, "rec").isEmpty() ? json_text(data, "rec") : json_text(data, "refText");
    for (auto [slot, key] : {std::pair{&s.overall, "overall"}, std::pair{&s.fluency, "fluency"},
                             std::pair{&s.accuracy, "accuracy"}, std::pair{&s.integrity, "integrity"}})
        if (*slot == 0)
            *slot = start_value(answer, key);

    AssessmentResult r;
    r.source = QStringLiteral("xfyun");
    r.text = text;
    // Rounding happens only here, after all sources and averages are settled, so no mean is built
    // from rounded values.
    r.pronunciation = round1(s.overall);
    r.accuracy = round1(s.accuracy);
    r.fluency = round1(s.fluency);
    r.completeness = round1(s.integrity);
    r.rhythm = round1(s.rhythm);
    r.standard = round1(s.standard);
    r.word_avg = round1(s.word_avg);
    r.syll_avg = round1(s.syll_avg);
    r.word_details = words;
    // Keeps the complete data object with the record, passed through text because the two JSON
    // libraries share no types.
    r.detail = QJsonDocument::fromJson(QByteArray::fromStdString(data.dump())).object();
    return r;
}

} // namespace xfyun_eval
