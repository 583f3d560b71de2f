#include "fakes/fake_extractor.h"
#include "fakes/test_support.h"
#include "fakes/loopback_server.h"
#include "fakes/temp_home.h"
#include "player/core/caption_tracks.h"
#include "player/core/link_resolver.h"
#include "storage/settings.h"
#include "utils/app_temp.h"
#include "utils/proxy_discovery.h"

#include <QtTest>

#include <atomic>

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

namespace {

OJson timed_event(qint64 start, std::optional<qint64> duration, std::vector<std::string> segs)
{
    OJson e = OJson::object();
    if (start >= 0)
        e["tStartMs"] = start;
    if (duration)
        e["dDurationMs"] = *duration;
    e["segs"] = OJson::array();
    for (const auto &s : segs)
        e["segs"].push_back({{"utf8", s}});
    return e;
}

} // namespace

class TestCaptionTracks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void json3_to_vtt_data();
    void json3_to_vtt();
    void track_choice_data();
    void track_choice();
    void files_are_private_and_unique();
    void failed_chinese_download_keeps_english();
    void resolver_owns_the_files();
    void unused_snapshot_leaves_no_files();

private:
    QString fetch_url(const std::string &path) const { return QString::fromStdString(server_.url(path)); }
    std::unique_ptr<TempHome> home_;
    LoopbackServer server_;
    std::atomic<int> downloads_{0};
    std::string last_user_agent_;
    std::mutex mutex_;
};

void TestCaptionTracks::initTestCase()
{
    auto &s = server_.http;
    auto serve = [this](const std::string &body) {
        return [this, body](const httplib::Request &req, httplib::Response &res) {
            ++downloads_;
            {
                std::lock_guard lock(mutex_);
                last_user_agent_ = req.get_header_value("User-Agent");
            }
            res.set_content(body, "text/plain");
        };
    };
    s.Get("/en.vtt", serve("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nuploaded english\n"));
    s.Get("/auto-en.vtt", serve("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nkaraoke\n"));
    s.Get("/en.json3",
          serve(R"({"events":[{"tStartMs":0,"dDurationMs":4000,"segs":[{"utf8":"hello "},{"utf8":"world"}]},)"
                R"({"tStartMs":1500,"dDurationMs":3000,"segs":[{"utf8":"next\nline"}]}]})"));
    s.Get("/zh.srt", serve("1\n00:00:01,000 --> 00:00:02,000\n中文\xff字幕\n"));
    s.Get("/broken.json3", serve("{not json"));
    s.Get("/refuses", [](const httplib::Request &, httplib::Response &res) { res.status = 403; });
    s.Get("/missing", [this](const httplib::Request &, httplib::Response &res) {
        ++downloads_;
        res.status = 404;
    });
    server_.start();
}

void TestCaptionTracks::init()
{
    home_ = std::make_unique<TempHome>();
    downloads_ = 0;
}

void TestCaptionTracks::cleanup()
{
    cleanup_temp_captions();
    _reset_link_resolver();
    home_.reset();
}

void TestCaptionTracks::json3_to_vtt_data()
{
    QTest::addColumn<OJson>("events");
    QTest::addColumn<QString>("vtt");
    QTest::newRow("overlaps cut back")
        << OJson::array({timed_event(0, 4000, {"one"}), timed_event(1500, 3000, {"two"})})
        << "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\none\n\n00:00:01.500 --> 00:00:04.500\ntwo\n";
    QTest::newRow("no start, line breaks, blanks")
        << OJson::array({timed_event(-1, 1000, {"lost"}), timed_event(0, 1000, {"\n"}),
                         timed_event(2000, 500, {" a\nb ", "  c "})})
        << "WEBVTT\n\n00:00:02.000 --> 00:00:02.500\na b c\n";
    QTest::newRow("cut to nothing is not written")
        << OJson::array({timed_event(1000, 1000, {"x"}), timed_event(1000, 1000, {"y"})})
        << "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\ny\n";
    QTest::newRow("hours, default duration, sorted")
        << OJson::array({timed_event(360000000, std::nullopt, {"late"}), timed_event(3723004, 10, {"early"})})
        << "WEBVTT\n\n01:02:03.004 --> 01:02:03.014\nearly\n\n100:00:00.000 --> 100:00:02.000\nlate\n";
    QTest::newRow("no events") << OJson() << "WEBVTT\n";
}

