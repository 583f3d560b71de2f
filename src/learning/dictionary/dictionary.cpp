#include "learning/dictionary/dictionary.h"

#include "services/online_common.h"
#include "utils/endpoints.h"
#include "utils/paths.h"
#include "utils/service_clock.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <mutex>

namespace dictionary {
namespace {

using Json = nlohmann::ordered_json;

struct Cache {
    std::mutex mutex;
    bool loaded = false;
    Json words = Json::object();
};

Cache &cache()
{
    static Cache c;
    return c;
}

// Caller holds the mutex.
void load_if_needed(Cache &c)
{
    if (c.loaded)
        return;
    c.loaded = true;
    c.words = Json::object();
    QFile file(cache_path());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    auto parsed = parse_json(bytes);
    if (parsed && parsed->is_object())
        c.words = std::move(*parsed);
}

// Caller holds the mutex. A half-written file would lose every word looked up so far, so the
// new content goes to a temporary file that then replaces the old one.
void write_cache(const Cache &c)
{
    const QString path = cache_path();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const std::string text = c.words.dump(2, ' ', false, Json::error_handler_t::replace);
    file.write(text.data(), qint64(text.size()));
    file.commit();
}

DictionaryEntry shaped(const QString &word, const QString &definition, const char *source)
{
    DictionaryEntry e;
    e.set("word", word);
    e.set("phonetic", {});
    e.set_phonetics(Json::array());
    e.set("pos", {});
    e.set("definition", definition);
    e.set("example", {});
    e.set("source", QString::fromLatin1(source));
    return e;
}

DictionaryEntry failure(const QString &word, const QString &message)
{
    return shaped(word, QStringLiteral("查询失败：%1（请检查网络，或配置 AI 释义）").arg(message), "error");
}

QString normalise(const QString &word)
{
    return word.trimmed().toLower();
}

// The first entry of a 200 answer, or nothing when the answer is not the expected shape.
DictionaryEntry parse_entry(const QString &word, const QByteArray &body)
{
    const auto doc = parse_json(body);
    if (!doc)
        return failure(word, QStringLiteral("返回内容不是有效的 JSON"));
    if (!doc->is_array() || doc->empty() || !(*doc)[0].is_object())
        return failure(word, QStringLiteral("返回数据格式异常"));
    const Json &entry = (*doc)[0];

    Json phonetics = Json::array();
    if (entry.contains("phonetics") && entry["phonetics"].is_array())
        phonetics = entry["phonetics"];
    DictionaryEntry with_list(Json{{"phonetics", phonetics}});
    QString phonetic = json_text(entry, "phonetic");
    if (phonetic.isEmpty() && !with_list.phonetic_texts().isEmpty())
        phonetic = with_list.phonetic_texts().first();

    DictionaryEntry e = shaped(word, {}, "free_dictionary");
    e.set("phonetic", phonetic);
    e.set_phonetics(phonetics);

    const auto meanings = entry.find("meanings");
    if (meanings == entry.end() || !meanings->is_array() || meanings->empty()) {
        e.set("definition", QStringLiteral("暂无释义"));
        return e;
    }
    const Json &meaning = (*meanings)[0];
    if (!meaning.is_object())
        return failure(word, QStringLiteral("返回数据格式异常"));
    e.set("pos", json_text(meaning, "partOfSpeech"));
    const auto definitions = meaning.find("definitions");
    if (definitions != meaning.end() && definitions->is_array() && !definitions->empty()) {
        const Json &first = (*definitions)[0];
        e.set("definition", json_text(first, "definition"));
        e.set("example", json_text(first, "example"));
    }
    return e;
}

} // namespace

QString cache_path()
{
    return data_dir() + QStringLiteral("/cache/dict_cache.json");
}

void _reset_cache()
{
    Cache &c = cache();
    std::lock_guard lock(c.mutex);
    c.loaded = false;
    c.words = Json::object();
}

DictionaryEntry _query_online(const QString &word)
{
    HttpRequest request;
    request.url = service_url(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE),
                              QStringLiteral("/api/v2/entries/en/") + QString::fromLatin1(path_segment(word)));
    request.connect_timeout_ms = service_clock::timeout_ms(TIMEOUT_MS);
    request.read_timeout_ms = service_clock::timeout_ms(TIMEOUT_MS);
    request.max_body_bytes = 8 * 1024 * 1024;
    try {
        const HttpResponse response = http_request(request);
        if (response.status == 404)
            return shaped(word, QString::fromUtf8(NOT_FOUND_TEXT), "free_dictionary");
        if (response.status != 200)
            return shaped(word, QStringLiteral("查询失败（HTTP %1），稍后重试").arg(response.status), "error");
        return parse_entry(word, response.body);
    } catch (const AppError &e) {
        return failure(word, e.message());
    } catch (const std::exception &e) {
        return failure(word, QString::fromUtf8(e.what()));
    }
}

DictionaryEntry lookup(const QString &raw_word)
{
    const QString word = normalise(raw_word);
    if (word.isEmpty()) {
        DictionaryEntry e;
        e.set("word", {});
        e.set("definition", QStringLiteral("请输入单词"));
        return e;
    }
    Cache &c = cache();
    const std::string key = word.toStdString();
    {
        std::lock_guard lock(c.mutex);
        load_if_needed(c);
        const auto it = c.words.find(key);
        if (it != c.words.end() && it->is_object())
            return DictionaryEntry(*it);
    }
    DictionaryEntry result = _query_online(word);
    if (result.value("source") != QLatin1String("error")) {
        std::lock_guard lock(c.mutex);
        c.words[key] = result.json();
        write_cache(c);
    }
    return result;
}

} // namespace dictionary
