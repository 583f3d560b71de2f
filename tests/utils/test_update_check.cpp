#include "fakes/service_env.h"
#include "utils/app_info.h"
#include "utils/update_check.h"

#include <QtTest>

#include <atomic>
#include <mutex>

using VersionGroups = QList<qint64>;

namespace {

const QString CURRENT = QString::fromLatin1(APP_VERSION);

// What the fake manifest server answers with.
struct Answer {
    std::string body;
    int status = 200;
    bool hang = false; // never answer
};

std::string manifest(const std::string &version,
                     const std::string &download_url = "https://dl.corvane.test/c.exe")
{
    return R"({"version": )" + version + R"(, "download_url": ")" + download_url
           + R"(", "changelog": "  修复若干问题\n "})";
}

} // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void parse_version_data();
    void parse_version();
    void is_newer_data();
    void is_newer();
    void manifest_outcomes_data();
    void manifest_outcomes();
    void force_only_when_boolean_data();
    void force_only_when_boolean();
    void placeholder_address_asks_nobody();

private:
    void answer_with(Answer answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::string last_user_agent()
    {
        std::lock_guard lock(mutex_);
        return user_agent_;
    }

    LoopbackServer server_;
    Gate gate_; // after the server: released before the server waits for its handlers
    std::mutex mutex_;
    Answer answer_;
    std::string user_agent_;
    std::atomic<int> requests_{0};
};

void TestUpdateCheck::initTestCase()
{
    server_.http.Get("/update.json", [this](const httplib::Request &req, httplib::Response &res) {
        ++requests_;
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            user_agent_ = req.get_header_value("User-Agent");
            answer = answer_;
        }
        if (answer.hang)
            gate_.wait();
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    });
    QVERIFY(server_.start() > 0);
}

void TestUpdateCheck::parse_version_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<VersionGroups>("groups");
    QTest::newRow("program version") << "V1.63" << true << VersionGroups{1, 63};
    QTest::newRow("spaces and lower v") << "  v1.63\n" << true << VersionGroups{1, 63};
    QTest::newRow("several v") << "vV2" << true << VersionGroups{2};
    QTest::newRow("three groups") << "1.2.30" << true << VersionGroups{1, 2, 30};
    QTest::newRow("suffix") << "1.64-beta" << false << VersionGroups{};
    QTest::newRow("double point") << "1..2" << false << VersionGroups{};
    QTest::newRow("trailing point") << "1.2." << false << VersionGroups{};
    QTest::newRow("leading point") << ".1" << false << VersionGroups{};
    QTest::newRow("space inside") << "1. 2" << false << VersionGroups{};
    QTest::newRow("sign") << "+1.2" << false << VersionGroups{};
    QTest::newRow("only v") << "V" << false << VersionGroups{};
    QTest::newRow("empty") << "" << false << VersionGroups{};
    QTest::newRow("non-ASCII digit") << QStringLiteral("1.٦") << false << VersionGroups{};
    QTest::newRow("too many digits") << "99999999999999999999.1" << false << VersionGroups{};
}

void TestUpdateCheck::parse_version()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(VersionGroups, groups);
    const auto parsed = ::parse_version(text);
    QCOMPARE(parsed.has_value(), parses);
    if (parses)
        QCOMPARE(*parsed, groups);
}

void TestUpdateCheck::is_newer_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");
    QTest::newRow("next minor") << "1.64"
                                << "V1.63" << true;
    QTest::newRow("same") << "V1.63"
                          << "V1.63" << false;
    QTest::newRow("older") << "1.62"
                           << "V1.63" << false;
    QTest::newRow("next major") << "V2.00"
                                << "V1.99" << true;
    QTest::newRow("minor compared as integers") << "V1.10"
                                                << "V1.9" << true;
    QTest::newRow("not as text") << "V1.9"
                                 << "V1.10" << false;
    QTest::newRow("extra group") << "1.63.1"
                                 << "V1.63" << true;
    QTest::newRow("remote unreadable") << "2.0-rc"
                                       << "V1.63" << false;
    QTest::newRow("current unreadable") << "1.64"
                                        << "dev" << false;
}

void TestUpdateCheck::is_newer()
{
    QFETCH(QString, remote);
    QFETCH(QString, current);
    QFETCH(bool, newer);
    QCOMPARE(::is_newer(remote, current), newer);
}

