/*
 * Exercises the xfyun_eval client from its text, frame and report helpers up to whole assessments
 * against a local fake service. The table-driven tests give a helper one input per row; the
 * exchange tests write a WAV take, call assess() and then look at what ise_ received, at the
 * result or at the failure message. Before each row init() builds a new home, service, endpoint
 * override and clock, and resets the proxy state that the client keeps for the whole process.
 * Tests that need a broken direct route change the override after init() has pointed it at ise_.
 */
#include "audio/wav.h"
#include "fakes/fake_connect_proxy.h"
#include "fakes/fake_ise_service.h"
#include "fakes/fake_tcp_server.h"
#include "fakes/raw_tcp_server.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "fakes/test_support.h"
#include "pronunciation/eval_common.h"
#include "pronunciation/xfyun_eval.h"
#include "utils/proxy_discovery.h"

#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {

const QString NETWORK_ADVICE =
    QStringLiteral("请检查网络是否可达、防火墙/安全软件是否拦截 wss 连接，稍后重试");

// Wraps the given nodes in the outer elements of a report. Nothing is escaped, so inner must
// already be well-formed XML; the apostrophe in can't is fine because the attributes use double
// quotes.
QByteArray report(const QString &inner)
{
    return (QStringLiteral(
                "<?xml version=\"1.0\" ?><xml_result><read_sentence lan=\"en\" type=\"study\"><rec_paper>")
            + inner + QStringLiteral("</rec_paper></read_sentence></xml_result>"))
        .toUtf8();
}

// Builds the closing message: code 0, status 2 and the XML in Base64 under data. Entries of extra
// are merged into data and would replace status or data if they had the same key.
QByteArray final_answer(const QByteArray &xml, const Json &extra = Json::object())
{
    Json data = {{"status", 2}, {"data", xml.toBase64().toStdString()}};
    data.update(extra);
    return QByteArray::fromStdString(Json{{"code", 0}, {"message", "success"}, {"data", data}}.dump());
}

// "word=score/mark" per record, "!" after a word counted as not read.
QString describe(const AssessmentResult &r)
{
    QStringList out;
    // A result without word_details and one with an empty list both give an empty string. Scores
    // go through arg(double), which drops trailing zeros: 4.0 is written as 4, and 2.44 stays
    // 2.44.
    for (const WordAssessment &w : r.word_details.value_or(QList<WordAssessment>()))
        out.append(
            QStringLiteral("%1=%2/%3%4").arg(w.word).arg(w.score).arg(w.dp_message, w.missing ? "!" : ""));
    return out.join(QLatin1Char(' '));
}

QString word(const char *content, const char *score, const char *mark = "0")
{
    return QStringLiteral("<word content=\"%1\" dp_message=\"%3\" total_score=\"%2\"><syll content=\"x\" "
                          "syll_score=\"%2\"/></word>")
        .arg(QLatin1String(content), QLatin1String(score), QLatin1String(mark));
}

// Makes audio whose bytes tell where they belong: as unsigned values they run from 1 to 251 and
// start again. None is zero, so padding stands out, and 1280 is no multiple of 251, so a repeated
// frame shows: byte 0 is 1, but byte 1280 is 1 + 1280 % 251 = 26.
QByteArray pcm_of(int bytes)
{
    QByteArray pcm(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        pcm[i] = char(1 + i % 251);
    return pcm;
}

} // namespace

class TestXfyunEval : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void reference_and_category_data();
    void reference_and_category();
    void audio_frames_data();
    void audio_frames();
    void report_parsing_data();
    void report_parsing();
    void addresses_scrubbed_data();
    void addresses_scrubbed();
    void assessment_through_fake();
    void scripted_faults_data();
    void scripted_faults();
    void proxy_route_learnt();
    void debug_log_keeps_no_secrets();
    void proxy_with_credentials_not_used();
    void other_formats_converted_then_removed();

private:
    QString recording(int pcm_bytes);
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
    std::unique_ptr<FakeIseService> ise_;
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs once before the first test. Setting the switch in debug_log_keeps_no_secrets() would be too
// late, since other tests have assessed by then.
void TestXfyunEval::initTestCase()
{
    // Read by the client once, at its first assessment.
    qputenv("XFYUN_ISE_DEBUG", "1");
}

