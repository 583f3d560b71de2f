#include "fakes/fake_extractor.h"
#include "fakes/fake_tcp_server.h"
#include "fakes/loopback_server.h"
#include "fakes/temp_home.h"
#include "player/core/extractor.h"
#include "player/core/link_resolver.h"
#include "player/core/resolve_messages.h"
#include "player/core/route_hints.h"
#include "storage/settings.h"
#include "utils/proxy_discovery.h"

#include <QtTest>

#include <atomic>
#include <thread>

using Json = nlohmann::json;

namespace {

const QString SIGN_IN_PREFIX = QStringLiteral("YouTube 触发了人机验证（反爬机制）。");

QString header(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(v);
    return {};
}

QString message_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const AppError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

Json merged_info(const std::string &url)
{
    return Json{{"url", url},
                {"webpage_url", "https://site.example/watch"},
                {"http_headers", {{"User-Agent", "UA/1"}, {"Cookie", "SID=secret"}}}};
}

} // namespace

class TestLinkResolver : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void direct_links_data();
    void direct_links();
    void quality_cap_and_selector_data();
    void quality_cap_and_selector();
    void parts_data();
    void parts();
    void youtube_hosts_data();
    void youtube_hosts();
    void error_choice_and_messages_data();
    void error_choice_and_messages();
    void extractor_errors_are_redacted();

    void real_extractor_reads_loopback_page_and_file();
    void only_http_links_reach_the_extractor();
    void separate_audio_and_extractor_arguments();
    void merged_stream_picks_audio_for_live_subtitles();
    void playlist_part_from_link();
    void private_cookie_copy_per_run();
    void direct_link_fetches_nothing();
    void failure_keeps_published_state();
    void only_direct_route_without_proxy();
    void tls_probe_orders_routes();
    void real_tls_probe_needs_a_handshake();
    void route_learning_and_hints_file();
    void youtube_clients_and_seek_probe();
    void all_failed_messages();
    void refresh_of_old_page_changes_nothing();
    void late_resolution_of_old_link_is_not_published();
    void missing_extractor_hands_link_to_player();

private:
    void use_proxy(bool on);
    std::unique_ptr<TempHome> home_;
    LoopbackServer server_;
    std::unique_ptr<FakeTcpServer> proxy_;
    std::atomic<int> probes_{0};
    bool reachable_ = true;
};

void TestLinkResolver::initTestCase()
{
    for (const char *name :
         {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
        qunsetenv(name);
    _set_proxy_scan_ports(QList<int>{});
    _set_extractor_timeout_ms(20000);
    _set_tls_probe([this](const QString &) {
        ++probes_;
        return reachable_;
    });
    auto &s = server_.http;
    s.Get("/lesson", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(
            "<!DOCTYPE html><html><head><title>Lesson</title></head><body>"
            "<video controls><source src=\"/media/clip\" type=\"video/mp4\"></video></body></html>",
            "text/html");
    });
    s.Get("/media/clip", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string(20000, 'v'), "video/mp4");
    });
    // Streams for the seekability probe: one refuses ranged requests, one serves them.
    s.Get("/stream/refuses", [](const httplib::Request &, httplib::Response &res) { res.status = 403; });
    s.Get("/stream/seeks", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string(9000000, 's'), "video/mp4");
    });
    s.Get("/stream/short", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string(1000, 's'), "video/mp4");
    });
    server_.start();
}

void TestLinkResolver::init()
{
    home_ = std::make_unique<TempHome>();
    _reset_link_resolver();
    clear_proxy_cache();
    probes_ = 0;
    reachable_ = true;
    use_proxy(false);
}

void TestLinkResolver::cleanup()
{
    cleanup_temp_captions();
    _reset_link_resolver();
    proxy_.reset();
    home_.reset();
}

void TestLinkResolver::use_proxy(bool on)
{
    proxy_ = on ? std::make_unique<FakeTcpServer>() : nullptr;
    Settings s = load_settings();
    s["network_proxy"] = on ? "127.0.0.1:" + std::to_string(proxy_->port()) : "";
    save_settings(s);
    clear_proxy_cache();
}