void TestUpdateCheck::manifest_outcomes_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("http_status");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<QString>("status");
    // version for available/latest, the message (or its start) for errors
    QTest::addColumn<QString>("detail");

    const QString text_only = QStringLiteral("update.json 的 version 必须是文本（例如 \"1.70\"）");
    const QString missing = QStringLiteral("update.json 缺少 version 字段");
    const QString bad_url = QStringLiteral("update.json 的 download_url 不合法");
    const QString bad_json = QStringLiteral("update.json 不是有效的 JSON");
    const auto row = [](const char *name, const QString &current, const std::string &body, const char *status,
                        const QString &detail) {
        QTest::newRow(name) << current << QByteArray::fromStdString(body) << 200 << false << status << detail;
    };
    row("newer", CURRENT, manifest(R"("1.64")"), "available", "1.64");
    row("newer with V and spaces", CURRENT, manifest(R"("  V1.64 ")"), "available", "V1.64");
    row("same", CURRENT, manifest(R"("V1.63")"), "latest", "V1.63");
    row("older", CURRENT, manifest(R"("1.62")"), "latest", "1.62");
    row("minor as integers", "V1.9", manifest(R"("V1.10")"), "available", "V1.10");
    row("suffix", CURRENT, manifest(R"("1.64-beta")"), "latest", "1.64-beta");
    row("missing version", CURRENT, R"({"download_url": "https://dl.corvane.test/c.exe"})", "error", missing);
    row("empty version", CURRENT, manifest(R"("  ")"), "error", missing);
    row("numeric version", CURRENT, manifest("1.70"), "error", text_only);
    row("boolean version", CURRENT, manifest("true"), "error", text_only);
    row("null version", CURRENT, manifest("null"), "error", text_only);
    row("object version", CURRENT, manifest(R"({"major": 1})"), "error", text_only);
    row("array top level", CURRENT, R"([{"version": "1.64"}])", "error",
        QStringLiteral("update.json 顶层不是对象"));
    row("file address", CURRENT, manifest(R"("1.64")", "file:///tmp/c.exe"), "error", bad_url);
    row("javascript address", CURRENT, manifest(R"("1.64")", "javascript:alert(1)"), "error", bad_url);
    row("no address", CURRENT, R"({"version": "1.64"})", "error", bad_url);
    row("address without a host", CURRENT, manifest(R"("1.64")", "https://"), "error", bad_url);
    row("upper-case scheme", CURRENT, manifest(R"("1.64")", "HTTPS://dl.corvane.test/c.exe"), "available",
        "1.64");
    row("not newer, address unchecked", CURRENT, manifest(R"("1.63")", "file:///x"), "latest", "1.63");
    row("invalid JSON", CURRENT, R"({"version": "1.64",)", "error", bad_json);
    row("body over the cap", CURRENT,
        R"({"version": "1.64", "download_url": "https://x.test/", "changelog": ")" + std::string(70000, 'a')
            + "\"}",
        "error", bad_json);
    // Bytes past the cap are never read: the stray bracket would make the text invalid.
    row("garbage past the cap unread", CURRENT, manifest(R"("1.64")") + std::string(70000, ' ') + "]",
        "available", "1.64");
    QTest::newRow("HTTP 500") << CURRENT << QByteArray(R"({"version": "9.99"})") << 500 << false << "error"
                              << QStringLiteral("服务器返回错误（HTTP 500）");
    QTest::newRow("no answer") << CURRENT << QByteArray() << 200 << true << "error"
                               << QStringLiteral("网络请求超时");
}

void TestUpdateCheck::manifest_outcomes()
{
    QFETCH(QString, current);
    QFETCH(QByteArray, body);
    QFETCH(int, http_status);
    QFETCH(bool, hang);
    QFETCH(QString, status);
    QFETCH(QString, detail);
    EndpointOverrides endpoints;
    endpoints.set(QStringLiteral("update"), server_);
    answer_with({body.toStdString(), http_status, hang});

    const UpdateResult r = check_update(current, {}, hang ? 0.3 : 5.0);
    if (hang)
        gate_.release();

    QCOMPARE(r.status, status);
    QCOMPARE(QString::fromStdString(last_user_agent()), QStringLiteral("CorvaneDesktop/") + current);
    if (status == QLatin1String("error")) {
        QVERIFY2(r.message.startsWith(detail), qPrintable(r.message));
        return;
    }
    QCOMPARE(r.version, detail);
    if (status == QLatin1String("available")) {
        QVERIFY(r.download_url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive));
        QCOMPARE(r.changelog, QStringLiteral("修复若干问题"));
        QCOMPARE(r.force, false);
    }
}

void TestUpdateCheck::force_only_when_boolean_data()
{
    QTest::addColumn<QByteArray>("force");
    QTest::addColumn<bool>("expected");
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("text true") << QByteArray(R"("true")") << false;
    QTest::newRow("number") << QByteArray("1") << false;
    QTest::newRow("null") << QByteArray("null") << false;
}

void TestUpdateCheck::force_only_when_boolean()
{
    QFETCH(QByteArray, force);
    QFETCH(bool, expected);
    EndpointOverrides endpoints;
    endpoints.set(QStringLiteral("update"), server_);
    answer_with(
        {R"({"version": "1.64", "download_url": "https://x.test/", "force": )" + force.toStdString() + "}"});
    const UpdateResult r = check_update(CURRENT);
    QCOMPARE(r.status, QStringLiteral("available"));
    QCOMPARE(r.force, expected);
}

void TestUpdateCheck::placeholder_address_asks_nobody()
{
    EndpointOverrides endpoints;
    // A placeholder host anywhere in the address marks it as not set up.
    endpoints.set(QStringLiteral("update"), QString::fromStdString(server_.url("/example.com")));
    const int before = requests_;
    QCOMPARE(check_update(CURRENT).status, QStringLiteral("unconfigured"));
    QCOMPARE(check_update(CURRENT, QString::fromStdString(server_.url("/example.com/update.json"))).status,
             QStringLiteral("unconfigured"));
    QCOMPARE(requests_.load(), before);

    const auto json = update_result_json(check_update(CURRENT));
    QCOMPARE(QString::fromStdString(json.dump()), QStringLiteral(R"({"status":"unconfigured"})"));
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