void TestXfyunEval::init()
{
    home_ = std::make_unique<TempHome>();
    dir_ = std::make_unique<QTemporaryDir>();
    ise_ = std::make_unique<FakeIseService>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(xfyun_eval::SERVICE_ID), ise_->base());
    clock_ = std::make_unique<FastServiceClock>(0.05);
    // Proxy variables of the machine would open another route and upset the connection counts.
    // They are removed for the rest of the process and not put back.
    for (const char *name :
         {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
        qunsetenv(name);
    // With no ports to scan and an empty cache, the routes are the direct one and, where a test
    // sets it, network_proxy.
    _set_proxy_scan_ports(QList<int>());
    clear_proxy_cache();
    // The learnt route outlives a test: debug_log_keeps_no_secrets() ends with the proxy
    // preferred, while the test after it counts connections from a start on the direct route.
    xfyun_eval::_set_proxy_first(false);
    // The keys come from the fake itself, so the signature it checks will match. Later tests hand
    // put_settings() just the entry they change and count on these staying in place.
    put_settings({{"xfyun_app_id", ise_->app_id},
                  {"xfyun_api_key", ise_->api_key},
                  {"xfyun_api_secret", ise_->api_secret},
                  {"xfyun_ise_category", "auto"}});
    // The default report. The chapter's 4.1 differs from the sentence's 3.9 and from the last
    // word's 4.0, so the result shows which node the overall score came from.
    ise_->payload = report(
        QStringLiteral("<read_chapter content=\"I can't go\" total_score=\"4.1\" accuracy_score=\"3.8\" "
                       "fluency_score=\"3.6\" integrity_score=\"5.0\" standard_score=\"3.9\">"
                       "<sentence content=\"I can't go\" index=\"0\" total_score=\"3.9\">")
        + word("i", "4.2") + word("can't", "3.5") + word("go", "4.0")
        + QStringLiteral("</sentence></read_chapter>"));
}

// Takes things down in the reverse order of init(), so the endpoint override goes before the
// service whose address it holds.
void TestXfyunEval::cleanup()
{
    clock_.reset();
    endpoints_.reset();
    ise_.reset();
    dir_.reset();
    home_.reset();
    clear_proxy_cache();
}

// Writes a 16 kHz take under a fixed name, so a second call in the same test replaces the file.
// The QFile closes as the function returns, which puts the audio on disk before the caller can
// open the path.
QString TestXfyunEval::recording(int pcm_bytes)
{
    const QString path = dir_->filePath(QStringLiteral("take.wav"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(audio::wav_bytes(pcm_of(pcm_bytes), 16000));
    return path;
}

// Under "auto" the category follows the word count of the cleaned text: one word gives read_word,
// ten still give read_sentence and eleven give read_chapter. A configured category is kept even
// for a text of another length.
void TestXfyunEval::reference_and_category_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("cleaned");
    QTest::addColumn<QString>("category");
    QTest::newRow("one word") << "hello"
                              << "auto"
                              << "hello"
                              << "read_word";
    QTest::newRow("Chinese dropped, blanks collapsed") << "你好 hello，\tworld "
                                                       << "auto"
                                                       << "hello world"
                                                       << "read_sentence";
    QTest::newRow("ten words") << "one two three four five six seven eight nine ten"
                               << "auto"
                               << "one two three four five six seven eight nine ten"
                               << "read_sentence";
    QTest::newRow("eleven words") << "one two three four five six seven eight nine ten eleven"
                                  << "auto"
                                  << "one two three four five six seven eight nine ten eleven"
                                  << "read_chapter";
    QTest::newRow("configured value kept") << "hello"
                                           << "read_chapter"
                                           << "hello"
                                           << "read_chapter";
    QTest::newRow("Chinese only") << "你好世界"
                                  << "auto"
                                  << ""
                                  << "read_sentence";
}

void TestXfyunEval::reference_and_category()
{
    QFETCH(QString, reference);
    QFETCH(QString, configured);
    QFETCH(QString, cleaned);
    QFETCH(QString, category);
    QCOMPARE(xfyun_eval::clean_reference(reference), cleaned);
    // An empty reference has nothing to choose a category for, so the "Chinese only" row checks
    // the cleaning alone.
    if (!cleaned.isEmpty())
        QCOMPARE(xfyun_eval::category_for(cleaned, configured), category);
}

void TestXfyunEval::audio_frames_data()
{
    // audio_frames leaves out the parameter frame before the sound and the end frame after it. At
    // 16 kHz, 16-bit mono, the 1280 bytes of a frame last 40 ms.
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("audio_frames");
    QTest::newRow("no audio") << 0 << 0;
    QTest::newRow("exactly one frame") << 1280 << 1;
    QTest::newRow("a 20-byte tail padded") << 1300 << 2;
}

void TestXfyunEval::audio_frames()
{
    QFETCH(int, bytes);
    QFETCH(int, audio_frames);
    const QByteArray pcm = pcm_of(bytes);
    const QStringList frames = xfyun_eval::stream_frames(QStringLiteral("app"), QStringLiteral("read_word"),
                                                         QStringLiteral("hello"), pcm);
    QCOMPARE(frames.size(), audio_frames + 2);
    const Json first = Json::parse(frames.first().toStdString());
    QCOMPARE(first["common"]["app_id"], "app");
    QCOMPARE(first["business"]["text"], "hello");
    QCOMPARE(first["business"]["ent"], "en_vip");
    QCOMPARE(first["data"]["status"], 0);
    QByteArray sent;
    for (int i = 1; i <= audio_frames; ++i) {
        const Json f = Json::parse(frames[i].toStdString());
        QCOMPARE(f["business"]["cmd"], "auw");
        // aus is 1 in each audio frame, not just the first, and turns to 4 in the end frame, which
        // carries no sound of its own.
        QCOMPARE(f["business"]["aus"], 1);
        QCOMPARE(f["data"]["status"], 1);
        const QByteArray piece =
            QByteArray::fromBase64(QByteArray::fromStdString(f["data"]["data"].get<std::string>()));
        QCOMPARE(piece.size(), 1280);
        sent += piece;
    }
    // Joined together, the pieces must give the audio in order and then zeros alone. For 1300
    // bytes that is 2 * 1280 - 1300 = 1260 zeros; the other two rows need none.
    QCOMPARE(sent, pcm + QByteArray(audio_frames * 1280 - bytes, '\0'));
    const Json end = Json::parse(frames.last().toStdString());
    QCOMPARE(end["business"]["aus"], 4);
    QCOMPARE(end["data"]["status"], 2);
    QCOMPARE(end["data"]["data"], "");
}

void TestXfyunEval::report_parsing_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<double>("pronunciation");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("words");
    const QString sentence = QStringLiteral("<sentence content=\"%1\" index=\"%2\" total_score=\"%3\">");
    // Word nodes carry total scores too: without a chapter the last word's score is the overall.
    QTest::newRow("chapter after sentence wins, words aligned by content") << final_answer(
        report(QStringLiteral("<read_chapter total_score=\"4.1\">") + sentence.arg("I can't go", "0", "3.9")
               + word("i", "4.2") + word("can't", "3.5") + word("go", "4.0")
               + QStringLiteral("</sentence></read_chapter>"))) << "I can't go"
                                                                           << 4.1 << "I can't go"
                                                                           << "I=4.2/0 can't=3.5/0 go=4/0";
    // The report stops at "can't", so "go" is filled in from the reference with score 0, mark 16
    // and missing set. The overall is the last word's 2.44 rounded to 2.4, while the word keeps
    // 2.44. The text is what the report holds, not the reference.
    QTest::newRow("word the report lacks is not read")
        << final_answer(report(sentence.arg("I can't", "0", "3.2") + word("i", "4") + word("can't", "2.44")
                               + QStringLiteral("</sentence>")))
        << "I can't go" << 2.4 << "I can't"
        << "I=4/0 can't=2.44/0 go=0/16!";
    // Mark 16 from the service sets missing just as a lacking word does, whereas mark 32 is passed
    // on without it. The overall is the last word's 2.5, not the sentence's 2.
    QTest::newRow("service marks passed through")
        << final_answer(report(sentence.arg("go on", "0", "2") + word("go", "0", "16")
                               + word("on", "2.5", "32") + QStringLiteral("</sentence>")))
        << "go on" << 2.5 << "go on"
        << "go=0/16! on=2.5/32";
    // The third reference word, "the", stands where the report has "a". It doesn't take the 1.0 of
    // "a" but the 3.0 of the first "the" in the report.
    QTest::newRow("replaced repeat takes first same word anywhere") << final_answer(report(
        sentence.arg("the cat a dog", "0", "3") + word("the", "3.0") + word("cat", "4.0") + word("a", "1.0")
        + word("dog", "4.5") + QStringLiteral("</sentence>"))) << "the cat the dog"
                                                                    << 4.5 << "the cat a dog"
                                                                    << "the=3/0 cat=4/0 the=3/0 dog=4.5/0";
    // The sentence with index 1 comes first in the XML. Text and words follow the index, but the
    // overall is 4.0, from the last word as the document is written; after sorting, the last word
    // would be "world" with 3.0.
    QTest::newRow("sentences ordered by index") << final_answer(
        report(sentence.arg("world", "1", "3") + word("world", "3.0") + QStringLiteral("</sentence>")
               + sentence.arg("Hello", "0", "4") + word("hello", "4.0") + QStringLiteral("</sentence>")))
                                                << "Hello world" << 4.0 << "Hello world"
                                                << "Hello=4/0 world=3/0";
    // A complete report with usable scores. If it were parsed behind its document type, the
    // overall would be 4.5, so the expected 0.0 shows that the whole document is turned down, not
    // just the entity.
    const QByteArray tail =
        QByteArrayLiteral("<xml_result><read_sentence><rec_paper><read_chapter content=\"&e;\" "
                          "total_score=\"4.5\"><sentence content=\"&e;\" index=\"0\" "
                          "total_score=\"4.5\"><word content=\"&e;\" total_score=\"4.5\"/>"
                          "</sentence></read_chapter></rec_paper></read_sentence></xml_result>");
    QTest::newRow("document type with an entity refused")
        << final_answer("<?xml version=\"1.0\"?><!DOCTYPE xml_result [<!ENTITY e \"hello\">]>" + tail,
                        {{"rec", "from the envelope"}})
        << "hello" << 0.0 << "from the envelope"
        << "";
    // Expanding the entity would put the content of a local file into the text. The expected
    // "hello" comes from refText: the next row shows that the reference itself isn't used as text.
    QTest::newRow("external entity never read") << final_answer(
        "<?xml version=\"1.0\"?><!DOCTYPE xml_result [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>" + tail,
        {{"refText", "hello"}}) << "hello" << 0.0
                                                << "hello"
                                                << "";
    // The overall stands beside code here, not under data, and 3.26 is rounded to 3.3. With
    // neither a report nor a text entry, text and words stay empty.
    QTest::newRow("envelope scores when no report")
        << QByteArrayLiteral(R"({"code":0,"overall":3.26,"data":{"status":2,"fluency":2}})") << "hello" << 3.3
        << ""
        << "";
}

void TestXfyunEval::report_parsing()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, reference);
    QFETCH(double, pronunciation);
    QFETCH(QString, text);
    QFETCH(QString, words);
    const AssessmentResult r = xfyun_eval::extract_result(answer, reference);
    QCOMPARE(r.source, QStringLiteral("xfyun"));
    // QCOMPARE allows doubles a tiny relative difference, but against 0.0 nothing except zero
    // passes.
    QCOMPARE(r.pronunciation, pronunciation);
    QCOMPARE(r.text, text);
    QCOMPARE(describe(r), words);
}

