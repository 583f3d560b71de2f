/*
 * Drives the settings dialog through its widgets and checks the stored settings, the parts it
 * hides or shows, and the answers of its connection probes. Fake servers belong to the test object
 * and serve the whole run, while init gives each test its own home directory, empty model folder,
 * endpoint table and clock, which cleanup takes down once background work has ended. Most tests
 * follow one path: put_settings seeds the file, a dialog is built from it, choose and setText edit
 * it, press clicks a button, and load_settings or the raw file shows the outcome. The probe tests
 * click a row's button instead and wait for its status text.
 */
#include "ai/ai_providers.h"
#include "fakes/fake_ai_service.h"
#include "fakes/fake_ise_service.h"
#include "fakes/fake_player.h"
#include "fakes/fake_recognition_services.h"
#include "fakes/fake_ssapi_service.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "fakes/test_support.h"
#include "learning/dictionary/dict_iciba.h"
#include "learning/dictionary/dictionary.h"
#include "learning/translation/translate_deepl.h"
#include "learning/translation/translate_xiaoniu.h"
#include "models/model_registry.h"
#include "pronunciation/ssapi_eval.h"
#include "pronunciation/xfyun_eval.h"
#include "recognition/recognition_deepgram.h"
#include "recognition/recognition_xfyun.h"
#include "ui/dialogs/probe_row.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/settings_probe.h"
#include "ui/main_window.h"
#include "utils/worker.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {

// Selects an entry by its visible label, so the tests depend on the exact wording shown in the
// dialog. An unknown label gives index -1 and a failure that prints the text. QVERIFY2 returns
// from this helper only, so the calling test carries on with the old selection although it is
// already marked as failed.
void choose(QComboBox *box, const QString &text)
{
    const int i = box->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    box->setCurrentIndex(i);
}

// Clicks the real button, so the result passes through the dialog's own signal handling and
// d.result() can be read straight afterwards. The button box must contain the requested standard
// button, because button() returns null for one it lacks.
void press(SettingsDialog &d, QDialogButtonBox::StandardButton which) { d.buttons->button(which)->click(); }

// Every key the dialog owns, with the value the edits in save_writes_the_edited_keys_only give.
Json edited_expectation()
{
    return Json{{"ai_provider", "openai"},
                {"base_url", "https://gateway.example/v1"},
                {"api_key", "sk-openai-typed-1111"},
                {"model", "gpt-4o"},
                {"disable_system_proxy", false},
                {"network_proxy", "127.0.0.1:7890"},
                {"tts_engine", "youdao"},
                {"sentence_tts_engine", "builtin"},
                {"speech_engine", "deepgram"},
                {"speech_xfyun_app_id", ""},
                {"speech_xfyun_api_key", ""},
                {"speech_xfyun_api_secret", ""},
                {"speech_deepgram_api_key", "dg-typed-2222"},
                {"translation_engine", "tencent"},
                {"translation_baidu_app_id", "baidu-id"},
                {"translation_baidu_secret", "baidu-secret-3333"},
                {"baidu_translate_app_id", "baidu-id"},
                {"baidu_translate_secret", "baidu-secret-3333"},
                {"translation_xfyun_app_id", ""},
                {"translation_xfyun_api_key", ""},
                {"translation_xfyun_api_secret", ""},
                {"translation_xiaoniu_api_key", ""},
                {"translation_tencent_secret_id", "AKID-typed"},
                {"translation_tencent_secret_key", "tc-key-4444"},
                {"translation_deepl_api_key", ""},
                {"translation_deepl_is_free", false},
                {"pronunciation_engine", "xfyun"},
                {"xfyun_app_id", "ise-app"},
                {"xfyun_api_key", "ise-key-5555"},
                {"xfyun_api_secret", "ise-secret-6666"},
                {"xfyun_ise_category", "read_sentence"},
                {"aliyun_app_id", "ali-app"},
                {"aliyun_app_secret", "ali-secret-7777"},
                {"aliyun_user_id", "ali-user"},
                {"aliyun_endpoint", "trial"},
                {"dictionary_source", "iciba"}};
}

} // namespace

// QtTest runs the private slots in the order they are declared, apart from initTestCase, init and
// cleanup, which it calls around them. A slot whose name ends in _data supplies the rows for the
// slot of the same name without that ending.
class TestSettingsDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void save_writes_the_edited_keys_only();
    void cancel_writes_nothing();
    void opening_and_saving_keeps_every_value();
    void switching_provider_keeps_unsaved_profile();
    void unknown_provider_opens_on_generic_from_flat_keys();
    void hand_typed_model_survives();
    void visibility_follows_engine_data();
    void visibility_follows_engine();
    void keys_masked_with_show_toggle();
    void unreadable_key_kept_when_left_empty();
    void missing_model_noted_with_download();
    void probe_uses_unsaved_values_data();
    void probe_uses_unsaved_values();
    void superseded_probe_result_dropped();
    void long_probe_answer_wraps_inside_the_dialog();
    void menu_entry_opens_dialog();

private:
    // The servers and fakes are plain members, so they exist before the first slot runs and keep
    // their state between tests. The _data slots rely on this when they copy the fakes'
    // credentials into rows.
    LoopbackServer xiaoniu_, deepl_, dict_;
    FakeAiService ai_;
    FakeXfyunRecognition xfyun_asr_;
    FakeDeepgram deepgram_asr_;
    FakeIseService ise_;
    FakeSsapiService ssapi_;
    // Holds back the translation server's answer to the key "slow-niu" until
    // superseded_probe_result_dropped releases it.
    Gate slow_gate_;
    // These four are rebuilt for each test and each data row, so no settings file, model folder,
    // endpoint or clock carries over to the next one.
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> models_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
};

