#include "learning/dictionary/dict_page.h"

#include "utils/http_client.h"
#include "utils/service_clock.h"

QByteArray fetch_dictionary_page(const QString &url, int nominal_timeout_ms)
{
    HttpRequest request;
    request.url = url;
    request.headers = {
        {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/120.0.0.0 Safari/537.36"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
    };
    request.connect_timeout_ms = service_clock::timeout_ms(nominal_timeout_ms);
    request.read_timeout_ms = service_clock::timeout_ms(nominal_timeout_ms);
    // Dictionary pages are a few hundred kilobytes; anything far larger is not one.
    request.max_body_bytes = 8 * 1024 * 1024;
    try {
        HttpResponse response = http_request(request);
        if (response.status >= 400)
            throw PageFailure{QStringLiteral("网络请求失败：%1").arg(http_status_message(response.status))};
        return std::move(response.body);
    } catch (const HttpError &e) {
        throw PageFailure{QStringLiteral("网络请求失败：%1").arg(e.message())};
    }
}

DictionaryEntry page_record(const QString &word, const QString &uk, const QString &us,
                            const QString &definition, const char *source)
{
    DictionaryEntry e;
    e.set("word", word);
    e.set("phonetic", uk);
    e.set_phonetics(nlohmann::ordered_json::array(
        {phonetic_item(uk, QStringLiteral("uk")), phonetic_item(us, QStringLiteral("us"))}));
    e.set("pos", {});
    e.set("definition", definition);
    e.set("example", {});
    e.set("source", QString::fromLatin1(source));
    return e;
}

DictionaryEntry page_error_record(const QString &word, const QString &reason, const char *source)
{
    DictionaryEntry e;
    e.set("word", word);
    e.set("phonetic", {});
    e.set_phonetics(nlohmann::ordered_json::array());
    e.set("pos", {});
    e.set("definition", QStringLiteral("查询失败：%1").arg(reason));
    e.set("example", {});
    e.set("source", QString::fromLatin1(source));
    return e;
}