void TestXfyunEval::addresses_scrubbed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("scrubbed");
    // The cut runs from the question mark to the next blank or quote, or to the end, and takes a
    // fragment with it. Scheme, host and path stay readable.
    QTest::newRow("signed address")
        << "failed: wss://ise-api.example/v2/open-ise?authorization=YXBp&date=Mon&host=x"
        << "failed: wss://ise-api.example/v2/open-ise";
    QTest::newRow("address in quotes, then text") << "GET 'http://127.0.0.1:9/auth?sig=abc#frag' refused"
                                                  << "GET 'http://127.0.0.1:9/auth' refused";
    // A secret is replaced outside addresses too. This one contains a comma and a colon, so
    // stopping at the first punctuation mark would leave part of it.
    QTest::newRow("configured secret elsewhere") << "echo iseSecret,77:zz back"
                                                 << "echo *** back";
}

void TestXfyunEval::addresses_scrubbed()
{
    QFETCH(QString, text);
    QFETCH(QString, scrubbed);
    QCOMPARE(eval_common::scrub(text, {QStringLiteral("iseSecret,77:zz")}), scrubbed);
}

// The whole exchange: signed handshake, parameter frame, paced audio, end frame, final report.
void TestXfyunEval::assessment_through_fake()
{
    // 1300 bytes make two audio frames, four with the parameter and end frames. The full-width
    // stop is dropped, and the three words left give read_sentence.
    const AssessmentResult r = xfyun_eval::assess(recording(1300), QStringLiteral("I can't go。"));
    QCOMPARE(ise_->problem, QString());
    QCOMPARE(ise_->handshakes, 1);
    QCOMPARE(ise_->frames.size(), 4);
    const Json parameters = Json::parse(ise_->frames.first().toStdString());
    QCOMPARE(parameters["business"]["text"], "I can't go");
    QCOMPARE(parameters["business"]["category"], "read_sentence");
    // frames[2] is the second audio frame: the last 20 bytes of the take, from offset 1280, and
    // then padding.
    QCOMPARE(QByteArray::fromBase64(
                 QByteArray::fromStdString(
                     Json::parse(ise_->frames[2].toStdString())["data"]["data"].get<std::string>()))
                 .left(20),
             pcm_of(1300).mid(1280));
    const auto pauses = clock_->pauses();
    QCOMPARE(pauses.size(), size_t(2));
    QCOMPARE(pauses.front(), std::chrono::milliseconds(8));
    QCOMPARE(r.pronunciation, 4.1);
    QCOMPARE(r.accuracy, 3.8);
    QCOMPARE(r.fluency, 3.6);
    QCOMPARE(r.completeness, 5.0);
    // An absent optional turns into -1 and fails the compare. word() gives a syllable the score of
    // its word, so both averages are (4.2 + 3.5 + 4.0) / 3 = 3.9.
    QCOMPARE(r.standard.value_or(-1), 3.9);
    QCOMPARE(r.word_avg.value_or(-1), 3.9);
    QCOMPARE(r.syll_avg.value_or(-1), 3.9);
    QCOMPARE(describe(r), QStringLiteral("I=4.2/0 can't=3.5/0 go=4/0"));
    QCOMPARE(r.detail.value(QStringLiteral("status")).toInt(), 2);
}