// Registers the routes before starting each server. The key sent in the request picks the answer,
// so a probe's status text reveals which key it really used.
void TestSettingsDialog::initTestCase()
{
    xiaoniu_.http.Get("/NiuTransServer/translation", [this](const httplib::Request &req,
                                                            httplib::Response &res) {
        // The four outcomes are a translation, a translation that comes late, a body that is not
        // JSON, and an error object. The error object still travels with HTTP 200, so the client
        // has to read the body to notice the refusal.
        const std::string key = req.get_param_value("apikey");
        if (key == "slow-niu")
            slow_gate_.wait(std::chrono::seconds(5));
        if (key == "good-niu" || key == "slow-niu")
            res.set_content(R"({"tgt_text":"早上好"})", "application/json");
        else if (key == "json-niu")
            res.set_content("not json", "text/plain");
        else
            res.set_content(R"({"error_code":"13001","error_msg":"apikey is invalid"})", "application/json");
    });
    xiaoniu_.start();
    deepl_.http.Post("/v2/translate", [](const httplib::Request &req, httplib::Response &res) {
        // Refusal is signalled here by the HTTP status, unlike the route above, so the two
        // translation services exercise different error paths in the probe.
        if (req.get_header_value("Authorization") == "DeepL-Auth-Key good-deepl") {
            res.set_content(R"({"translations":[{"text":"早上好"}]})", "application/json");
            return;
        }
        res.status = 403;
        res.set_content(R"({"message":"Wrong key"})", "application/json");
    });
    deepl_.start();
    // The pattern accepts whatever word the probe looks up and answers with the same entry, so the
    // tests need not know which word that is.
    dict_.http.Get(R"(/api/v2/entries/en/(.*))", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(
            R"([{"word":"hello","phonetic":"/həˈləʊ/","meanings":[{"partOfSpeech":"noun","definitions":[{"definition":"a greeting"}]}]}])",
            "application/json");
    });
    dict_.start();
}

// Runs before each test and each data row. The home directory comes first because the settings the
// tests store are kept in it.
void TestSettingsDialog::init()
{
    home_ = std::make_unique<TempHome>();
    models_ = std::make_unique<QTemporaryDir>();
    // Both model roots point at the same empty folder, so models installed on the developer's
    // machine cannot change what missing_model_noted_with_download sees.
    model_registry::set_model_roots(model_registry::ModelRoots{models_->path(), models_->path()});
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(translate_xiaoniu::SERVICE_ID), xiaoniu_);
    endpoints_->set(QString::fromLatin1(translate_deepl::FREE_SERVICE_ID), deepl_);
    endpoints_->set(QString::fromLatin1(dictionary::SERVICE_ID), dict_);
    // This source gets an address with no fake behind it, which the "unreachable dictionary page"
    // row needs in order to see a failed lookup. The other services are sent to the local fakes.
    endpoints_->set(QString::fromLatin1(dict_iciba::SERVICE_ID), closed_base());
    endpoints_->set(QString::fromLatin1(xfyun_rt::SERVICE_ID), xfyun_asr_.server);
    endpoints_->set(QString::fromLatin1(xfyun_si::SERVICE_ID), xfyun_asr_.server);
    endpoints_->set(QString::fromLatin1(deepgram_asr::SERVICE_ID), deepgram_asr_.server);
    endpoints_->set(QString::fromLatin1(xfyun_eval::SERVICE_ID), ise_.base());
    endpoints_->set(QString::fromLatin1(ssapi_eval::PRODUCTION_ID), ssapi_.server);
    endpoints_->set(QString::fromLatin1(ssapi_eval::PUBLIC_IP_ID), ssapi_.ipify);
    clock_ = std::make_unique<FastServiceClock>(0.05);
}

// Takes the fixtures down in the reverse order of init. Background work must finish first, because
// a running probe may still use the endpoint table, the clock or the home directory.
void TestSettingsDialog::cleanup()
{
    QVERIFY(wait_for_tracked(10000));
    clock_.reset();
    endpoints_.reset();
    model_registry::set_model_roots(std::nullopt);
    models_.reset();
    home_.reset();
}

