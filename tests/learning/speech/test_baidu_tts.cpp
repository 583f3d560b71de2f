/*
 * Drives the Baidu speech engine against two loopback servers, one issuing tokens and one
 * returning audio. A test names the answer a fake should give, calls speak(), and checks the
 * cached file or the error text. Handlers run on server threads, so the shared answers, counters
 * and records are guarded by one mutex. Departures from the expected request are collected in
 * violations_, which tests of successful calls compare with an empty list. init() restores the
 * normal state before each test and data row.
 */
#include "fakes/loopback_server.h"
#include "fakes/test_support.h"
#include "fakes/reset_server.h"
#include "fakes/temp_home.h"
#include "fakes/tts_env.h"
#include "learning/speech/baidu_tts.h"
#include "utils/app_error.h"

#include <QtTest>

#include <mutex>

namespace {

// Distinctive values, so that the fault tests can search error messages for them.
const char *BAIDU_API_KEY = "ak-Secret1";
const char *BAIDU_SECRET_KEY = "sk-Secret2";

} // namespace

// Baidu's two hosts: the OAuth endpoint issues a token for a known key pair sent as form fields;
// text2audio wants that token and its query keys in the documented order, with tex encoded twice.
class TestBaiduTts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void token_is_asked_once_per_key_pair();
    void query_carries_tex_encoded_twice_data();
    void query_carries_tex_encoded_twice();
    void synthesis_faults_data();
    void synthesis_faults();
    void empty_answer_is_not_cached();
    void token_faults_data();
    void token_faults();
    void missing_keys_data();
    void missing_keys();
    void cached_word_needs_neither_token_nor_network();

private:
    // Lives for the whole run, unlike the cache folder inside it, which init() empties.
    TempHome home_;
    LoopbackServer oauth_, tts_;
    ResetServer reset_;
    Endpoints endpoints_;
    // Guards the fields below. Tests take it too, even for reading, since a handler may still be
    // running after its client gave up.
    std::mutex mutex_;
    // Each holds the name of a prepared answer; any other text is parsed as an HTTP status, so it
    // has to be a number.
    std::string token_answer_ = "ok", tts_answer_ = "mp3";
    int token_requests_ = 0, tts_requests_ = 0;
    // Lets the speech handler check that the token it receives was issued since the last init().
    std::map<std::string, std::string> issued_;   // key pair -> token
    std::string target_, cuid_;
    QStringList violations_;
};