void TestXfyunEval::scripted_faults_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("route"); // "fake", "reset", "silent-tcp"
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("secret");   // empty: the right one
    QTest::addColumn<QString>("expected"); // whole message, or "start…end"
    using M = FakeIseService::Mode;
    QTest::newRow("service error code") << int(M::ServiceError) << "fake" << QByteArray() << ""
                                        << "讯飞评测失败：licc limit";
    QTest::newRow("signature refused") << int(M::Report) << "fake" << QByteArray() << "wrong-secret-000"
                                       << "讯飞评测失败：HMAC signature does not match";
    // Here the connection is made but no report comes back. In the last row the handshake itself
    // goes unanswered, which counts as a failed connection and brings the network advice.
    QTest::newRow("service never answers") << int(M::Silent) << "fake" << QByteArray() << ""
                                           << "讯飞评测未返回结果";
    QTest::newRow("closed for time-out") << int(M::CloseTimeout) << "fake" << QByteArray() << ""
                                         << "讯飞评测连接被服务端关闭：Session Timeout";
    // Text that isn't JSON is put under raw and quoted in the message; valid JSON of the wrong
    // shape, as in the next row, gets a general format message.
    QTest::newRow("answer not JSON") << int(M::Raw) << "fake" << QByteArray("busy") << ""
                                     << "讯飞评测失败：{\"raw\":\"busy\"}";
    QTest::newRow("answer not an object") << int(M::Raw) << "fake" << QByteArray("[1,2]") << ""
                                          << "评测返回格式异常";
    // A total of 0 with no recognised text is thrown as a failure with advice, not returned as a
    // score of 0.
    QTest::newRow("nothing heard")
        << int(M::Report) << "fake"
        << report(QStringLiteral("<read_chapter total_score=\"0\" accuracy_score=\"0\"/>")) << ""
        << "未识别到有效语音（总分 0、无识别文本）：请靠近麦克风、录完整句子后再评分；"
           "反复出现请检查系统麦克风权限";
    // The reason in the middle isn't pinned down, so the ellipsis stands for it; the start and the
    // advice at the end still have to match.
    QTest::newRow("connection reset") << int(M::Report) << "reset" << QByteArray() << ""
                                      << QStringLiteral("讯飞评测连接失败：…\n") + NETWORK_ADVICE;
    QTest::newRow("handshake never answered")
        << int(M::Report) << "silent-tcp" << QByteArray() << ""
        << QStringLiteral("讯飞评测连接失败：连接超时（8 秒）\n") + NETWORK_ADVICE;
}