void TestLinkResolver::direct_links_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("direct");
    QTest::newRow("m3u8") << "https://cdn.example/live/index.m3u8" << true;
    QTest::newRow("upper-case MP4 with query") << "http://cdn.example/a/b.MP4?sig=1&e=2" << true;
    QTest::newRow("mpd") << "https://cdn.example/x.mpd" << true;
    QTest::newRow("page") << "https://www.youtube.com/watch?v=abc" << false;
    QTest::newRow("not http") << "ftp://cdn.example/a.mp4" << false;
}

void TestLinkResolver::direct_links()
{
    QFETCH(QString, link);
    QFETCH(bool, direct);
    QCOMPARE(_is_direct_link(link), direct);
}

void TestLinkResolver::quality_cap_and_selector_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("cap"); // 0: none
    QTest::newRow("best") << " Best " << 0;
    QTest::newRow("max") << "max" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("1080") << "1080" << 1080;
    QTest::newRow("not a number") << "abc" << 720;
}

void TestLinkResolver::quality_cap_and_selector()
{
    QFETCH(QString, setting);
    QFETCH(int, cap);
    const auto got = _parse_quality_cap(setting);
    QCOMPARE(got.value_or(0), cap);
    const QString selector = _format_selector(got);
    const QStringList alternatives = selector.split('/');
    QCOMPARE(alternatives.size(), 11);
    if (cap == 0) {
        QVERIFY(!selector.contains("height"));
    } else {
        const QString h = QString("[height<=%1]").arg(cap);
        QCOMPARE(alternatives[0],
                 "bestvideo" + h +
                     "[ext=mp4][vcodec^=avc][protocol^=https]+bestaudio[ext=m4a][protocol^=https]");
        QCOMPARE(alternatives[3], "best" + h + "[protocol^=https]");
        QCOMPARE(alternatives[7], "best" + h + "[ext=mp4]");
        QCOMPARE(selector.count("height"), 5);
    }
    QCOMPARE(alternatives.last(), QString("best"));
    QCOMPARE(alternatives[9], QString("bestvideo+bestaudio"));
}

void TestLinkResolver::parts_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("part");
    QTest::newRow("p=3 of 3") << "https://www.bilibili.com/video/BV1?p=3" << 3;
    QTest::newRow("p=7 clamps to last") << "https://www.bilibili.com/video/BV1?p=7" << 3;
    QTest::newRow("p=0 is first") << "https://www.bilibili.com/video/BV1?p=0" << 1;
    QTest::newRow("no p") << "https://www.bilibili.com/video/BV1?spm=x" << 1;
    QTest::newRow("after &") << "https://www.bilibili.com/video/BV1?a=1&p=2" << 2;
    QTest::newRow("huge") << "https://www.bilibili.com/video/BV1?p=99999999999999999999" << 3;
}

void TestLinkResolver::parts()
{
    QFETCH(QString, link);
    QFETCH(int, part);
    QCOMPARE(_pick_part(link, 3), part);
}

void TestLinkResolver::youtube_hosts_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("youtube");
    QTest::newRow("www") << "https://www.youtube.com/watch?v=a" << true;
    QTest::newRow("short") << "https://youtu.be/a" << true;
    QTest::newRow("embed") << "https://www.youtube-nocookie.com/embed/a" << true;
    QTest::newRow("port and credentials") << "https://u:p@m.youtube.com:443/watch?v=a" << true;
    QTest::newRow("look-alike") << "https://notyoutube.com/watch?v=a" << false;
    QTest::newRow("other") << "https://www.bilibili.com/video/BV1" << false;
}

void TestLinkResolver::youtube_hosts()
{
    QFETCH(QString, link);
    QFETCH(bool, youtube);
    QCOMPARE(_is_youtube_host(site_host(_site_key(link))), youtube);
    QVERIFY(!_site_key(link).contains('@'));
}