void TestBaiduTts::initTestCase()
{
    oauth_.http.Post("/oauth/2.0/token", [this](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex_);
        ++token_requests_;
        if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded")
            violations_ << QStringLiteral("token content type");
        httplib::Params form;
        // Only the body is parsed, so credentials sent in the URL would count as absent.
        httplib::detail::parse_query_text(req.body, form);
        const auto field = [&](const char *k) {
            auto it = form.find(k);
            return it == form.end() ? std::string("<none>") : it->second;
        };
        if (field("grant_type") != "client_credentials")
            violations_ << QStringLiteral("grant_type");
        const std::string pair = field("client_id") + "|" + field("client_secret");
        if (token_answer_ == "ok") {
            // Two key pairs are known. Any other gets a 401 whose description the engine is
            // expected to pass on.
            if (pair != std::string(BAIDU_API_KEY) + "|" + BAIDU_SECRET_KEY && pair != "other-ak|other-sk") {
                res.status = 401;
                res.set_content(R"({"error":"invalid_client","error_description":"unknown client id"})", "application/json");
                return;
            }
            // The request number makes each token unique: the first is 24.tok-1.2592000. A test
            // can thus tell a reused token from a new one.
            const std::string token = "24.tok-" + std::to_string(token_requests_) + ".2592000";
            issued_[pair] = token;
            res.set_content(R"({"refresh_token":"25.r","expires_in":2592000,"access_token":")" + token + "\"}",
                            "application/json");
        } else if (token_answer_ == "no token") {
            res.set_content(R"({"error":"unsupported_grant_type"})", "application/json");
        } else if (token_answer_ == "garbage") {
            res.set_content("<html>maintenance</html>", "text/html");
        } else if (token_answer_ == "slow") {
            // The mutex stays held during this sleep, so token_faults() waits at its next lock
            // until the handler has finished.
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
        } else {
            res.status = std::stoi(token_answer_);
            res.set_content("<html>oops</html>", "text/html");
        }
    });
    tts_.http.Get("/text2audio", [this](const httplib::Request &req, httplib::Response &res) {
        std::string answer;
        {
            // This scope releases the mutex before the answer is sent, so the slow case below does
            // not block a test that wants the lock.
            std::lock_guard lock(mutex_);
            ++tts_requests_;
            // Kept as received, before decoding, because the double encoding can be seen only in
            // the raw request.
            target_ = req.target;
            cuid_ = req.get_param_value("cuid");
            // Keys in the documented order.
            std::string keys;
            const std::string query = req.target.substr(req.target.find('?') + 1);
            // Walks the raw query, since the parsed parameters do not keep the order sent.
            // "tex=hello&tok=t" becomes "tex,tok,"; the last part has no ampersand after it and
            // ends the loop.
            for (size_t pos = 0;;) {
                const size_t amp = query.find('&', pos);
                const std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
                keys += part.substr(0, part.find('=')) + ",";
                if (amp == std::string::npos)
                    break;
                pos = amp + 1;
            }
            if (keys != "tex,tok,cuid,ctp,lan,spd,pit,vol,per,aue,")
                violations_ << QStringLiteral("keys: ") + QString::fromStdString(keys);
            // A token issued for either key pair will do.
            bool known = false;
            for (const auto &[pair, token] : issued_)
                known = known || token == req.get_param_value("tok");
            if (!known)
                violations_ << QStringLiteral("tok");
            for (const auto &[k, v] : std::map<std::string, std::string>{
                     {"ctp", "1"}, {"lan", "en"}, {"spd", "5"}, {"pit", "5"}, {"vol", "5"}, {"per", "5"}, {"aue", "3"}})
                if (req.get_param_value(k.c_str()) != v)
                    violations_ << QString::fromStdString(k);
            answer = tts_answer_;
        }
        // The named error bodies go out with a success status, so the engine has to recognise them
        // by content. The 502 in them is a field of the JSON, not the HTTP status.
        if (answer == "mp3")
            res.set_content(fake_mp3(2000).toStdString(), "audio/mp3");
        else if (answer == "json error")
            res.set_content(R"({"err_no":502,"err_msg":"access token invalid or no longer valid","err_subcode":16,"tts_logid":3914478937})",
                            "application/json");
        else if (answer == "echoes token")
            res.set_content(R"({"err_no":502,"err_msg":"bad tok )" + req.get_param_value("tok") + "\"}", "application/json");
        else if (answer == "err text")
            res.set_content("err: service unavailable", "text/plain");
        else if (answer == "broken json")
            res.set_content("{\"err_no\":", "application/json");
        else if (answer == "empty")
            res.status = 200;
        else if (answer == "slow") {
            // Outlasts the timings set in init(), so the client reports a read time-out before the
            // audio arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            res.set_content(fake_mp3(2000).toStdString(), "audio/mp3");
        } else {
            res.status = std::stoi(answer);
            res.set_content("<html>oops</html>", "text/html");
        }
    });
    oauth_.start();
    tts_.start();
}

void TestBaiduTts::init()
{
    // Several tests speak "hello". A file left by an earlier one would be served from the cache
    // and the fakes would not be asked.
    QDir(home_.data(QStringLiteral("tts_cache"))).removeRecursively();
    tts_common::set_timings(quick_timings(400));
    // A token held over would be missing from the cleared issued_ map and would upset the request
    // counts.
    baidu_tts::_clear_token_cache();
    // Also undoes the closed or resetting addresses that some tests put in place.
    endpoints_.set({{QStringLiteral("baidu_oauth"), QString::fromStdString(oauth_.url(""))},
                    {QStringLiteral("baidu_tts"), QString::fromStdString(tts_.url(""))}});
    change_settings({{"baidu_app_id", ""}, {"baidu_api_key", BAIDU_API_KEY}, {"baidu_secret_key", BAIDU_SECRET_KEY}});
    std::lock_guard lock(mutex_);
    token_answer_ = "ok";
    tts_answer_ = "mp3";
    token_requests_ = tts_requests_ = 0;
    issued_.clear();
    violations_.clear();
}

void TestBaiduTts::token_is_asked_once_per_key_pair()
{
    const QString path = baidu_tts::speak(QStringLiteral("Hello"));
    // Pins the cache file name, so a change in how names are formed shows up here.
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("1cfccf99ba7231ee2c91d27d32456046.mp3"));
    QCOMPARE(read_all(path), fake_mp3(2000));
    baidu_tts::speak(QStringLiteral("world"));
    {
        std::lock_guard lock(mutex_);
        QCOMPARE(violations_, QStringList());
        // Two words, one token: the second call reuses the first token.
        QCOMPARE(token_requests_, 1);
        QCOMPARE(tts_requests_, 2);
        // With an empty app id the engine sends a fixed cuid; the second key pair below sets its
        // own.
        QCOMPARE(cuid_, std::string("corvane_desktop"));
    }
    // Another key pair has a token of its own; the first one's is still held.
    change_settings({{"baidu_app_id", "app-7"}, {"baidu_api_key", "other-ak"}, {"baidu_secret_key", "other-sk"}});
    baidu_tts::speak(QStringLiteral("third"));
    // The first pair's token comes back with the number 1 and the count stays at 2, so it was held
    // and not requested again.
    QCOMPARE(baidu_tts::_get_access_token(QString::fromLatin1(BAIDU_API_KEY), QString::fromLatin1(BAIDU_SECRET_KEY)),
             QStringLiteral("24.tok-1.2592000"));
    std::lock_guard lock(mutex_);
    QCOMPARE(violations_, QStringList());
    QCOMPARE(token_requests_, 2);
    QCOMPARE(cuid_, std::string("app-7"));
}

