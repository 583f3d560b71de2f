#include "ui/pronunciation/pronunciation_report.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace pronunciation_report {
namespace {

QString one_decimal(double v) { return QString::number(v, 'f', 1); }

bool is_word_char(QChar c) { return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'\''); }

QString engine_name(const QString &source, const QString &converter, const QString &recognizer)
{
    if (source == QLatin1String("aliyun"))
        return QStringLiteral("阿里云在线评测");
    if (source == QLatin1String("xfyun"))
        return QStringLiteral("讯飞在线评测");
    if (source == QLatin1String("wav2vec2"))
        return QStringLiteral("本地 wav2vec2 音素");
    if (source == QLatin1String("builtin_phoneme"))
        return QStringLiteral("本地内置音素");
    if (source == QLatin1String("gop"))
        return QStringLiteral("本地逐音素对齐评分");
    if (recognizer.isEmpty())
        return QStringLiteral("本地识别 + ") + converter;
    return QStringLiteral("本地 ") + recognizer + QStringLiteral(" + ") + converter;
}

} // namespace

int bar_value(std::optional<double> score, double scale_max)
{
    if (!score || !std::isfinite(*score))
        return 0;
    const double v = scale_max <= 5.0 ? *score * 20.0 : *score;
    return std::clamp(int(std::trunc(v)), 0, 100);
}

QString word_colour(const WordAssessment &word, double scale_max)
{
    if (word.not_read())
        return QStringLiteral("#9e9e9e");
    const bool five = scale_max <= 5.0;
    if (word.score >= (five ? 4.0 : 80.0))
        return QStringLiteral("#4caf50");
    if (word.score >= (five ? 2.0 : 50.0))
        return QStringLiteral("#ffeb3b");
    return QStringLiteral("#f44336");
}

QString sentence_html(const QString &sentence)
{
    QString html = QStringLiteral("<p style=\"margin:0\">");
    qsizetype i = 0;
    while (i < sentence.size()) {
        const bool word = is_word_char(sentence[i]);
        qsizetype j = i;
        while (j < sentence.size() && is_word_char(sentence[j]) == word)
            ++j;
        const QString piece = sentence.mid(i, j - i);
        if (word)
            html +=
                QStringLiteral("<a href=\"word:%1\" style=\"color:#ffffff; text-decoration:none;\">%2</a>")
                    .arg(piece.toHtmlEscaped(), piece.toHtmlEscaped());
        else
            html += piece.toHtmlEscaped();
        i = j;
    }
    return html + QStringLiteral("</p>");
}

QString coloured_sentence_html(const AssessmentResult &result)
{
    if (!result.word_details || result.word_details->isEmpty())
        return {};
    QStringList spans;
    const QList<WordAssessment> &words = *result.word_details;
    for (qsizetype i = 0; i < words.size(); ++i)
        spans << QStringLiteral("<a href=\"detail:%1\" style=\"text-decoration:none;\">"
                                "<span style=\"color:%2\">%3</span></a>")
                     .arg(i)
                     .arg(word_colour(words[i], result.scale_max()), words[i].word.toHtmlEscaped());
    return spans.join(QLatin1Char(' '));
}

QString word_detail_text(const WordAssessment &word, double scale_max)
{
    QStringList lines{word.word};
    if (word.not_read())
        lines << QStringLiteral("未读出");
    else
        lines << QStringLiteral("得分：%1").arg(bar_value(word.score, scale_max));
    if (!word.expected_phonemes.isEmpty())
        lines << QStringLiteral("标准音素：/%1/").arg(word.expected_phonemes);
    if (!word.heard_phonemes.isEmpty())
        lines << QStringLiteral("你的发音：/%1/").arg(word.heard_phonemes);
    // Phone by phone where the engine gives both sequences in step, so the learner sees which
    // sound went wrong rather than comparing two transcriptions.
    const QStringList expected = word.expected_phonemes.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList heard = word.heard_phonemes.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (expected.size() == heard.size())
        for (qsizetype i = 0; i < expected.size(); ++i)
            if (expected[i] != heard[i])
                lines << QStringLiteral("/%1/ 读成了 /%2/").arg(expected[i], heard[i]);
    return lines.join(QLatin1Char('\n'));
}

QString report_text(const AssessmentResult &r, const QString &converter)
{
    QStringList lines;
    // Phoneme engines hear phonemes, not words: they show those and no recognised text.
    if (r.source == QLatin1String("wav2vec2") || r.source == QLatin1String("builtin_phoneme")) {
        lines << QStringLiteral("识别音素：") + r.detail.value("hypothesis_phonemes").toString()
              << QStringLiteral("参考音素：") + r.detail.value("reference_phonemes").toString() << QString();
    } else if (r.source == QLatin1String("gop")) {
        // Alignment hears no words of its own: it fits the known sentence to the take.
        lines << QStringLiteral("对齐文本：") + r.text << QString();
    } else {
        QString text = r.text;
        if (r.source == QLatin1String("aliyun") && text.isEmpty())
            text = QStringLiteral("（阿里云在线评测不返回完整识别文本）");
        lines << QStringLiteral("识别文本：") + text << QString();
    }
    // The local engine says which recogniser heard the take (Whisper, or the built-in one).
    lines << QStringLiteral("引擎：")
                 + engine_name(r.source, converter, r.detail.value("recognizer").toString())
          << QString();
    lines << QStringLiteral("准确度：") + one_decimal(r.accuracy)
          << QStringLiteral("流利度：") + one_decimal(r.fluency)
          << QStringLiteral("完整度：") + one_decimal(r.completeness);
    const int total = bar_value(r.pronunciation, r.scale_max());
    if (r.source == QLatin1String("xfyun")) {
        lines << QStringLiteral("声韵：") + one_decimal(r.rhythm.value_or(0))
              << QStringLiteral("标准分：") + one_decimal(r.standard.value_or(0))
              << QStringLiteral("单词均分：") + one_decimal(r.word_avg.value_or(0))
              << QStringLiteral("音节均分：") + one_decimal(r.syll_avg.value_or(0))
              << QStringLiteral("总分：%1（百分制 %2）").arg(one_decimal(r.pronunciation)).arg(total);
    } else {
        lines << QStringLiteral("总分：%1").arg(total);
    }
    return lines.join(QLatin1Char('\n'));
}

QString failure_hint(const QString &engine)
{
    if (engine == QLatin1String("aliyun"))
        return QStringLiteral("提示：当前使用阿里云在线评测，请检查 App ID / App Secret / User ID "
                              "是否正确，以及网络是否可达。");
    if (engine == QLatin1String("xfyun"))
        return QStringLiteral(
            "提示：当前使用讯飞在线评测，请检查 App ID / API Key / API Secret 是否正确，以及网络是否可达。");
    if (engine == QLatin1String("wav2vec2"))
        return QStringLiteral("提示：本地 wav2vec2 音素模型首次加载需要几秒。");
    return QStringLiteral("提示：本地 Whisper 模型首次加载需要几秒，请检查模型文件是否完整。");
}

} // namespace pronunciation_report
