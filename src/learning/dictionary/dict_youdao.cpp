#include "learning/dictionary/dict_youdao.h"

#include "learning/dictionary/dict_page.h"
#include "services/online_common.h"
#include "utils/endpoints.h"

#include <QRegularExpression>

namespace dict_youdao {
namespace {

constexpr const char *SOURCE = "youdao";

} // namespace

DictionaryEntry _parse_page(const QString &word, const QString &html)
{
    const auto options = QRegularExpression::DotMatchesEverythingOption;
    thread_local const QRegularExpression phonetic_pattern(
        QStringLiteral("<span class=\"pronounce\">\\s*([英美])\\s*</span>\\s*<span class=\"phonetic\">(.*?)</span>"),
        options);
    thread_local const QRegularExpression meanings_pattern(
        QStringLiteral("<div id=\"phrsListTab\"[^>]*>.*?<div class=\"trans-container\">\\s*<ul>(.*?)</ul>"), options);
    thread_local const QRegularExpression item_pattern(QStringLiteral("<li>(.*?)</li>"), options);
    thread_local const QRegularExpression tag_pattern(QStringLiteral("<[^>]+>"));

    QString uk, us;
    for (auto it = phonetic_pattern.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        (m.captured(1) == QStringLiteral("英") ? uk : us) = m.captured(2).trimmed();
    }

    QStringList lines;
    const auto block = meanings_pattern.match(html);
    if (block.hasMatch()) {
        for (auto it = item_pattern.globalMatch(block.captured(1)); it.hasNext();) {
            QString line = it.next().captured(1);
            line.remove(tag_pattern);
            line = line.trimmed();
            if (!line.isEmpty())
                lines.append(line);
        }
    }
    if (lines.isEmpty())
        return page_error_record(word, QStringLiteral("未找到释义"), SOURCE);
    return page_record(word, uk, us, lines.join(QLatin1Char('\n')), SOURCE);
}

DictionaryEntry lookup(const QString &raw_word)
{
    const QString word = raw_word.trimmed().toLower();
    if (word.isEmpty())
        return page_error_record(word, QStringLiteral("请输入单词"), SOURCE);
    try {
        const QByteArray page = fetch_dictionary_page(
            service_url(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE),
                        QStringLiteral("/w/eng/") + QString::fromLatin1(path_segment(word))),
            TIMEOUT_MS);
        return _parse_page(word, QString::fromUtf8(page));
    } catch (const PageFailure &failure) {
        return page_error_record(word, failure.reason, SOURCE);
    }
}

} // namespace dict_youdao