void TestBaiduTts::query_carries_tex_encoded_twice_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("tex");
    QTest::newRow("plain") << "hello" << "hello";
    // The blank becomes %20, and encoding its percent sign again gives %2520.
    QTest::newRow("blank") << "hello world" << "hello%2520world";
    QTest::newRow("reserved") << "a&b=c" << "a%2526b%253Dc";
    // The letter ï is the two UTF-8 bytes C3 AF, hence %C3%AF and then %25C3%25AF.
    QTest::newRow("non-ASCII") << "naïve" << "na%25C3%25AFve";
}

void TestBaiduTts::query_carries_tex_encoded_twice()
{
    QFETCH(QString, word);
    QFETCH(QString, tex);
    baidu_tts::speak(word);
    std::lock_guard lock(mutex_);
    QCOMPARE(violations_, QStringList());
    // The closing ampersand makes the match exact; without it a longer tex value would pass as
    // well.
    QVERIFY2(QString::fromStdString(target_).startsWith(QStringLiteral("/text2audio?tex=") + tex + QLatin1Char('&')),
             target_.c_str());
}

void TestBaiduTts::synthesis_faults_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    // A JSON error is quoted whole in the message, but a token inside it is masked, as the next
    // row shows. Bodies that are not valid JSON give a general text instead.
    QTest::newRow("JSON error") << "json error"
                                << "百度 TTS 请求失败：百度 TTS 失败：{\"err_no\":502,\"err_msg\":\"access token invalid "
                                   "or no longer valid\",\"err_subcode\":16,\"tts_logid\":3914478937}";
    QTest::newRow("JSON echoing the token") << "echoes token"
                                            << "百度 TTS 请求失败：百度 TTS 失败：{\"err_no\":502,\"err_msg\":\"bad tok ***\"}";
    QTest::newRow("err text") << "err text" << "百度 TTS 请求失败：百度 TTS 返回异常";
    QTest::newRow("broken JSON") << "broken json" << "百度 TTS 请求失败：百度 TTS 返回异常";
    QTest::newRow("500") << "500" << "百度 TTS 请求失败：服务器返回错误（HTTP 500）";
    QTest::newRow("time-out") << "slow" << "百度 TTS 请求失败：网络请求超时（读取数据超时）";
    QTest::newRow("reset") << "reset" << "百度 TTS 请求失败：网络连接中断";
}

void TestBaiduTts::synthesis_faults()
{
    QFETCH(QString, answer);
    QFETCH(QString, message);
    // Only the speech address moves, so the token step still succeeds and the fault falls on the
    // synthesis request.
    if (answer == QLatin1String("reset"))
        endpoints_.set({{QStringLiteral("baidu_oauth"), QString::fromStdString(oauth_.url(""))},
                        {QStringLiteral("baidu_tts"), QStringLiteral("http://127.0.0.1:%1").arg(reset_.port())}});
    {
        std::lock_guard lock(mutex_);
        tts_answer_ = answer.toStdString();
    }
    const QString got = failure_of([] { baidu_tts::speak(QStringLiteral("hello")); });
    QCOMPARE(got, message);
    // "24.tok" is the start of any token the fake issues, whatever its number.
    for (const char *secret : {BAIDU_API_KEY, BAIDU_SECRET_KEY, "24.tok", "127.0.0.1"})
        QVERIFY2(!got.contains(QLatin1String(secret)), secret);
    // A failed request must leave no file, or the next call would take it for a pronunciation.
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList());
}

void TestBaiduTts::empty_answer_is_not_cached()
{
    {
        std::lock_guard lock(mutex_);
        // A success status with no body must count as a fault.
        tts_answer_ = "empty";
    }
    QCOMPARE(failure_of([] { baidu_tts::speak(QStringLiteral("hello")); }),
             QStringLiteral("百度 TTS 请求失败：百度 TTS 返回异常"));
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList());
    {
        std::lock_guard lock(mutex_);
        tts_answer_ = "mp3";
    }
    // The same word now yields the full 2000 bytes, so the empty answer left nothing behind.
    QCOMPARE(QFileInfo(baidu_tts::speak(QStringLiteral("hello"))).size(), 2000);
}