// Edits fields on all parts of the dialog, saves, and then checks both directions: the edited keys
// hold the new values, and the remaining keys are neither changed, added nor lost.
void TestSettingsDialog::save_writes_the_edited_keys_only()
{
    // The first key is one the dialog does not know and must leave alone. The stored DeepL key is
    // readable and gets cleared below, so the expected empty string proves that emptying a
    // readable field erases the value. An unreadable key behaves differently, see
    // unreadable_key_kept_when_left_empty.
    put_settings({{"custom_thing", 42}, {"translation_deepl_api_key", "old-deepl-key"}});
    SettingsDialog d;
    choose(d.provider_box, QStringLiteral("OpenAI"));
    d.base_url_edit->setText(QStringLiteral(" https://gateway.example/v1 "));
    d.api_key_edit->setText(QStringLiteral("sk-openai-typed-1111"));
    d.model_box->setEditText(QStringLiteral("gpt-4o"));
    d.proxy_edit->setText(QStringLiteral("  127.0.0.1:7890 "));
    d.disable_proxy_check->setChecked(false);
    choose(d.word_voice_box, QStringLiteral("有道词典发音（在线）"));
    choose(d.sentence_voice_box, QStringLiteral("内置离线语音（flite）"));
    choose(d.speech_box, QStringLiteral("Deepgram"));
    d.field("speech_deepgram_api_key")->setText(QStringLiteral("dg-typed-2222"));
    choose(d.translation_box, QStringLiteral("腾讯翻译"));
    // The Baidu fields are filled while Tencent is the chosen engine, so the save has to collect
    // the fields of hidden groups too.
    d.field("translation_baidu_app_id")->setText(QStringLiteral("baidu-id"));
    d.field("translation_baidu_secret")->setText(QStringLiteral("baidu-secret-3333"));
    d.field("translation_tencent_secret_id")->setText(QStringLiteral("AKID-typed"));
    d.field("translation_tencent_secret_key")->setText(QStringLiteral("tc-key-4444"));
    d.field("translation_deepl_api_key")->clear();
    d.deepl_free_check->setChecked(false);
    choose(d.evaluation_box, QStringLiteral("讯飞在线"));
    d.field("xfyun_app_id")->setText(QStringLiteral("ise-app"));
    d.field("xfyun_api_key")->setText(QStringLiteral("ise-key-5555"));
    d.field("xfyun_api_secret")->setText(QStringLiteral("ise-secret-6666"));
    choose(d.ise_box, QStringLiteral("句子 (read_sentence)"));
    d.field("aliyun_app_id")->setText(QStringLiteral("ali-app"));
    d.field("aliyun_app_secret")->setText(QStringLiteral("ali-secret-7777"));
    d.field("aliyun_user_id")->setText(QStringLiteral("ali-user"));
    choose(d.aliyun_endpoint_box, QStringLiteral("测试环境"));
    choose(d.dictionary_box, QStringLiteral("金山词霸"));

    // Someone else writes while the dialog is open.
    put_settings({{"subtitle_font_size", 40}, {"written_meanwhile", "yes"}});
    // Taken after the outside write on purpose. A dialog that wrote back the settings it had read
    // on opening would lose written_meanwhile and fail the checks below.
    const Settings before = load_settings();
    press(d, QDialogButtonBox::Save);
    QCOMPARE(d.result(), int(QDialog::Accepted));

    const Settings after = load_settings();
    const Json expected = edited_expectation();
    for (const auto &[key, value] : expected.items())
        QVERIFY2(after[key] == value, key.c_str());
    // Compares the whole profile object, so a surplus member fails as well as a wrong one. The
    // same three values must also appear in the flat keys, which the loop above has checked.
    QCOMPARE(after["ai_profiles"]["openai"], Json({{"base_url", "https://gateway.example/v1"},
                                                   {"api_key", "sk-openai-typed-1111"},
                                                   {"model", "gpt-4o"}}));
    // Whatever is neither an edited key nor ai_profiles must have been there before the save with
    // the same value. A newly added key fails on contains, a modified one on the comparison.
    for (const auto &[key, value] : after.items()) {
        if (expected.contains(key) || key == "ai_profiles")
            continue;
        QVERIFY2(before.contains(key) && before[key] == value, key.c_str());
    }
    // The opposite direction: a key that vanished during the save would go unnoticed by the loop
    // over the new settings.
    for (const auto &[key, value] : before.items())
        QVERIFY2(after.contains(key), key.c_str());
    QCOMPARE(after["written_meanwhile"], Json("yes"));
    QCOMPARE(after["custom_thing"], Json(42));

    // load_settings returned these secrets in plain text above, so the file itself is searched to
    // show that they are not stored that way. Searching the raw bytes also covers second copies,
    // such as the AI key inside ai_profiles and the Baidu secret under its other name.
    const QByteArray raw = read_all(home_->data(QStringLiteral("settings.json")));
    for (const char *secret : {"sk-openai-typed-1111", "dg-typed-2222", "baidu-secret-3333", "tc-key-4444",
                               "ise-key-5555", "ise-secret-6666", "ali-secret-7777"})
        QVERIFY2(!raw.contains(secret), secret);
}

// Covers two cases: with no settings file yet, cancelling must not create one, and with an
// existing file it must leave the contents alone.
void TestSettingsDialog::cancel_writes_nothing()
{
    SettingsDialog fresh;
    fresh.api_key_edit->setText(QStringLiteral("sk-never"));
    press(fresh, QDialogButtonBox::Cancel);
    QVERIFY(!QFile::exists(home_->data(QStringLiteral("settings.json"))));

    put_settings({{"api_key", "sk-stored-1234"}, {"tts_engine", "gtts"}});
    // Comparing bytes is stricter than comparing loaded values, since it also catches a rewrite
    // that stores the same settings in a different text.
    const QByteArray stored = read_all(home_->data(QStringLiteral("settings.json")));
    SettingsDialog d;
    d.api_key_edit->setText(QStringLiteral("sk-changed"));
    // Switching the provider makes the dialog put the typed profile aside, so this also checks
    // that the profile stays in memory and does not reach the file.
    choose(d.provider_box, QStringLiteral("Kimi Code"));
    choose(d.word_voice_box, QStringLiteral("Google TTS"));
    press(d, QDialogButtonBox::Cancel);
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(read_all(home_->data(QStringLiteral("settings.json"))), stored);
}