void TestCaptionTracks::json3_to_vtt()
{
    QFETCH(OJson, events);
    QFETCH(QString, vtt);
    const OJson doc = events.is_null() ? OJson::object() : OJson{{"events", events}};
    QCOMPARE(_json3_to_vtt(doc), vtt);
}

void TestCaptionTracks::track_choice_data()
{
    const OJson en_vtt = {{"ext", "vtt"}, {"url", server_.url("/en.vtt")}};
    const OJson en_json3 = {{"ext", "json3"}, {"url", server_.url("/en.json3")}};
    const OJson auto_vtt = {{"ext", "vtt"}, {"url", server_.url("/auto-en.vtt")}};
    const OJson zh_srt = {{"ext", "srt"}, {"url", server_.url("/zh.srt")}};

    QTest::addColumn<OJson>("info");
    QTest::addColumn<QString>("english"); // expected content marker; empty: no file
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<int>("downloads");
    QTest::newRow("uploaded beats automatic")
        << OJson{{"subtitles", {{"en-US", {en_vtt}}}}, {"automatic_captions", {{"en", {en_json3}}}}}
        << "uploaded english"
        << "" << 1;
    QTest::newRow("automatic only in its JSON form")
        << OJson{{"automatic_captions", {{"en", {auto_vtt, en_json3}}}}}
        << "00:00:00.000 --> 00:00:01.500\nhello world"
        << "" << 1;
    QTest::newRow("automatic without JSON: none")
        << OJson{{"automatic_captions", {{"en", {auto_vtt}}, {"zh-Hans", {zh_srt}}}}} << ""
        << "" << 0;
    QTest::newRow("ai-zh is Chinese")
        << OJson{{"subtitles", {{"danmaku", {{{"ext", "srt"}, {"data", "danmaku"}}}}, {"ai-zh", {zh_srt}}}}}
        << ""
        << "中文字幕" << 1;
    QTest::newRow("inline SRT without download")
        << OJson{{"subtitles",
                  {{"en", {{{"ext", "srt"}, {"data", "1\n00:00:01,000 --> 00:00:02,000\ninline\n"}}}}}}}
        << "inline"
        << "" << 0;
    QTest::newRow("broken JSON track gives no file")
        << OJson{{"automatic_captions",
                  {{"en", {{{"ext", "json3"}, {"url", server_.url("/broken.json3")}}}}}}}
        << ""
        << "" << 1;
    QTest::newRow("no maps") << OJson{{"url", "https://cdn.example/v"}} << ""
                             << "" << 0;
}

void TestCaptionTracks::track_choice()
{
    QFETCH(OJson, info);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QFETCH(int, downloads);
    const CaptionFiles files = _fetch_captions(info, std::nullopt, {{"User-Agent", "page-UA"}});
    QCOMPARE(files.english.isEmpty(), english.isEmpty());
    QCOMPARE(files.chinese.isEmpty(), chinese.isEmpty());
    if (!english.isEmpty())
        QVERIFY2(QString::fromUtf8(read_all(files.english)).contains(english),
                 read_all(files.english).constData());
    if (!chinese.isEmpty()) {
        QCOMPARE(QString::fromUtf8(read_all(files.chinese)).trimmed().split('\n').last(), chinese);
        QVERIFY(files.chinese.endsWith(".srt"));
    }
    QCOMPARE(downloads_.load(), downloads);
    if (downloads > 0) {
        std::lock_guard lock(mutex_);
        QCOMPARE(last_user_agent_, std::string("page-UA"));
    }
}

void TestCaptionTracks::files_are_private_and_unique()
{
    const QString a = _write_caption_file("WEBVTT\n", ".vtt");
    const QString b = _write_caption_file("WEBVTT\n", ".vtt");
    QVERIFY(!a.isEmpty() && a != b);
    for (const QString &p : {a, b}) {
        const QFileInfo info(p);
        QCOMPARE(info.absolutePath(), app_temp_dir());
        QVERIFY(info.fileName().startsWith("corvane_cap_"));
        QCOMPARE(info.permissions() & 0x0077, QFileDevice::Permissions()); // nobody else
        QVERIFY(info.permissions() & QFileDevice::ReadOwner);
    }
}