void TestXfyunEval::scripted_faults()
{
    QFETCH(int, mode);
    QFETCH(QString, route);
    QFETCH(QByteArray, payload);
    QFETCH(QString, secret);
    QFETCH(QString, expected);
    ise_->mode = FakeIseService::Mode(mode);
    if (!payload.isEmpty())
        ise_->payload = payload;
    if (!secret.isEmpty())
        put_settings({{"xfyun_api_secret", secret.toStdString()}});
    RawTcpServer reset;
    FakeTcpServer silent(std::string{});
    if (route == QLatin1String("reset"))
        endpoints_->set(QString::fromLatin1(xfyun_eval::SERVICE_ID),
                        QStringLiteral("ws://127.0.0.1:%1").arg(reset.port()));
    if (route == QLatin1String("silent-tcp"))
        endpoints_->set(QString::fromLatin1(xfyun_eval::SERVICE_ID),
                        QStringLiteral("ws://127.0.0.1:%1").arg(silent.port()));

    const QString message =
        failure_of([&] { xfyun_eval::assess(recording(3000), QStringLiteral("I can't go")); });
    const qsizetype gap = expected.indexOf(QStringLiteral("…"));
    if (gap < 0) {
        QCOMPARE(message, expected);
    } else {
        // expected counts the ellipsis as one character and the message must be longer, so at
        // least two characters have to stand in the gap. This also keeps start and end from
        // matching overlapping text.
        QVERIFY2(message.startsWith(expected.left(gap)) && message.endsWith(expected.mid(gap + 1))
                     && message.size() > expected.size(),
                 qPrintable(message));
    }
    QVERIFY2(!message.contains(QLatin1String("authorization")) && !message.contains(QLatin1Char('?')),
             qPrintable(message));
}