// Guards the mapping between stored values and combo box entries. A value without a matching entry
// would leave another entry selected, and a save without edits would then silently change the
// setting.
void TestSettingsDialog::opening_and_saving_keeps_every_value()
{
    put_settings({{"tts_engine", "youdao"},
                  {"sentence_tts_engine", "gtts"},
                  {"speech_engine", "xfyun_si"},
                  {"translation_engine", "opus"},
                  {"pronunciation_engine", "wav2vec2"},
                  {"xfyun_ise_category", "read_chapter"},
                  {"aliyun_endpoint", "trial"},
                  {"dictionary_source", "online_translation"},
                  {"disable_system_proxy", false},
                  {"translation_deepl_is_free", false},
                  {"translation_baidu_app_id", "new-id"},
                  {"translation_baidu_secret", "new-secret"},
                  {"baidu_translate_app_id", "old-id"},
                  {"baidu_translate_secret", "old-secret"}});
    const Settings before = load_settings();
    SettingsDialog d;
    press(d, QDialogButtonBox::Save);
    const Settings after = load_settings();
    // api_key, base_url and model were not stored above, so for them the check is that whatever
    // load_settings supplied comes back unchanged.
    for (const char *key :
         {"tts_engine", "sentence_tts_engine", "speech_engine", "translation_engine", "pronunciation_engine",
          "xfyun_ise_category", "aliyun_endpoint", "dictionary_source", "disable_system_proxy",
          "translation_deepl_is_free", "api_key", "base_url", "model"})
        QVERIFY2(after[key] == before[key], key);
    for (const char *key : {"translation_baidu_app_id", "baidu_translate_app_id"})
        QCOMPARE(after[key], Json("new-id"));
    for (const char *key : {"translation_baidu_secret", "baidu_translate_secret"})
        QCOMPARE(after[key], Json("new-secret"));
}

// Starts without a settings file, so the first values seen are the defaults. Typed values must
// survive switching away and back, and one save must store the profiles of the other providers
// too, not only the selected one.
void TestSettingsDialog::switching_provider_keeps_unsaved_profile()
{
    SettingsDialog d;
    QCOMPARE(d.provider_box->currentText(), QStringLiteral("DeepSeek"));
    QCOMPARE(d.base_url_edit->text(), QString::fromLatin1(DEEPSEEK_BASE_URL));
    d.api_key_edit->setText(QStringLiteral("sk-deep-typed"));
    d.base_url_edit->setText(QStringLiteral("https://deep.example"));
    d.model_box->setEditText(QStringLiteral("deepseek-v4-pro"));

    // Never configured: its defaults and no key.
    choose(d.provider_box, QStringLiteral("OpenAI"));
    QCOMPARE(d.api_key_edit->text(), QString());
    QCOMPARE(d.base_url_edit->text(),
             QString::fromLatin1(ai::provider_preset(QStringLiteral("openai")).base_url));
    QCOMPARE(d.model_box->currentText(), QStringLiteral("gpt-4o-mini"));
    QCOMPARE(d.model_box->count(), 2);
    QCOMPARE(d.model_box->itemText(1), QStringLiteral("gpt-4o"));
    d.api_key_edit->setText(QStringLiteral("sk-openai-typed"));

    // This provider lists no models, so the text comes from the editable box alone: it shows a
    // model name although the count is 0.
    choose(d.provider_box, QStringLiteral("通用 OpenAI 兼容"));
    QCOMPARE(d.base_url_edit->text(), QStringLiteral("http://127.0.0.1:8787/api"));
    QCOMPARE(d.model_box->currentText(), QStringLiteral("deepseek-chat"));
    QCOMPARE(d.model_box->count(), 0);

    // Nothing has been saved yet, so the values that come back can only be the ones the dialog
    // kept per provider while switching.
    choose(d.provider_box, QStringLiteral("DeepSeek"));
    QCOMPARE(d.api_key_edit->text(), QStringLiteral("sk-deep-typed"));
    QCOMPARE(d.base_url_edit->text(), QStringLiteral("https://deep.example"));
    QCOMPARE(d.model_box->currentText(), QStringLiteral("deepseek-v4-pro"));
    choose(d.provider_box, QStringLiteral("OpenAI"));
    QCOMPARE(d.api_key_edit->text(), QStringLiteral("sk-openai-typed"));

    press(d, QDialogButtonBox::Save);
    const Settings s = load_settings();
    // The provider selected at the time of saving fills the flat keys. The others go into
    // ai_profiles only, including the generic one, which was merely visited and is saved with its
    // defaults.
    QCOMPARE(s["ai_provider"], Json("openai"));
    QCOMPARE(s["api_key"], Json("sk-openai-typed"));
    QCOMPARE(s["ai_profiles"]["deepseek"]["api_key"], Json("sk-deep-typed"));
    QCOMPARE(s["ai_profiles"]["generic"]["base_url"], Json("http://127.0.0.1:8787/api"));
}

// A provider name the dialog does not know must not cost the user the connection data. With no
// profile stored for it, the flat keys fill the generic entry, and saving then turns the unknown
// name into "generic" and creates that profile.
void TestSettingsDialog::unknown_provider_opens_on_generic_from_flat_keys()
{
    put_settings({{"ai_provider", "mystery"},
                  {"base_url", "http://10.0.0.5:9000/v1"},
                  {"api_key", "sk-flat-9999"},
                  {"model", "house-model"}});
    SettingsDialog d;
    QCOMPARE(d.provider_box->currentText(), QStringLiteral("通用 OpenAI 兼容"));
    QCOMPARE(d.base_url_edit->text(), QStringLiteral("http://10.0.0.5:9000/v1"));
    QCOMPARE(d.api_key_edit->text(), QStringLiteral("sk-flat-9999"));
    QCOMPARE(d.model_box->currentText(), QStringLiteral("house-model"));
    press(d, QDialogButtonBox::Save);
    const Settings s = load_settings();
    QCOMPARE(s["ai_provider"], Json("generic"));
    QCOMPARE(s["api_key"], Json("sk-flat-9999"));
    QCOMPARE(s["ai_profiles"]["generic"]["model"], Json("house-model"));
}