void TestLinkResolver::error_choice_and_messages_data()
{
    const QString cookies = "/home/u/CorvaneDesktop/cookies.txt";
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("message");
    QTest::newRow("sign-in beats an earlier time-out")
        << QStringList{"ERROR: [youtube] a: Read timed out",
                       "ERROR: [youtube] a: Sign in to confirm you're not a bot"}
        << "YouTube 触发了人机验证（反爬机制）。两个办法：1) 在浏览器安装 cookies 导出扩展（如 Get "
           "cookies.txt LOCALLY），"
           "登录 YouTube 后导出 cookies，保存为 " +
               cookies +
               " 再重试；2) 若 cookies 是新导出的仍被拦，多为当前代理节点的 IP 被 YouTube 风控（数据中心 IP "
               "常见），"
               "在代理软件里换一个节点后重试。";
    QTest::newRow("412")
        << QStringList{"ERROR: Connection reset by peer",
                       "ERROR: [BiliBili] 1: HTTP Error 412: Precondition Failed"}
        << "该站点触发了反爬校验（HTTP 412）。请用同一浏览器扩展登录该网站后导出它的 cookies，追加合并到 " +
               cookies + "（保留文件首行 # Netscape 格式头）再重试。";
    QTest::newRow("unavailable (wider 'removed')")
        << QStringList{"ERROR: this upload was removed by the uploader"}
        << "该视频无法访问：可能已被删除、设为私享/"
           "会员专属、需要登录，或在当前网络所在地区被限制。换个视频，或用能正常打开它的浏览器导出cookies "
           "后重试（普通公开视频不受影响）。";
    QTest::newRow("format")
        << QStringList{"ERROR: [youtube] a: Requested format is not available"}
        << "未找到可播放的清晰度格式（该视频可能只有超高分辨率的分离流）。已放宽格式选择，";
    QTest::newRow("first non-transport error, as it stands")
        << QStringList{"ERROR: Unable to connect to proxy", "  ERROR: Unsupported URL: https://x.example/  ",
                       "ERROR: odd"}
        << "ERROR: Unsupported URL: https://x.example/";
    QTest::newRow("all transport: the last")
        << QStringList{"ERROR: timed out", "ERROR: Connection refused"} << "ERROR: Connection refused";
    QTest::newRow("none collected") << QStringList{} << "链接解析失败";
}

void TestLinkResolver::error_choice_and_messages()
{
    QFETCH(QStringList, errors);
    QFETCH(QString, message);
    const QString chosen = _pick_error(errors);
    const QString got = chosen.isEmpty() ? QStringLiteral("链接解析失败")
                                         : _user_message(chosen, "/home/u/CorvaneDesktop/cookies.txt");
    if (message.endsWith("，"))
        QVERIFY2(got.startsWith(message) && got.size() > message.size(), qPrintable(got));
    else
        QCOMPARE(got, message);
}

void TestLinkResolver::extractor_errors_are_redacted()
{
    const QString raw = "ERROR: unable to download https://user:pw123@cdn.example/v.mp4?sig=abc&expire=9 "
                        "via http://alice:hunter2@127.0.0.1:7890 (token=xyz)";
    const QString got = _redact_extractor_error(raw);
    for (const char *secret : {"pw123", "sig=abc", "expire=9", "hunter2", "xyz"})
        QVERIFY2(!got.contains(secret), qPrintable(got));
    QVERIFY(got.contains("cdn.example/v.mp4"));
    QVERIFY(got.contains("127.0.0.1:7890"));
}

void TestLinkResolver::real_extractor_reads_loopback_page_and_file()
{
    if (!QFileInfo::exists("/usr/bin/yt-dlp"))
        QSKIP("yt-dlp is not installed");
    qputenv("CORVANE_YTDLP", "/usr/bin/yt-dlp");
    const QString page = QString::fromStdString(server_.url("/lesson"));
    QCOMPARE(resolve_video_url(page), QString::fromStdString(server_.url("/media/clip")));
    QCOMPARE(get_last_page_url().value_or(QString()), page);
    QVERIFY(!get_last_used_proxy().has_value());
    QCOMPARE(header(get_last_http_headers(), "Referer"), page);
    QVERIFY(!header(get_last_http_headers(), "User-Agent").isEmpty());
    QVERIFY(!get_last_audio_url().has_value());

    // A media file at an address without a media extension goes through the extractor too.
    const QString file = QString::fromStdString(server_.url("/media/clip"));
    QCOMPARE(resolve_video_url(file), file);
    QCOMPARE(get_last_page_url().value_or(QString()), file);

    // The site's own failure comes back as the message.
    const QString missing =
        message_of([&] { resolve_video_url(QString::fromStdString(server_.url("/gone"))); });
    QVERIFY2(missing.contains("404"), qPrintable(missing));
    qunsetenv("CORVANE_YTDLP");
}