void TestCaptionTracks::failed_chinese_download_keeps_english()
{
    const OJson info = {{"subtitles",
                         {{"en", {{{"ext", "vtt"}, {"url", server_.url("/en.vtt")}}}},
                          {"zh-CN", {{{"ext", "vtt"}, {"url", server_.url("/missing")}}}}}}};
    const CaptionFiles files = _fetch_captions(info, std::nullopt, {});
    QVERIFY(QFile::exists(files.english));
    QVERIFY(files.chinese.isEmpty());
    QCOMPARE(downloads_.load(), 2);
}

void TestCaptionTracks::resolver_owns_the_files()
{
    _set_proxy_scan_ports(QList<int>{});
    FakeExtractor fake;
    auto video = [this](const std::string &stream) {
        return Json{{"url", stream},
                    {"subtitles",
                     {{"en", {{{"ext", "vtt"}, {"url", server_.url("/en.vtt")}}}},
                      {"zh", {{{"ext", "srt"}, {"data", "1\n00:00:01,000 --> 00:00:02,000\n你好\n"}}}}}}};
    };
    fake.set_scenario(Json::array({FakeExtractor::ok(video("https://cdn.example/a"), {{"link", "page-a"}}),
                                   FakeExtractor::ok(video("https://cdn.example/b"))}));
    resolve_video_url("https://site.example/page-a");
    const QString en_a = get_last_caption_path().value_or(QString());
    const QString zh_a = get_last_zh_caption_path().value_or(QString());
    QVERIFY(QFile::exists(en_a) && QFile::exists(zh_a));
    QCOMPARE(QString::fromUtf8(read_all(zh_a)).trimmed().split('\n').last(), QString("你好"));

    // A refresh keeps the files of the video being played; the page was never reloaded for them.
    downloads_ = 0;
    QVERIFY(refresh_resolve("https://site.example/page-a").has_value());
    QCOMPARE(get_last_caption_path().value_or(QString()), en_a);
    QVERIFY(QFile::exists(en_a));
    QCOMPARE(downloads_.load(), 0);

    // A new video replaces them; a direct link removes them; the exit hook removes the rest.
    resolve_video_url("https://site.example/page-b");
    const QString en_b = get_last_caption_path().value_or(QString());
    QVERIFY(QFile::exists(en_b) && en_b != en_a);
    QVERIFY(!QFile::exists(en_a) && !QFile::exists(zh_a));
    resolve_video_url("https://cdn.example/direct.mp4");
    QVERIFY(!QFile::exists(en_b));
    QVERIFY(!get_last_caption_path().has_value());

    resolve_video_url("https://site.example/page-b");
    const QString en_c = get_last_caption_path().value_or(QString());
    QVERIFY(QFile::exists(en_c));
    _cleanup_app_temp_on_exit();
    QVERIFY(!QFile::exists(en_c));
    QVERIFY(!get_last_caption_path().has_value());
    _set_proxy_scan_ports(std::nullopt);
}

void TestCaptionTracks::unused_snapshot_leaves_no_files()
{
    // The first player client's stream refuses to seek, the second one's is used: only the
    // second extraction's caption file may remain.
    _set_proxy_scan_ports(QList<int>{});
    FakeExtractor fake;
    auto video = [this](const std::string &stream) {
        return Json{{"url", stream},
                    {"subtitles", {{"en", {{{"ext", "vtt"}, {"url", server_.url("/en.vtt")}}}}}}};
    };
    fake.set_scenario(
        Json::array({FakeExtractor::ok(video(server_.url("/refuses")), {{"client", "web_embedded"}}),
                     FakeExtractor::ok(video("https://cdn.example/ok"))}));
    QCOMPARE(resolve_video_url("https://www.youtube.com/watch?v=x"), QString("https://cdn.example/ok"));
    const QStringList left = QDir(app_temp_dir()).entryList({"corvane_cap_*"}, QDir::Files);
    QCOMPARE(left, QStringList{QFileInfo(get_last_caption_path().value_or(QString())).fileName()});
    _set_proxy_scan_ports(std::nullopt);
}

QTEST_GUILESS_MAIN(TestCaptionTracks)
#include "test_caption_tracks.moc"