// The model is stored only inside the profile, without a flat "model" key, so the text in the box
// must come from there. After the save it has to stand in both places.
void TestSettingsDialog::hand_typed_model_survives()
{
    put_settings(
        {{"ai_provider", "qwen"},
         {"ai_profiles",
          {{"qwen", {{"base_url", "https://q.example"}, {"api_key", "k"}, {"model", "qwen-long-x"}}}}}});
    SettingsDialog d;
    QCOMPARE(d.provider_box->currentText(), QStringLiteral("通义千问 Qwen"));
    QCOMPARE(d.model_box->currentText(), QStringLiteral("qwen-long-x"));
    QCOMPARE(d.model_box->count(), 3);
    press(d, QDialogButtonBox::Save);
    QCOMPARE(load_settings()["model"], Json("qwen-long-x"));
    QCOMPARE(load_settings()["ai_profiles"]["qwen"]["model"], Json("qwen-long-x"));
}

// The first column is the settings key, which is also the object name of the combo box. The second
// is the label to select, and the third names the entries of the parts map in
// visibility_follows_engine that should be shown.
void TestSettingsDialog::visibility_follows_engine_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("baidu") << "translation_engine"
                           << "百度翻译" << QStringList{"baidu"};
    QTest::newRow("xfyun") << "translation_engine"
                           << "讯飞机器翻译" << QStringList{"xfyun"};
    QTest::newRow("xiaoniu") << "translation_engine"
                             << "小牛翻译" << QStringList{"xiaoniu"};
    QTest::newRow("tencent") << "translation_engine"
                             << "腾讯翻译" << QStringList{"tencent"};
    QTest::newRow("deepl") << "translation_engine"
                           << "DeepL" << QStringList{"deepl"};
    // An empty list means that none of the five translation groups may be shown, since the offline
    // engine has no key fields.
    QTest::newRow("opus hides every group") << "translation_engine"
                                            << "本地 OPUS-MT (离线)" << QStringList{};
    QTest::newRow("whisper") << "speech_engine"
                             << "本地 Whisper" << QStringList{"speech_local"};
    QTest::newRow("xfyun rt") << "speech_engine"
                              << "讯飞实时转写大模型" << QStringList{"speech_xfyun"};
    QTest::newRow("xfyun si") << "speech_engine"
                              << "讯飞同声传译" << QStringList{"speech_xfyun"};
    QTest::newRow("deepgram") << "speech_engine"
                              << "Deepgram" << QStringList{"speech_deepgram"};
    QTest::newRow("eval local") << "pronunciation_engine"
                                << "本地（Whisper／逐音素对齐）" << QStringList{"eval_local"};
    QTest::newRow("eval alignment") << "pronunciation_engine"
                                    << "逐音素对齐（离线）" << QStringList{"eval_local"};
    QTest::newRow("eval wav2vec2") << "pronunciation_engine"
                                   << "本地 wav2vec2 音素" << QStringList{"eval_local"};
    QTest::newRow("eval builtin phoneme") << "pronunciation_engine"
                                          << "内置音素（离线）" << QStringList{"eval_local"};
    QTest::newRow("eval aliyun") << "pronunciation_engine"
                                 << "阿里云在线" << QStringList{"eval_aliyun"};
    QTest::newRow("eval xfyun") << "pronunciation_engine"
                                << "讯飞在线" << QStringList{"eval_xfyun"};
}

// Selects one engine and checks the parts belonging to the same combo box. Parts of the other two
// boxes are left out, since they follow their own selection.
void TestSettingsDialog::visibility_follows_engine()
{
    QFETCH(QString, box);
    QFETCH(QString, choice);
    QFETCH(QStringList, shown);
    SettingsDialog d;
    // Start from an engine whose parts differ from the row's, so every change is seen.
    choose(d.translation_box,
           choice == QStringLiteral("小牛翻译") ? QStringLiteral("DeepL") : QStringLiteral("小牛翻译"));
    choose(d.speech_box, QStringLiteral("Deepgram"));
    choose(d.evaluation_box, QStringLiteral("阿里云在线"));
    choose(d.findChild<QComboBox *>(box), choice);
    const std::map<QString, QWidget *> parts = {
        {"baidu", d.translation_groups.at("baidu")},     {"xfyun", d.translation_groups.at("xfyun")},
        {"xiaoniu", d.translation_groups.at("xiaoniu")}, {"tencent", d.translation_groups.at("tencent")},
        {"deepl", d.translation_groups.at("deepl")},     {"speech_local", d.speech_local_hint},
        {"speech_xfyun", d.speech_xfyun_group},          {"speech_deepgram", d.speech_deepgram_group},
        {"eval_local", d.evaluation_local_hint},         {"eval_aliyun", d.aliyun_group},
        {"eval_xfyun", d.evaluation_xfyun_group}};
    const QStringList translation = {"baidu", "xfyun", "xiaoniu", "tencent", "deepl"};
    const QStringList speech = {"speech_local", "speech_xfyun", "speech_deepgram"};
    // The conditional yields a temporary list, and binding it to a const reference keeps it alive
    // until the end of the function.
    const QStringList &mine = box == "translation_engine" ? translation
                              : box == "speech_engine"
                                  ? speech
                                  : QStringList{"eval_local", "eval_aliyun", "eval_xfyun"};
    // The dialog is never shown here, so isVisible would be false for all parts, while isHidden
    // reports what was hidden explicitly. Both sides must differ: a part listed in shown needs
    // isHidden false against contains true.
    for (const QString &name : mine)
        QVERIFY2(parts.at(name)->isHidden() != shown.contains(name), qPrintable(name));
}