void TestLinkResolver::only_http_links_reach_the_extractor()
{
    FakeExtractor fake;
    fake.set_scenario(Json::array({FakeExtractor::ok(merged_info("https://cdn.example/v"))}));
    const QString marker = home_->path() + "/ran";
    for (const QString &link :
         QStringList{"--exec=touch " + marker, "--exec touch " + marker, "file:///etc/passwd",
                     "https://site.example/a --exec touch " + marker, "ytsearch:lesson"}) {
        const QString got = message_of([&] { resolve_video_url(link); });
        QCOMPARE(got, QStringLiteral("只支持以 http:// 或 https:// 开头的视频链接"));
    }
    QCOMPARE(fake.calls().size(), size_t(0));
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(message_of([] { resolve_video_url("   "); }), QStringLiteral("请输入视频链接"));

    // With the real extractor, a link is never read as an option either.
    const QStringList args = extractor_args({"https://a.example/-x", "best", std::nullopt, {}}, {});
    QCOMPARE(args.at(args.size() - 2), QString("--"));
    QVERIFY(args.contains("--ignore-config"));
}

void TestLinkResolver::separate_audio_and_extractor_arguments()
{
    FakeExtractor fake;
    const Json info = {
        {"webpage_url", "https://site.example/watch"},
        {"http_headers", {{"User-Agent", "page-UA"}}},
        {"requested_formats",
         {{{"url", "https://cdn.example/video"},
           {"http_headers", {{"User-Agent", "UA-v"}, {"Cookie", "SID=1"}}}},
          {{"url", "https://cdn.example/audio"}}}},
        {"formats", {{{"url", "https://cdn.example/a2"}, {"vcodec", "none"}, {"acodec", "mp4a"}}}}};
    fake.set_scenario(Json::array({FakeExtractor::ok(info)}));
    QCOMPARE(resolve_video_url("https://site.example/watch"), QString("https://cdn.example/video"));
    QCOMPARE(header(get_last_http_headers(), "User-Agent"), QString("UA-v"));
    // The cookies file is handed to stream requests instead; a Cookie header is never kept.
    QVERIFY(header(get_last_http_headers(), "Cookie").isEmpty());
    QCOMPARE(get_last_audio_url().value_or(QString()), QString("https://cdn.example/audio"));
    QCOMPARE(header(get_last_audio_headers(), "User-Agent"), QString("page-UA"));
    QVERIFY(!get_last_asr_url().has_value());

    const auto calls = fake.calls();
    QCOMPARE(calls.size(), size_t(1));
    QCOMPARE(calls[0]["proxy"], Json("")); // the direct route says so explicitly
    QCOMPARE(calls[0]["link"], Json("https://site.example/watch"));
    QCOMPARE(QString::fromStdString(calls[0]["format"]), _format_selector(720));
    const auto args = calls[0]["args"];
    QCOMPARE(args[args.size() - 2], Json("--"));
    QVERIFY(calls[0]["cookies"].is_null());
}

void TestLinkResolver::merged_stream_picks_audio_for_live_subtitles()
{
    FakeExtractor fake;
    Json info = merged_info("https://cdn.example/merged");
    info["formats"] = {
        {{"url", "https://cdn.example/video-only"}, {"vcodec", "avc1"}, {"acodec", "none"}},
        {{"url", "https://cdn.example/opus"},
         {"vcodec", "none"},
         {"acodec", "opus"},
         {"ext", "webm"},
         {"abr", 50}},
        {{"url", "https://cdn.example/m4a-hi"},
         {"vcodec", "none"},
         {"acodec", "mp4a"},
         {"ext", "m4a"},
         {"abr", 128}},
        {{"url", "https://cdn.example/m4a-nobr"}, {"vcodec", "none"}, {"acodec", "mp4a"}, {"ext", "m4a"}},
        {{"url", "https://cdn.example/m4a-lo"},
         {"vcodec", "none"},
         {"acodec", "mp4a"},
         {"ext", "m4a"},
         {"abr", 48.5},
         {"http_headers", {{"User-Agent", "UA-a"}}}},
        {{"vcodec", "none"}, {"acodec", "mp4a"}, {"ext", "m4a"}, {"abr", 1}}, // no address
        {{"url", "https://cdn.example/no-acodec"}, {"vcodec", "none"}, {"ext", "m4a"}, {"abr", 2}},
    };
    fake.set_scenario(Json::array({FakeExtractor::ok(info)}));
    QCOMPARE(resolve_video_url("https://site.example/watch"), QString("https://cdn.example/merged"));
    QCOMPARE(get_last_asr_url().value_or(QString()), QString("https://cdn.example/m4a-lo"));
    QCOMPARE(header(get_last_asr_headers(), "User-Agent"), QString("UA-a"));
    QVERIFY(!get_last_audio_url().has_value());
}