// Direct fails and the proxy works: the proxy goes first from then on, until it fails and
// the direct route works again.
void TestXfyunEval::proxy_route_learnt()
{
    RawTcpServer direct; // resets every connection
    // The tunnel ends at ise_ whatever address the client asks for, so one and the same endpoint
    // fails directly and works through the proxy.
    FakeConnectProxy proxy(ise_->port());
    endpoints_->set(QString::fromLatin1(xfyun_eval::SERVICE_ID),
                    QStringLiteral("ws://127.0.0.1:%1").arg(direct.port()));
    put_settings({{"network_proxy", QStringLiteral("127.0.0.1:%1").arg(proxy.port()).toStdString()}});
    const QString take = recording(2000);

    QCOMPARE(xfyun_eval::assess(take, QStringLiteral("I can't go")).pronunciation, 4.1);
    QCOMPARE(direct.connections(), 1);
    QCOMPARE(ise_->handshakes, 1);
    QVERIFY(xfyun_eval::_proxy_first());

    QCOMPARE(xfyun_eval::assess(take, QStringLiteral("I can't go")).pronunciation, 4.1);
    // Still one direct connection: the second assessment took the proxy without trying the direct
    // route first.
    QCOMPARE(direct.connections(), 1);
    QCOMPARE(ise_->handshakes, 2);

    proxy.refuse = true;
    // The roles are swapped: the proxy refuses and the endpoint leads straight to ise_. A third
    // handshake with no new tunnel shows that the direct route carried this assessment.
    endpoints_->set(QString::fromLatin1(xfyun_eval::SERVICE_ID), ise_->base());
    const int tunnels = proxy.tunnels();
    QCOMPARE(xfyun_eval::assess(take, QStringLiteral("I can't go")).pronunciation, 4.1);
    QCOMPARE(proxy.tunnels(), tunnels);
    QCOMPARE(ise_->handshakes, 3);
    QVERIFY(!xfyun_eval::_proxy_first());
}