// Checks each text field in both directions, secrets masked and other fields readable, so a newly
// added field cannot get the wrong mode unnoticed.
void TestSettingsDialog::keys_masked_with_show_toggle()
{
    SettingsDialog d;
    int masked = 0;
    for (QLineEdit *edit : d.findChildren<QLineEdit *>()) {
        // The URL is skipped, as is the line edit that the editable model box creates internally,
        // since neither is a settings field with a key as its object name.
        if (edit == d.base_url_edit || edit->parent() == d.model_box)
            continue;
        const bool secret = edit == d.api_key_edit || is_credential_key(edit->objectName().toStdString());
        QCOMPARE(edit->echoMode() == QLineEdit::Password, secret);
        // The bool counts as 0 or 1. Three recognition secrets, six for translation, three for
        // evaluation and the AI key make 13, so a new credential field means raising the number
        // below.
        masked += secret;
    }
    QCOMPARE(masked, 13); // the AI key and every key, secret and API secret of the six key groups
    auto *eye = d.field("translation_tencent_secret_key")->findChild<QAction *>(QStringLiteral("show_key"));
    QVERIFY(eye);
    eye->trigger();
    QCOMPARE(d.field("translation_tencent_secret_key")->echoMode(), QLineEdit::Normal);
    eye->trigger();
    QCOMPARE(d.field("translation_tencent_secret_key")->echoMode(), QLineEdit::Password);
    // The id has "secret" in its name but is not treated as a credential, so it must not get the
    // toggle.
    QVERIFY(!d.field("translation_tencent_secret_id")->findChild<QAction *>(QStringLiteral("show_key")));
}

// An empty field can mean that the stored key could not be decrypted. Saving must then keep the
// stored text, or a temporarily missing decryption key would destroy the user's credentials.
void TestSettingsDialog::unreadable_key_kept_when_left_empty()
{
    put_settings({{"translation_deepl_api_key", "dk-secret-123456"},
                  {"ai_profiles",
                   {{"deepseek", {{"base_url", "b"}, {"api_key", "sk-profile-123456"}, {"model", "m"}}}}}});
    // Parsed directly from the file instead of through load_settings, so it holds the keys in
    // their stored form, and the later comparison shows whether that text was touched.
    const Settings stored = Json::parse(read_all(home_->data(QStringLiteral("settings.json"))).toStdString());
    QTemporaryDir other_keys;
    // Pointing the data directory at an empty folder hides what is needed to decrypt the keys,
    // while settings.json stays where it was. The stored values are therefore present but
    // unreadable.
    qputenv("XDG_DATA_HOME", QFile::encodeName(other_keys.path()));
    {
        SettingsDialog d;
        QCOMPARE(d.field("translation_deepl_api_key")->text(), QString());
        QCOMPARE(d.field("translation_deepl_api_key")->placeholderText(),
                 QStringLiteral("已保存的密钥无法解密，请重新填写"));
        QCOMPARE(d.api_key_edit->placeholderText(), QStringLiteral("已保存的密钥无法解密，请重新填写"));
        // This key was never stored, so the field must stay without a hint: empty and unreadable
        // are different states.
        QCOMPARE(d.field("translation_xiaoniu_api_key")->placeholderText(), QString());
        choose(d.word_voice_box, QStringLiteral("Google TTS"));
        press(d, QDialogButtonBox::Save);
    }
    const Settings raw = Json::parse(read_all(home_->data(QStringLiteral("settings.json"))).toStdString());
    QCOMPARE(raw["translation_deepl_api_key"], stored["translation_deepl_api_key"]);
    QCOMPARE(raw["ai_profiles"]["deepseek"]["api_key"], stored["ai_profiles"]["deepseek"]["api_key"]);
    // The voice was changed in the same save, which proves that the file was really rewritten and
    // that the two keys did not survive merely because nothing happened.
    QCOMPARE(raw["tts_engine"], Json("gtts"));
    // The variable has to be cleared before the last check, which shows that the kept text can
    // still be decrypted once the original data directory is back in use.
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(load_settings()["translation_deepl_api_key"], Json("dk-secret-123456"));
}

// Relies on the empty model folder from init, so the offline engines count as not downloaded. The
// note appears for an engine that needs a local model and stays hidden for an online one.
void TestSettingsDialog::missing_model_noted_with_download()
{
    SettingsDialog d;
    auto *note = d.findChild<QWidget *>(QStringLiteral("translation_engine_note"));
    QVERIFY(note);
    choose(d.translation_box, QStringLiteral("百度翻译"));
    QVERIFY(note->isHidden());
    choose(d.translation_box, QStringLiteral("本地 OPUS-MT (离线)"));
    QVERIFY(!note->isHidden());
    QCOMPARE(note->findChild<QLabel *>()->text(), QStringLiteral("未下载模型"));
    auto *download = note->findChild<QPushButton *>();
    QCOMPARE(download->text(), QStringLiteral("下载本地模型…"));
    QVERIFY(!download->isEnabled());
    QCOMPARE(download->toolTip(), QStringLiteral("模型下载窗口即将推出"));

    choose(d.word_voice_box, QStringLiteral("Piper TTS（本地）"));
    auto *voice_note = d.findChild<QWidget *>(QStringLiteral("tts_engine_note"));
    QVERIFY(!voice_note->isHidden());
    QCOMPARE(voice_note->findChild<QLabel *>()->text(), QStringLiteral("未下载模型"));

    // The download button stays disabled until the dialog is told that a download window exists.
    // The button found earlier is used again, so this call must update the existing notes and not
    // rebuild them.
    d.set_model_download_available(true);
    QSignalSpy asked(&d, &SettingsDialog::download_models_requested);
    QVERIFY(download->isEnabled());
    download->click();
    QCOMPARE(asked.count(), 1);
}