void TestLinkResolver::playlist_part_from_link()
{
    FakeExtractor fake;
    const Json playlist = {{"_type", "playlist"},
                           {"entries",
                            {merged_info("https://cdn.example/p1"), nullptr,
                             merged_info("https://cdn.example/p2"), merged_info("https://cdn.example/p3")}}};
    const Json multipart = {
        {"entries", {merged_info("https://cdn.example/m1"), merged_info("https://cdn.example/m2")}}};
    fake.set_scenario(Json::array(
        {FakeExtractor::ok(multipart, {{"link", "multi"}}),
         FakeExtractor::ok({{"_type", "playlist"}, {"entries", Json::array()}}, {{"link", "empty"}}),
         FakeExtractor::ok(playlist)}));
    QCOMPARE(resolve_video_url("https://site.example/v?p=3"), QString("https://cdn.example/p3"));
    QCOMPARE(resolve_video_url("https://site.example/v?p=7"), QString("https://cdn.example/p3"));
    QCOMPARE(resolve_video_url("https://site.example/v?p=0"), QString("https://cdn.example/p1"));
    QCOMPARE(resolve_video_url("https://site.example/v"), QString("https://cdn.example/p1"));
    QCOMPARE(resolve_video_url("https://site.example/multi?p=2"), QString("https://cdn.example/m2"));
    QCOMPARE(message_of([] { resolve_video_url("https://site.example/empty"); }),
             QStringLiteral("未找到可播放的分集"));
}

