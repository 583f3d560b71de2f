/*
 * Follows a link from the resolver to the addresses a player opens: resolve_video_url gives the
 * video address, prepare_network_playback splits it into media, audio slave and speech-recognition
 * source, and fetch_range then reads those addresses as a player would. The relay is one instance
 * for the whole process, so its routes outlive a test function. The order of the slots therefore
 * matters: the direct link must come first, while no route exists, and the merged stream must
 * follow the separate audio whose route it expects to be gone.
 */
#include "fakes/fake_extractor.h"
#include "fakes/fake_stream_server.h"
#include "fakes/temp_home.h"
#include "player/core/link_resolver.h"
#include "player/core/network_playback.h"
#include "player/core/stream_relay.h"
#include "utils/proxy_discovery.h"

#include <QtTest>

using Json = nlohmann::json;

namespace {

// Bypasses proxies because the addresses read are on loopback; the time-outs turn a relay that
// hangs into a failed comparison instead of a stuck run.
HttpResponse fetch_range(const QString &url, const QByteArray &range)
{
    HttpRequest r;
    r.url = url;
    r.proxy_mode = ProxyMode::None;
    r.connect_timeout_ms = 2000;
    r.read_timeout_ms = 5000;
    r.headers.append({"Range", range});
    return http_request(r);
}

} // namespace

// The network branch of playback with the process-wide relay and the real resolver (the
// extractor is a fake answering with streams on a loopback server).
class TestNetworkPlayback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void direct_link_is_opened_as_it_is();
    void separate_audio_goes_through_the_relay_and_heals();
    void merged_stream_gets_an_asr_route();
    void asr_source_round_trip();

private:
    // Declared first and so destroyed last: the server and the extractor go before the home
    // directory does.
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<FakeStreamServer> up_;
    std::unique_ptr<FakeExtractor> fake_;
};

void TestNetworkPlayback::initTestCase()
{
    home_ = std::make_unique<TempHome>();
    // An empty list is a setting of its own, not the same as std::nullopt: it leaves no port to
    // scan, so the result does not depend on what listens on this machine.
    _set_proxy_scan_ports(QList<int>{});
    up_ = std::make_unique<FakeStreamServer>();
    fake_ = std::make_unique<FakeExtractor>();
}

void TestNetworkPlayback::cleanupTestCase()
{
    cleanup_temp_captions();
    fake_.reset();
    _set_proxy_scan_ports(std::nullopt);
}

void TestNetworkPlayback::direct_link_is_opened_as_it_is()
{
    const QString link = "https://cdn.example/lesson.mp4";
    QCOMPARE(resolve_video_url(link), link);
    const NetworkPlayback p = prepare_network_playback(link);
    QCOMPARE(p.media_url, link);
    QVERIFY(p.audio_slave.isEmpty());
    QCOMPARE(p.asr_source, link);
    // Holds because no earlier slot has registered a route with the shared relay.
    QVERIFY(!StreamRelay::instance().route("video").has_value());
}

void TestNetworkPlayback::separate_audio_goes_through_the_relay_and_heals()
{
    const Json headers = {{"User-Agent", "UA/1"}};
    auto info = [&](const std::string &video) {
        return Json{{"requested_formats",
                     {{{"url", up_->url(video)}, {"http_headers", headers}},
                      {{"url", up_->url("/blob")}, {"http_headers", headers}}}}};
    };
    // The video address is dead from the start while the audio address works, so the audio read
    // below passes without healing and the video read has to heal.
    fake_->set_scenario(Json::array({FakeExtractor::ok(info("/expired"))}));
    const QString page = "https://site.example/watch?v=1";
    const QString video = resolve_video_url(page);
    const NetworkPlayback p = prepare_network_playback(video);
    const QString base = StreamRelay::instance().base_url();
    QCOMPARE(p.media_url, base + "/video");
    QCOMPARE(p.audio_slave, base + "/audio");
    // A separate audio stream can serve speech recognition as well, so no third route is made.
    QCOMPARE(p.asr_source, p.audio_slave);
    QVERIFY(!StreamRelay::instance().route("asr").has_value());

    const HttpResponse audio = fetch_range(p.audio_slave, "bytes=10-19");
    QCOMPARE(audio.status, 206);
    QCOMPARE(audio.body, QByteArray::fromStdString(up_->blob().substr(10, 10)));

    // The video address has died: the relay re-resolves the page and the same local address
    // serves the fresh stream.
    fake_->set_scenario(Json::array({FakeExtractor::ok(info("/fresh"))}));
    const HttpResponse healed = fetch_range(p.media_url, "bytes=0-99");
    QCOMPARE(healed.status, 206);
    QCOMPARE(healed.body, QByteArray::fromStdString(up_->blob().substr(0, 100)));
    // Counts from the second set_scenario on; the resolution that opened the page is not in it.
    QCOMPARE(fake_->calls().size(), size_t(1));
    QCOMPARE(fake_->calls()[0]["link"], Json(page.toStdString()));
    QCOMPARE(get_last_page_url().value_or(QString()), page);
}

void TestNetworkPlayback::merged_stream_gets_an_asr_route()
{
    // The top-level address carries picture and sound together; the entry with vcodec "none" is
    // the sound-only stream that the asr route must point at.
    const Json info = {
        {"url", up_->url("/blob")},
        {"http_headers", {{"User-Agent", "UA/1"}}},
        {"formats", {{{"url", up_->url("/fresh")}, {"vcodec", "none"}, {"acodec", "mp4a"}, {"ext", "m4a"}}}}};
    fake_->set_scenario(Json::array({FakeExtractor::ok(info)}));
    const QString video = resolve_video_url("https://site.example/watch?v=2");
    const NetworkPlayback p = prepare_network_playback(video);
    const QString base = StreamRelay::instance().base_url();
    QCOMPARE(p.media_url, base + "/video");
    QVERIFY(p.audio_slave.isEmpty());
    QCOMPARE(p.asr_source, base + "/asr");
    QCOMPARE(StreamRelay::instance().route("asr")->target, up_->qurl("/fresh"));
    // The previous video's audio route died with it.
    QVERIFY(!StreamRelay::instance().route("audio").has_value());
    QCOMPARE(fetch_range(p.asr_source, "bytes=0-9").status, 206);
}

void TestNetworkPlayback::asr_source_round_trip()
{
    set_asr_source(QStringLiteral("http://127.0.0.1:1/x/asr"));
    QCOMPARE(get_asr_source().value_or(QString()), QString("http://127.0.0.1:1/x/asr"));
    set_asr_source(std::nullopt);
    QVERIFY(!get_asr_source().has_value());
}

QTEST_GUILESS_MAIN(TestNetworkPlayback)
#include "test_network_playback.moc"