// Stored and typed values differ in each row, and in most rows only one of them would succeed, so
// the expected text tells which one the probe used. For the key "api_key" the text goes into the
// AI key field, for "dictionary_source" it selects a combo box entry.
void TestSettingsDialog::probe_uses_unsaved_values_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected"); // the whole answer, or its start when it ends in "…"
    QTest::newRow("typed key works, stored one would not") << "translation_xiaoniu"
                                                           << "translation_xiaoniu_api_key"
                                                           << "wrong-niu"
                                                           << "good-niu"
                                                           << "可用";
    QTest::newRow("typed key rejected, stored one would work") << "translation_xiaoniu"
                                                               << "translation_xiaoniu_api_key"
                                                               << "good-niu"
                                                               << "wrong-niu"
                                                               << "小牛翻译失败：…";
    QTest::newRow("answer that is not JSON") << "translation_xiaoniu"
                                             << "translation_xiaoniu_api_key"
                                             << "good-niu"
                                             << "json-niu"
                                             << "小牛翻译返回异常：无法识别的应答（HTTP 200）";
    QTest::newRow("deepl key refused") << "translation_deepl"
                                       << "translation_deepl_api_key"
                                       << "good-deepl"
                                       << "bad-deepl"
                                       << "DeepL 翻译请求失败：…";
    QTest::newRow("deepl key accepted") << "translation_deepl"
                                        << "translation_deepl_api_key"
                                        << "bad-deepl"
                                        << "good-deepl"
                                        << "可用";
    QTest::newRow("dictionary source chosen, not saved")
        << "dictionary"
        << "dictionary_source"
        << "iciba"
        << "免费在线英文词典（无需密钥，api.dictionaryapi.dev）"
        << "可用";
    QTest::newRow("unreachable dictionary page") << "dictionary"
                                                 << "dictionary_source"
                                                 << "free_dict"
                                                 << "金山词霸"
                                                 << "查询失败：…";
    // QtTest calls this slot before init, so rows may use the fakes that are plain members, but
    // not the fixtures init creates.
    QTest::newRow("iFlytek recognition secret typed, not saved")
        << "speech_xfyun"
        << "speech_xfyun_api_secret"
        << "wrong-secret" << QString::fromStdString(xfyun_asr_.api_secret) << "可用";
    QTest::newRow("iFlytek recognition secret typed wrong")
        << "speech_xfyun"
        << "speech_xfyun_api_secret" << QString::fromStdString(xfyun_asr_.api_secret) << "wrong-secret"
        << "讯飞识别 HTTP 401";
    // The typed value is a single space. It has to count as empty, so the answer is the message
    // about missing configuration instead of an HTTP error.
    QTest::newRow("iFlytek recognition app id missing")
        << "speech_xfyun"
        << "speech_xfyun_app_id" << QString::fromStdString(xfyun_asr_.app_id) << " "
        << "未配置讯飞 App ID / API Key / API Secret";
    QTest::newRow("Deepgram key typed, not saved")
        << "speech_deepgram"
        << "speech_deepgram_api_key"
        << "dg-wrong" << QString::fromStdString(deepgram_asr_.api_key) << "可用";
    QTest::newRow("Deepgram key refused")
        << "speech_deepgram"
        << "speech_deepgram_api_key" << QString::fromStdString(deepgram_asr_.api_key) << "dg-wrong"
        << "Deepgram 识别 HTTP 401";
    QTest::newRow("iFlytek evaluation secret typed, not saved")
        << "evaluation_xfyun"
        << "xfyun_api_secret"
        << "wrong-secret" << QString::fromStdString(ise_.api_secret) << "可用";
    QTest::newRow("iFlytek evaluation secret typed wrong")
        << "evaluation_xfyun"
        << "xfyun_api_secret" << QString::fromStdString(ise_.api_secret) << "wrong-secret"
        << "讯飞评测失败：HMAC signature does not match";
    QTest::newRow("SSAPI secret typed, not saved")
        << "evaluation_aliyun"
        << "aliyun_app_secret"
        << "wrong-secret" << QString::fromStdString(ssapi_.app_secret) << "可用";
    QTest::newRow("SSAPI secret typed wrong")
        << "evaluation_aliyun"
        << "aliyun_app_secret" << QString::fromStdString(ssapi_.app_secret) << "wrong-secret"
        << "授权失败：sign error";
    QTest::newRow("chat key typed, not saved") << "ai"
                                               << "api_key"
                                               << "sk-wrong"
                                               << "sk-test-0001"
                                               << "可用";
    QTest::newRow("chat key refused") << "ai"
                                      << "api_key"
                                      << "sk-test-0001"
                                      << "sk-wrong"
                                      << "AI 请求失败：…";
}