void TestLinkResolver::private_cookie_copy_per_run()
{
    FakeExtractor fake;
    const QByteArray exported = "# Netscape HTTP Cookie File\n.site.example\tTRUE\t/\tTRUE\t0\tSID\tabc\n";
    QFile f(home_->data("cookies.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(exported);
    f.close();
    Json rule = FakeExtractor::ok(merged_info("https://cdn.example/v"));
    rule["touch_cookies"] = true;
    fake.set_scenario(Json::array({rule}));
    resolve_video_url("https://site.example/a");
    resolve_video_url("https://site.example/b");
    const auto calls = fake.calls();
    QCOMPARE(calls.size(), size_t(2));
    for (const auto &call : calls) {
        QCOMPARE(call["cookie_mode"], Json("0o600"));
        QCOMPARE(QByteArray::fromStdString(call["cookie_content"]), exported); // never the previous run's jar
        QVERIFY(QString::fromStdString(call["cookies"]) != home_->data("cookies.txt"));
        QVERIFY(!QFile::exists(QString::fromStdString(call["cookies"]))); // gone after the run
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), exported);
}

void TestLinkResolver::direct_link_fetches_nothing()
{
    FakeExtractor fake;
    fake.set_scenario(Json::array({FakeExtractor::ok(merged_info("https://cdn.example/v"))}));
    resolve_video_url("https://site.example/watch");
    QVERIFY(get_last_page_url().has_value());
    const QString direct = "https://cdn.example/movie.MP4?token=1";
    QCOMPARE(resolve_video_url("  " + direct + " "), direct);
    QCOMPARE(fake.calls().size(), size_t(1));
    QVERIFY(!get_last_page_url().has_value());
    QVERIFY(get_last_http_headers().isEmpty());
}

void TestLinkResolver::failure_keeps_published_state()
{
    FakeExtractor fake;
    fake.set_scenario(Json::array(
        {FakeExtractor::fail("[generic] Unsupported URL: https://bad.example/", {{"link", "bad"}}),
         FakeExtractor::ok(merged_info("https://cdn.example/v"))}));
    resolve_video_url("https://site.example/watch");
    const QString failed = message_of([] { resolve_video_url("https://bad.example/"); });
    QCOMPARE(failed, QString("ERROR: [generic] Unsupported URL: https://bad.example/"));
    QCOMPARE(message_of([] { resolve_video_url(""); }), QStringLiteral("请输入视频链接"));
    QCOMPARE(get_last_page_url().value_or(QString()), QString("https://site.example/watch"));
    QCOMPARE(header(get_last_http_headers(), "User-Agent"), QString("UA/1"));
}

void TestLinkResolver::only_direct_route_without_proxy()
{
    FakeExtractor fake;
    fake.set_scenario(Json::array({FakeExtractor::fail("Connection refused")}));
    QCOMPARE(message_of([] { resolve_video_url("https://site.example/x"); }),
             QString("ERROR: Connection refused"));
    QCOMPARE(fake.calls().size(), size_t(1));
    QCOMPARE(fake.calls()[0]["proxy"], Json(""));
    QCOMPARE(probes_.load(), 0);
}

void TestLinkResolver::tls_probe_orders_routes()
{
    use_proxy(true);
    FakeExtractor fake;
    fake.set_scenario(Json::array({FakeExtractor::fail("Connection reset by peer", {{"proxy", ""}}),
                                   FakeExtractor::ok(merged_info("https://cdn.example/v"))}));
    // Reachable directly: direct first, then the proxy.
    reachable_ = true;
    QCOMPARE(resolve_video_url("https://open.example/a"), QString("https://cdn.example/v"));
    auto calls = fake.calls();
    QCOMPARE(calls.size(), size_t(2));
    QCOMPARE(calls[0]["proxy"], Json(""));
    QCOMPARE(calls[1]["proxy"], Json("http://127.0.0.1:" + std::to_string(proxy_->port())));
    QCOMPARE(probes_.load(), 1);

    // Handshake fails: the proxied attempt comes first, the direct one stays as the fallback.
    fake.set_scenario(Json::array({FakeExtractor::fail("timed out", {{"proxy", ""}}),
                                   FakeExtractor::fail("HTTP Error 403: Forbidden")}));
    reachable_ = false;
    message_of([] { resolve_video_url("https://blocked.example/a"); });
    calls = fake.calls();
    QCOMPARE(calls.size(), size_t(2));
    QVERIFY(calls[0]["proxy"] != Json(""));
    QCOMPARE(calls[1]["proxy"], Json(""));
    QCOMPARE(probes_.load(), 2);

    // The answer is kept per host for the process.
    message_of([] { resolve_video_url("https://blocked.example/b"); });
    QCOMPARE(probes_.load(), 2);
}

void TestLinkResolver::real_tls_probe_needs_a_handshake()
{
    // An open port alone proves nothing: a poisoned lookup may lead to any server on 443.
    FakeTcpServer plain("HTTP/1.1 400 Bad Request\r\n\r\n");
    FakeTcpServer silent("");
    QElapsedTimer t;
    t.start();
    QVERIFY(!tls_handshake_ok("127.0.0.1", plain.port(), 300));
    QVERIFY(!tls_handshake_ok("127.0.0.1", silent.port(), 300));
    QVERIFY(!tls_handshake_ok("127.0.0.1", FakeTcpServer::closed_port(), 300));
    QVERIFY(t.elapsed() < 3000);
    QCOMPARE(site_host("user:pw@Example.com:8443"), QString("Example.com"));
    QCOMPARE(site_host("[::1]:443"), QString("::1"));
    QVERIFY(direct_tls_reachable(""));   // nothing to probe counts as reachable
}

void TestLinkResolver::route_learning_and_hints_file()
{
    use_proxy(true);
    FakeExtractor fake;
    const QString hints = home_->data("cache/route_hints.json");
    fake.set_scenario(Json::array({FakeExtractor::fail("Connection reset by peer", {{"proxy", ""}}),
                                   FakeExtractor::ok(merged_info("https://cdn.example/v"))}));
    resolve_video_url("https://Video.Example:8443/a");
    QCOMPARE(get_last_used_proxy().value_or(QString()), "127.0.0.1:" + QString::number(proxy_->port()));
    QFile f(hints);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(Json::parse(f.readAll().toStdString()), Json({{"proxy_first", {"video.example:8443"}}}));
    f.close();

    // A new process reads the file: the proxied route first, without any TLS probe.
    _reset_route_state();
    probes_ = 0;
    fake.set_scenario(Json::array({FakeExtractor::ok(merged_info("https://cdn.example/v"))}));
    resolve_video_url("https://video.example:8443/b");
    QVERIFY(fake.calls()[0]["proxy"] != Json(""));
    QCOMPARE(probes_.load(), 0);

    // A direct success takes the site out and rewrites the file; a second one leaves it alone.
    fake.set_scenario(
        Json::array({FakeExtractor::fail("Connection refused",
                                         {{"proxy", "http://127.0.0.1:" + std::to_string(proxy_->port())}}),
                     FakeExtractor::ok(merged_info("https://cdn.example/v"))}));
    resolve_video_url("https://video.example:8443/c");
    QVERIFY(!get_last_used_proxy().has_value());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(Json::parse(f.readAll().toStdString()), Json({{"proxy_first", Json::array()}}));
    f.close();
    QVERIFY(QFile::remove(hints));
    resolve_video_url("https://video.example:8443/d");
    QVERIFY(!QFile::exists(hints));
    QCOMPARE(QDir(home_->data("cache")).entryList(QDir::Files).size(), 0); // no temporary left behind

    // A damaged file only means nothing is learned yet.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"proxy_first\": [\"video.example:8443\", 7, null");
    f.close();
    _reset_route_state();
    QVERIFY(!route_hint_proxy_first("video.example:8443"));
}

void TestLinkResolver::youtube_clients_and_seek_probe()
{
    FakeExtractor fake;
    const std::string refuses = server_.url("/stream/refuses");
    const std::string seeks = server_.url("/stream/seeks");
    fake.set_scenario(Json::array({FakeExtractor::ok(merged_info(refuses), {{"client", "web_embedded"}}),
                                   FakeExtractor::ok(merged_info(seeks), {{"client", ""}})}));
    const QString link = "https://www.youtube.com/watch?v=abc";
    QCOMPARE(resolve_video_url(link), QString::fromStdString(seeks));
    auto calls = fake.calls();
    QCOMPARE(calls.size(), size_t(2));
    QCOMPARE(calls[0]["client"], Json("web_embedded"));
    QCOMPARE(calls[1]["client"], Json(""));

    // The default client fails: the first stream is still better than nothing.
    fake.set_scenario(
        Json::array({FakeExtractor::ok(merged_info(refuses), {{"client", "web_embedded"}}),
                     FakeExtractor::fail("[youtube] abc: Sign in to confirm you're not a bot")}));
    QCOMPARE(resolve_video_url(link), QString::fromStdString(refuses));

    // A stream that answers the probe (even 416 for a short video) ends the search at once.
    for (const std::string &path : {seeks, server_.url("/stream/short")}) {
        fake.set_scenario(Json::array({FakeExtractor::ok(merged_info(path))}));
        QCOMPARE(resolve_video_url(link), QString::fromStdString(path));
        QCOMPARE(fake.calls().size(), size_t(1));
    }
    // Other sites know one client only.
    fake.set_scenario(Json::array({FakeExtractor::ok(merged_info(refuses))}));
    resolve_video_url("https://site.example/v");
    QCOMPARE(fake.calls().size(), size_t(1));
    QCOMPARE(fake.calls()[0]["client"], Json(""));
}

void TestLinkResolver::all_failed_messages()
{
    FakeExtractor fake;
    // YouTube, no proxy anywhere, and the network failed: advise a proxy.
    fake.set_scenario(Json::array({FakeExtractor::fail(
        "Unable to download API page: <urlopen error [Errno 111] Connection refused>")}));
    QCOMPARE(message_of([] { resolve_video_url("https://youtu.be/abc"); }), youtube_no_proxy_message());
    QCOMPARE(fake.calls().size(), size_t(2)); // both clients, direct only

    // Direct timed out, the proxy reached the sign-in check: the sign-in message.
    use_proxy(true);
    reachable_ = true;
    fake.set_scenario(Json::array(
        {FakeExtractor::fail("[youtube] abc: Read timed out.", {{"proxy", ""}}),
         FakeExtractor::fail("[youtube] abc: Sign in to confirm you're not a bot. Use --cookies")}));
    const QString got = message_of([] { resolve_video_url("https://www.youtube.com/watch?v=abc"); });
    QVERIFY2(got.startsWith(SIGN_IN_PREFIX), qPrintable(got));
    QVERIFY(got.contains(home_->data("cookies.txt")));

    // Secrets in the extractor's error never reach the message.
    fake.set_scenario(Json::array(
        {FakeExtractor::fail("odd answer from https://cdn.example/v?sig=SECRET1&x=1 token=SECRET2")}));
    const QString odd = message_of([] { resolve_video_url("https://site.example/v"); });
    QVERIFY(odd.contains("cdn.example/v"));
    QVERIFY2(!odd.contains("SECRET1") && !odd.contains("SECRET2"), qPrintable(odd));
}

void TestLinkResolver::refresh_of_old_page_changes_nothing()
{
    FakeExtractor fake;
    const QString go = fake.path("go");
    Json slow = FakeExtractor::ok(merged_info("https://cdn.example/a-fresh"), {{"link", "page-a"}});
    slow["wait_for"] = go.toStdString();
    fake.set_scenario(
        Json::array({FakeExtractor::ok(merged_info("https://cdn.example/a"), {{"link", "page-a"}})}));
    resolve_video_url("https://site.example/page-a");
    QVERIFY(!refresh_resolve("https://site.example/other").has_value());
    QCOMPARE(fake.calls().size(), size_t(1)); // not the current page: nothing fetched

    fake.set_scenario(
        Json::array({slow, FakeExtractor::ok(merged_info("https://cdn.example/b"), {{"link", "page-b"}})}));
    std::optional<ResolveSnapshot> refreshed = ResolveSnapshot{};
    std::thread refresher([&] { refreshed = refresh_resolve("https://site.example/page-a"); });
    QTRY_COMPARE(fake.calls().size(), size_t(1));
    Json b = merged_info("https://cdn.example/b");
    b["http_headers"] = {{"User-Agent", "UA-b"}};
    fake.set_scenario(Json::array({slow, FakeExtractor::ok(b, {{"link", "page-b"}})}));
    resolve_video_url("https://site.example/page-b");
    QFile(go).open(QIODevice::WriteOnly);
    refresher.join();
    QVERIFY(!refreshed.has_value());
    QCOMPARE(get_last_page_url().value_or(QString()), QString("https://site.example/page-b"));
    QCOMPARE(header(get_last_http_headers(), "User-Agent"), QString("UA-b"));

    // A refresh of the current page publishes its fresh headers.
    Json fresh = merged_info("https://cdn.example/b2");
    fresh["http_headers"] = {{"User-Agent", "UA-b2"}};
    fake.set_scenario(Json::array({FakeExtractor::ok(fresh)}));
    const auto again = refresh_resolve("https://site.example/page-b");
    QVERIFY(again.has_value());
    QCOMPARE(again->video_url, QString("https://cdn.example/b2"));
    QCOMPARE(header(get_last_http_headers(), "User-Agent"), QString("UA-b2"));
}

void TestLinkResolver::late_resolution_of_old_link_is_not_published()
{
    FakeExtractor fake;
    const QString go = fake.path("go");
    Json slow = FakeExtractor::ok(merged_info("https://cdn.example/a"), {{"link", "page-a"}});
    slow["wait_for"] = go.toStdString();
    fake.set_scenario(
        Json::array({slow, FakeExtractor::ok(merged_info("https://cdn.example/b"), {{"link", "page-b"}})}));
    QString late;
    std::thread first([&] { late = resolve_video_url("https://site.example/page-a"); });
    QTRY_COMPARE(fake.calls().size(), size_t(1));
    resolve_video_url("https://site.example/page-b");
    QFile(go).open(QIODevice::WriteOnly);
    first.join();
    QCOMPARE(late, QString("https://cdn.example/a"));
    QCOMPARE(get_last_page_url().value_or(QString()), QString("https://site.example/page-b"));
}

void TestLinkResolver::missing_extractor_hands_link_to_player()
{
    qputenv("CORVANE_YTDLP", QFile::encodeName(home_->path() + "/no-such-extractor"));
    QCOMPARE(resolve_video_url("https://site.example/watch"), QString("https://site.example/watch"));
    QVERIFY(get_last_http_headers().isEmpty());
    QVERIFY(!get_last_used_proxy().has_value());
    qunsetenv("CORVANE_YTDLP");
}

QTEST_GUILESS_MAIN(TestLinkResolver)
#include "test_link_resolver.moc"