void TestBaiduTts::token_faults_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("api_key");
    QTest::addColumn<QString>("message");
    // Here the fake works normally and the key is wrong. The message carries the server's
    // description, not the HTTP status; answers without a description fall back to a general text.
    QTest::newRow("unknown keys") << "ok" << "wrong-ak" << "百度 token 获取失败：unknown client id";
    QTest::newRow("no token in answer") << "no token" << BAIDU_API_KEY << "百度 token 获取失败：获取 token 失败";
    QTest::newRow("garbage") << "garbage" << BAIDU_API_KEY << "百度 token 获取失败：获取 token 失败";
    QTest::newRow("500") << "500" << BAIDU_API_KEY << "百度 token 获取失败：服务器返回错误（HTTP 500）";
    QTest::newRow("time-out") << "slow" << BAIDU_API_KEY << "百度 token 获取失败：网络请求超时（读取数据超时）";
    QTest::newRow("refused") << "refused" << BAIDU_API_KEY << "百度 token 获取失败：无法连接到服务器，请检查网络连接";
}

void TestBaiduTts::token_faults()
{
    QFETCH(QString, answer);
    QFETCH(QString, api_key);
    QFETCH(QString, message);
    if (answer == QLatin1String("refused"))
        endpoints_.set({{QStringLiteral("baidu_oauth"), closed_http()},
                        {QStringLiteral("baidu_tts"), QString::fromStdString(tts_.url(""))}});
    // The secret key from init() stays in force, so the pair is wrong in one half only.
    change_settings({{"baidu_api_key", api_key.toStdString()}});
    {
        std::lock_guard lock(mutex_);
        // In the "refused" row this value is stored but not used, because the request does not
        // reach the fake.
        token_answer_ = answer.toStdString();
    }
    const QString got = failure_of([] { baidu_tts::speak(QStringLiteral("hello")); });
    QCOMPARE(got, message);
    for (const QString &secret : {api_key, QString::fromLatin1(BAIDU_SECRET_KEY), QStringLiteral("127.0.0.1")})
        QVERIFY2(!got.contains(secret), qPrintable(secret));
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList());
    {
        std::lock_guard lock(mutex_);
        // Without a token the speech service must not be contacted.
        QCOMPARE(tts_requests_, 0);
    }
    // A failure is not remembered: the next call asks again.
    endpoints_.set({{QStringLiteral("baidu_oauth"), QString::fromStdString(oauth_.url(""))},
                    {QStringLiteral("baidu_tts"), QString::fromStdString(tts_.url(""))}});
    change_settings({{"baidu_api_key", BAIDU_API_KEY}});
    {
        std::lock_guard lock(mutex_);
        token_answer_ = "ok";
    }
    QCOMPARE(QFileInfo(baidu_tts::speak(QStringLiteral("hello"))).size(), 2000);
}

void TestBaiduTts::missing_keys_data()
{
    QTest::addColumn<QString>("api_key");
    QTest::addColumn<QString>("secret_key");
    QTest::newRow("no API key") << "" << BAIDU_SECRET_KEY;
    QTest::newRow("no secret key") << BAIDU_API_KEY << "";
    QTest::newRow("neither") << "" << "";
}

void TestBaiduTts::missing_keys()
{
    QFETCH(QString, api_key);
    QFETCH(QString, secret_key);
    change_settings({{"baidu_api_key", api_key.toStdString()}, {"baidu_secret_key", secret_key.toStdString()}});
    QCOMPARE(failure_of([] { baidu_tts::speak(QStringLiteral("hello")); }),
             QStringLiteral("未配置百度语音 API Key，请在设置中填写"));
    std::lock_guard lock(mutex_);
    // The keys are checked before any request, so neither server sees one.
    QCOMPARE(token_requests_ + tts_requests_, 0);
}

void TestBaiduTts::cached_word_needs_neither_token_nor_network()
{
    // Both addresses are closed, so a successful call can only have come from the cache.
    endpoints_.set({{QStringLiteral("baidu_oauth"), closed_http()}, {QStringLiteral("baidu_tts"), closed_http()}});
    // The path is made for "cached" while speak() is given "Cached": both must lead to the same
    // file. init() removed the folder, so opening the file relies on cache_path() having created
    // it again.
    const QString path = tts_common::cache_path(QStringLiteral("baidu_"), QStringLiteral("cached"), QStringLiteral(".mp3"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");   // any size counts for this engine
    f.close();
    QCOMPARE(baidu_tts::speak(QStringLiteral("Cached")), path);

    // An empty file is no pronunciation: it is replaced, here by a failure that leaves nothing.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.close();
    // The token is the first thing asked for, so with both addresses closed the error comes from
    // that step.
    QVERIFY(failure_of([] { baidu_tts::speak(QStringLiteral("Cached")); }).startsWith(QStringLiteral("百度 token 获取失败")));
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(TestBaiduTts)
#include "test_baidu_tts.moc"