// Clicks one probe and checks its answer, and also that testing unsaved values leaves the settings
// file unchanged.
void TestSettingsDialog::probe_uses_unsaved_values()
{
    QFETCH(QString, probe);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    put_settings({{"speech_xfyun_app_id", xfyun_asr_.app_id}, {"speech_xfyun_api_key", xfyun_asr_.api_key}});
    put_settings({{"xfyun_app_id", ise_.app_id},
                  {"xfyun_api_key", ise_.api_key},
                  {"aliyun_app_id", ssapi_.app_id},
                  {"aliyun_user_id", ssapi_.user_id}});
    // Stored last, so the row's value wins if its key is also among the working credentials above.
    // Those supply the other fields, leaving the tested one as the deciding factor.
    put_settings({{key.toUtf8().constData(), stored.toStdString()}});
    const QByteArray file = read_all(home_->data(QStringLiteral("settings.json")));
    SettingsDialog d;
    // The key decides how the value is entered: as text if a line edit belongs to it, as a
    // selection if a combo box carries its name, and otherwise in the AI key field.
    if (QLineEdit *edit = d.field(key.toUtf8().constData()))
        edit->setText(typed);
    else if (auto *box = d.findChild<QComboBox *>(key))
        choose(box, typed);
    else
        d.api_key_edit->setText(typed);
    if (probe == QLatin1String("ai"))
        d.base_url_edit->setText(ai_.base("ok", "settings"));

    ProbeRow *row = d.probe_row(probe);
    QVERIFY(row);
    row->button->click();
    // Read directly after the click, before the event loop runs again, so no result can have
    // replaced the progress text yet.
    QCOMPARE(row->status->text(), QStringLiteral("正在测试…"));
    QVERIFY(!row->button->isEnabled());
    // The button being enabled again marks the end of the test, so the status must not be read
    // before this wait.
    QTRY_VERIFY_WITH_TIMEOUT(row->button->isEnabled(), 15000);
    if (expected.endsWith(QStringLiteral("…"))) {
        // Removes the "…" and compares the rest as a prefix. The size check then demands real
        // detail after it: "小牛翻译失败：…" has 8 characters, so the status needs at least 9, which is
        // two or more beyond the prefix.
        QVERIFY2(row->status->text().startsWith(expected.chopped(1)), qPrintable(row->status->text()));
        QVERIFY(row->status->text().size() > expected.size());
    } else {
        QCOMPARE(row->status->text(), expected);
    }
    QCOMPARE(read_all(home_->data(QStringLiteral("settings.json"))), file);
}

// The first key makes the server hold its answer, which leaves time to edit the field while the
// probe runs. Its late success belongs to the old key and must not appear beside the new one.
void TestSettingsDialog::superseded_probe_result_dropped()
{
    SettingsDialog d;
    QLineEdit *key = d.field("translation_xiaoniu_api_key");
    key->setText(QStringLiteral("slow-niu"));
    ProbeRow *row = d.probe_row(QStringLiteral("translation_xiaoniu"));
    row->button->click();
    key->setText(QStringLiteral("wrong-niu")); // the running test no longer speaks for the field
    // Checked without running the event loop, so the edit itself has to clear the status and
    // enable the button.
    QVERIFY(row->button->isEnabled());
    QCOMPARE(row->status->text(), QString());
    slow_gate_.release();
    // Both steps are needed before the last check: the worker must have finished, and its queued
    // result must have been delivered. Without processEvents an unwanted result could still sit in
    // the queue and the test would pass for the wrong reason.
    QVERIFY(wait_for_tracked(10000));
    QCoreApplication::processEvents();
    QCOMPARE(row->status->text(), QString());
}

// A server's long refusal is read in full inside the dialog: wrapped over lines, neither cut
// at the edge nor widening the dialog.
void TestSettingsDialog::long_probe_answer_wraps_inside_the_dialog()
{
    SettingsDialog d;
    // The width is fixed before showing, so a status label that asks for more room would show up
    // as a change from 560.
    d.resize(560, d.sizeHint().height());
    d.show();
    // Label positions and sizes mean something only after the layout has run for a visible window.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.api_key_edit->setText(QStringLiteral("sk-test-0001"));
    d.base_url_edit->setText(ai_.base("status-502", "settings"));
    ProbeRow *row = d.probe_row(QStringLiteral("ai"));
    QVERIFY(row);
    row->button->click();
    QTRY_VERIFY_WITH_TIMEOUT(row->button->isEnabled(), 15000);
    QCoreApplication::processEvents();
    QLabel *status = row->status;
    const QString text = status->text();
    // Makes sure the text does not fit on one line at this width, since otherwise the checks below
    // would pass without wrapping.
    QVERIFY2(status->fontMetrics().horizontalAdvance(text) > status->width(), qPrintable(text)); // a long one
    QCOMPARE(d.width(), 560);
    // Translates the label's rectangle into dialog coordinates, so contains can tell whether part
    // of it lies beyond an edge.
    const QRect in_dialog(status->mapTo(&d, QPoint(0, 0)), status->size());
    QVERIFY(d.rect().contains(in_dialog));
    // Measures the wrapped text at the label's real inner width, with a height limit far too large
    // to matter. The result is the height the text needs, and a smaller label would cut off its
    // last lines.
    const QRect needed = status->fontMetrics().boundingRect(
        QRect(0, 0, status->contentsRect().width(), 100000), Qt::TextWordWrap, text);
    QVERIFY2(status->contentsRect().height() >= needed.height(),
             qPrintable(QStringLiteral("%1 < %2").arg(status->contentsRect().height()).arg(needed.height())));
}

// Opens the dialog through the main window's menu action, then closes it without saving and checks
// that no settings file was created.
void TestSettingsDialog::menu_entry_opens_dialog()
{
    FakePlayer *player = nullptr;
    MainWindow w(nullptr, fake_player_factory(&player));
    QVERIFY(w.act_settings->isEnabled());
    bool seen = false;
    // Must be queued before the trigger, because the modal dialog blocks there. The timer fires
    // inside the dialog's own event loop, inspects it and rejects it, which lets the trigger
    // return. If no settings dialog is active, seen stays false.
    QTimer::singleShot(0, &w, [&] {
        auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
        seen = dialog && dialog->isModal() && dialog->windowTitle() == QStringLiteral("设置");
        if (dialog) {
            // The download buttons follow the menu's model download entry.
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("下载本地模型…"))
                    QVERIFY(b->isEnabled() == w.act_download_models->isEnabled());
            dialog->reject();
        }
    });
    w.act_settings->trigger();
    QVERIFY(seen);
    QVERIFY(!QFile::exists(home_->data(QStringLiteral("settings.json"))));
}

// Provides main with an application object, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