// The debug log follows a failed route and a whole exchange without the signed address or a key.
void TestXfyunEval::debug_log_keeps_no_secrets()
{
    RawTcpServer direct;
    FakeConnectProxy proxy(ise_->port());
    endpoints_->set(QString::fromLatin1(xfyun_eval::SERVICE_ID),
                    QStringLiteral("ws://127.0.0.1:%1").arg(direct.port()));
    put_settings({{"network_proxy", QStringLiteral("127.0.0.1:%1").arg(proxy.port()).toStdString()}});
    // The direct route is reset and the proxy carries the exchange, so the log covers both. 2000
    // bytes are 1280 + 720, two audio frames, hence the four frames expected in the log.
    xfyun_eval::assess(recording(2000), QStringLiteral("I can't go"));
    const QString log = QString::fromUtf8(read_all(home_->data(QStringLiteral("xfyun_debug.log"))));
    QVERIFY2(log.contains(QStringLiteral("direct failed, retry via proxy 127.0.0.1:%1").arg(proxy.port())),
             qPrintable(log));
    QVERIFY2(log.contains(QLatin1String("frames sent: 4")), qPrintable(log));
    for (const std::string &secret : {ise_->api_key, ise_->api_secret})
        QVERIFY(!log.contains(QString::fromStdString(secret)));
    QVERIFY(!log.contains(QLatin1String("authorization")));
    QVERIFY(!log.contains(QRegularExpression(QStringLiteral("://\\S*\\?"))));
}

// With credentials in front, what follows the first ":" is no port: the second attempt goes
// without a proxy, and both failures are reported.
void TestXfyunEval::proxy_with_credentials_not_used()
{
    RawTcpServer direct;
    FakeConnectProxy proxy(ise_->port());
    endpoints_->set(QString::fromLatin1(xfyun_eval::SERVICE_ID),
                    QStringLiteral("ws://127.0.0.1:%1").arg(direct.port()));
    put_settings(
        {{"network_proxy", QStringLiteral("http://me:pw@127.0.0.1:%1").arg(proxy.port()).toStdString()}});
    // The full-width semicolon joins the two failures. Two direct connections and no handshake
    // show that the second attempt avoided the proxy, which would have reached ise_.
    const QString message = failure_of([&] { xfyun_eval::assess(recording(2000), QStringLiteral("go")); });
    QVERIFY2(message.startsWith(QStringLiteral("讯飞评测连接失败："))
                 && message.contains(QStringLiteral("；")),
             qPrintable(message));
    QCOMPARE(direct.connections(), 2);
    QCOMPARE(ise_->handshakes, 0);
}

// A take that is not 16 kHz mono 16-bit goes through a converted copy, which is gone afterwards.
void TestXfyunEval::other_formats_converted_then_removed()
{
    const QString path = dir_->filePath(QStringLiteral("take_8k.wav"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(audio::wav_bytes(pcm_of(6400), 8000)); // 0.4 s
    // Closed by hand because f is still in scope when assess() opens the file; buffered audio
    // might otherwise be missing from it.
    f.close();
    // The temporary directory is shared, so the later listing is compared with this one and not
    // with an empty list; copies left there by other runs don't matter.
    const QStringList before = QDir(QDir::tempPath()).entryList({QStringLiteral("xfyun_ise_*.wav")});
    QCOMPARE(xfyun_eval::assess(path, QStringLiteral("I can't go")).pronunciation, 4.1);
    QCOMPARE(ise_->problem, QString());
    // 0.4 s at 16 kHz is 12800 bytes: ten audio frames between the parameter and end frames.
    QCOMPARE(ise_->frames.size(), 12);
    QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("xfyun_ise_*.wav")}), before);
}

QTEST_GUILESS_MAIN(TestXfyunEval)
#include "test_xfyun_eval.moc"
