#include "fakes/cli_runner.h"
#include "fakes/temp_home.h"
#include "storage/credential_store.h"
#include "storage/settings.h"
#include "storage/shortcuts.h"
#include "utils/app_error.h"

#include <QFile>
#include <QtTest>

#include <sys/stat.h>

#include <thread>

namespace {

void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Settings read_json(const QString &path)
{
    const QByteArray b = read_file(path);
    return Settings::parse(b.constData(), b.constData() + b.size(), nullptr, false);
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missing_file_gives_defaults_and_writes_nothing();
    void defaults_follow_table_order();
    void word_card_migration_runs_once();
    void unusable_file_is_moved_aside_data();
    void unusable_file_is_moved_aside();
    void unknown_keys_and_stored_types_survive();
    void migrations_data();
    void migrations();
    void plain_credential_is_protected_at_next_save();
    void protected_value_from_elsewhere_reads_empty();
    void save_failure_keeps_old_file();
    void concurrent_saves_never_corrupt_the_file();
    void writers_in_two_processes_lose_nothing();
    void unreadable_credential_survives_other_saves();
    void loose_key_file_is_repaired();
    void random_failure_is_an_error();
};

void TestSettings::missing_file_gives_defaults_and_writes_nothing()
{
    TempHome home;
    const Settings s = load_settings();
    QCOMPARE(s, default_settings());
    QVERIFY(!QFile::exists(home.data("settings.json")));
}

void TestSettings::defaults_follow_table_order()
{
    const Settings &d = default_settings();
    QCOMPARE(d.begin().key(), std::string("ai_provider"));
    QCOMPARE((--d.end()).key(), std::string("edge_tts_client_token"));
    QCOMPARE(std::prev(d.end(), 2).key(), std::string("shortcuts"));
    QCOMPARE(d["base_url"].get<std::string>(), std::string(DEEPSEEK_BASE_URL));
    QCOMPARE(d["subtitle_mask_rect"], Settings({0.15, 0.78, 0.7, 0.14}));
    QCOMPARE(d["shortcuts"]["items"].size(), SHORTCUT_COMMANDS.size());
}

void TestSettings::word_card_migration_runs_once()
{
    TempHome home;
    const QString path = home.data("settings.json");
    write_file(path, R"({"always_on_top": true, "word_auto_show": false, "word_auto_pronounce": false})");
    const Settings first = load_settings();
    QCOMPARE(first["always_on_top"], Settings(true));
    QCOMPARE(first["word_auto_show"], Settings(true));
    QCOMPARE(first["word_auto_pronounce"], Settings(true));
    QCOMPARE(first.size(), default_settings().size());

    // Rewritten at once with every key, the marker included.
    const Settings written = read_json(path);
    QCOMPARE(written["_word_auto_default_migrated"], Settings(true));
    QCOMPARE(written.size(), default_settings().size());

    // After the migration the learner's own choice stands.
    Settings changed = load_settings();
    changed["word_auto_show"] = false;
    save_settings(changed);
    QCOMPARE(load_settings()["word_auto_show"], Settings(false));
}

void TestSettings::unusable_file_is_moved_aside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("invalid JSON") << QByteArray("{\"model\": ");
    QTest::newRow("top level is a list") << QByteArray("[1, 2, 3]");
    QTest::newRow("top level is a string") << QByteArray("\"hello\"");
    QTest::newRow("empty file") << QByteArray("");
}

void TestSettings::unusable_file_is_moved_aside()
{
    QFETCH(QByteArray, content);
    TempHome home;
    const QString path = home.data("settings.json");
    write_file(path + ".bak", "older backup");
    write_file(path, content);
    QCOMPARE(load_settings(), default_settings());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(read_file(path + ".bak"), content);
}

void TestSettings::unknown_keys_and_stored_types_survive()
{
    TempHome home;
    const QString path = home.data("settings.json");
    write_file(path, R"({"_word_auto_default_migrated": true, "future_key": {"a": [1, "两"]},
                         "subtitle_font_size": "big", "word_auto_show": false})");
    Settings s = load_settings();
    QCOMPARE(s["future_key"], Settings::parse(R"({"a": [1, "两"]})"));
    QCOMPARE(s["subtitle_font_size"], Settings("big"));
    QCOMPARE(s["word_auto_show"], Settings(false));
    s["model"] = "x";
    save_settings(s);
    const Settings written = read_json(path);
    QCOMPARE(written["future_key"], s["future_key"]);
    // Non-ASCII stays readable in the file.
    QVERIFY(read_file(path).contains("\"两\""));
    QVERIFY(!QFile::exists(path + ".tmp"));
}

void TestSettings::migrations_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("expected");   // keys to check in the loaded mapping
    QTest::newRow("reasoner renamed") << QByteArray(R"({"model": "deepseek-reasoner"})")
                                      << QByteArray(R"({"model": "deepseek-v4-pro"})");
    QTest::newRow("chat renamed whatever the provider")
        << QByteArray(R"({"ai_provider": "generic", "model": "deepseek-chat"})")
        << QByteArray(R"({"ai_provider": "generic", "model": "deepseek-v4-flash"})");
    QTest::newRow("other model untouched") << QByteArray(R"({"model": "gpt-4o"})")
                                           << QByteArray(R"({"model": "gpt-4o"})");
    QTest::newRow("deepseek profile renamed, others not")
        << QByteArray(R"({"ai_profiles": {"deepseek": {"model": "deepseek-chat"}, "generic": {"model": "deepseek-chat"}}})")
        << QByteArray(R"({"ai_profiles": {"deepseek": {"model": "deepseek-v4-flash"}, "generic": {"model": "deepseek-chat"}}})");
    QTest::newRow("baidu keys copied when empty")
        << QByteArray(R"({"baidu_translate_app_id": "A", "baidu_translate_secret": "S"})")
        << QByteArray(R"({"translation_baidu_app_id": "A", "translation_baidu_secret": "S"})");
    QTest::newRow("newer baidu id never overwritten")
        << QByteArray(R"({"baidu_translate_app_id": "old", "translation_baidu_app_id": "new"})")
        << QByteArray(R"({"translation_baidu_app_id": "new"})");
}

void TestSettings::migrations()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, expected);
    TempHome home;
    write_file(home.data("settings.json"), stored);
    const Settings s = load_settings();
    const Settings wanted = Settings::parse(expected.constData());
    for (const auto &[key, value] : wanted.items())
        QCOMPARE(s[key], value);
}

void TestSettings::plain_credential_is_protected_at_next_save()
{
    TempHome home;
    const QString path = home.data("settings.json");
    write_file(path, R"({"_word_auto_default_migrated": true, "api_key": "sk-plain-123",
                         "ai_profiles": {"openai": {"api_key": "sk-profile"}},
                         "translation_tencent_secret_id": "AKID-visible"})");
    Settings s = load_settings();
    QCOMPARE(s["api_key"], Settings("sk-plain-123"));
    save_settings(s);

    const QByteArray raw = read_file(path);
    QVERIFY(!raw.contains("sk-plain-123"));
    QVERIFY(!raw.contains("sk-profile"));
    QVERIFY(raw.contains("AKID-visible"));   // an id, not a credential
    const Settings written = read_json(path);
    QVERIFY(is_protected_value(QString::fromStdString(written["api_key"].get<std::string>())));
    QCOMPARE(written["translation_deepl_api_key"], Settings(""));   // empty stays empty

    const Settings again = load_settings();
    QCOMPARE(again["api_key"], Settings("sk-plain-123"));
    QCOMPARE(again["ai_profiles"]["openai"]["api_key"], Settings("sk-profile"));
    QCOMPARE(QFile(credential_key_path()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
}

void TestSettings::protected_value_from_elsewhere_reads_empty()
{
    TempHome home;
    Settings s = load_settings();
    s["speech_deepgram_api_key"] = "dg-secret";
    save_settings(s);
    QCOMPARE(load_settings()["speech_deepgram_api_key"], Settings("dg-secret"));

    // Another account or machine has another key: the stored value cannot be opened.
    QTemporaryDir other;
    qputenv("XDG_DATA_HOME", QFile::encodeName(other.path()));
    QCOMPARE(load_settings()["speech_deepgram_api_key"], Settings(""));
    qunsetenv("XDG_DATA_HOME");
    // Damaged values read as empty too.
    QCOMPARE(unprotect_value(QStringLiteral("corvane-protected:v1:@@@")), std::optional<QString>());
}

void TestSettings::save_failure_keeps_old_file()
{
    TempHome home;
    const QString path = home.data("settings.json");
    Settings s = load_settings();
    s["model"] = "kept";
    save_settings(s);
    // A folder in the way of the temporary file makes the write fail.
    QVERIFY(QDir().mkpath(path + ".tmp/blocker"));
    s["model"] = "lost";
    save_settings(s);
    QCOMPARE(load_settings()["model"], Settings("kept"));
}

void TestSettings::concurrent_saves_never_corrupt_the_file()
{
    TempHome home;
    const QString path = home.data("settings.json");
    Settings a = load_settings();
    a["ai_show_context"] = std::string(20000, 'a');
    Settings b = load_settings();
    b["ai_show_context"] = "b";
    b["api_key"] = "k";
    std::atomic<bool> corrupt{false};
    auto writer = [&](const Settings &s) {
        for (int i = 0; i < 60; ++i) {
            save_settings(s);
            const Settings now = read_json(path);
            if (!now.is_object() || (now["ai_show_context"] != a["ai_show_context"]
                                     && now["ai_show_context"] != b["ai_show_context"]))
                corrupt = true;
        }
    };
    std::thread t1(writer, a), t2(writer, b);
    t1.join();
    t2.join();
    QVERIFY(!corrupt);
    QVERIFY(!QFile::exists(path + ".tmp"));
}

void TestSettings::writers_in_two_processes_lose_nothing()
{
    // Two corvane-cli runs at the same moment, and this process writing too, as the program
    // and the tool do to each other: every change must land.
    TempHome home;
    update_settings([](Settings &s) { s["model"] = "start"; });
    std::atomic<bool> stop{false};
    int own = 0;
    std::thread program([&] {
        while (!stop && own < 200) {
            const std::string key = "program_key_" + std::to_string(own);
            if (update_settings([&](Settings &s) { s[key] = own; }))
                ++own;
        }
    });
    constexpr int rounds = 8;
    for (int i = 0; i < rounds; ++i) {
        QProcess a, b;
        const QString exe = QStringLiteral(CORVANE_BIN_DIR "/corvane-cli");
        a.start(exe, {"settings", "set", QStringLiteral("cli_a_%1").arg(i), QString::number(i)});
        b.start(exe, {"settings", "set", QStringLiteral("cli_b_%1").arg(i), QString::number(i)});
        QVERIFY(a.waitForFinished(30000) && b.waitForFinished(30000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
    }
    stop = true;
    program.join();
    const Settings s = load_settings();
    for (int i = 0; i < rounds; ++i) {
        QVERIFY2(s.contains("cli_a_" + std::to_string(i)), qPrintable(QStringLiteral("cli_a_%1 lost").arg(i)));
        QVERIFY2(s.contains("cli_b_" + std::to_string(i)), qPrintable(QStringLiteral("cli_b_%1 lost").arg(i)));
    }
    QVERIFY(own > 0);
    for (int i = 0; i < own; ++i)
        QVERIFY2(s.contains("program_key_" + std::to_string(i)), qPrintable(QStringLiteral("program_key_%1 lost").arg(i)));
    QCOMPARE(s["model"], Settings("start"));
}

void TestSettings::unreadable_credential_survives_other_saves()
{
    TempHome home;
    const QString path = home.data("settings.json");
    update_settings([](Settings &s) {
        s["translation_deepl_api_key"] = "dk-secret-123456";
        s["ai_profiles"] = {{"openai", {{"api_key", "sk-profile-123456"}}}};
    });
    const Settings stored = read_json(path);

    // Another XDG data folder in this process: the values read as empty and are reported...
    QTemporaryDir other;
    qputenv("XDG_DATA_HOME", QFile::encodeName(other.path()));
    Settings elsewhere = load_settings();
    QCOMPARE(elsewhere["translation_deepl_api_key"], Settings(""));
    QVERIFY(credential_unreadable(QStringLiteral("translation_deepl_api_key")));
    QVERIFY(credential_unreadable(QStringLiteral("ai_profiles/openai")));
    // ...but neither a whole-mapping save nor a change of another key writes the empty value.
    elsewhere["model"] = "changed";
    save_settings(elsewhere);
    update_settings([](Settings &s) { s["subtitle_font_size"] = 30; });
    QCOMPARE(read_json(path)["translation_deepl_api_key"], stored["translation_deepl_api_key"]);
    QCOMPARE(read_json(path)["ai_profiles"]["openai"]["api_key"], stored["ai_profiles"]["openai"]["api_key"]);
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(load_settings()["translation_deepl_api_key"], Settings("dk-secret-123456"));
    QVERIFY(!credential_unreadable(QStringLiteral("translation_deepl_api_key")));

    // The key file moved away, seen by a fresh process: a save of another key keeps the value,
    // and the engine that needs it says what to do.
    const QString key_file = credential_key_path();
    QVERIFY(QFile::rename(key_file, key_file + ".moved"));
    QCOMPARE(cli({"settings", "set", "model", "\"other\""}).code, 0);
    const CliRun used = cli({"translate", "--engine", "deepl", "hello"});
    QCOMPARE(used.code, 1);
    QVERIFY2(used.err.contains(UNREADABLE_CREDENTIAL_MESSAGE), used.err.constData());
    QVERIFY(QFile::rename(key_file + ".moved", key_file));
    const Settings back = load_settings();
    QCOMPARE(back["translation_deepl_api_key"], Settings("dk-secret-123456"));
    QCOMPARE(back["ai_profiles"]["openai"]["api_key"], Settings("sk-profile-123456"));
    QCOMPARE(back["model"], Settings("other"));

    // A new value entered for the key replaces the one that could not be read.
    qputenv("XDG_DATA_HOME", QFile::encodeName(other.path()));
    update_settings([](Settings &s) { s["translation_deepl_api_key"] = "dk-new-654321"; });
    QCOMPARE(load_settings()["translation_deepl_api_key"], Settings("dk-new-654321"));
    qunsetenv("XDG_DATA_HOME");
}

void TestSettings::loose_key_file_is_repaired()
{
    TempHome home;
    update_settings([](Settings &s) { s["translation_deepl_api_key"] = "dk-secret-123456"; });
    const QByteArray key_file = QFile::encodeName(credential_key_path());
    QCOMPARE(::chmod(key_file.constData(), 0644), 0);
    // A fresh process opens the key file: it repairs the mode, says so, and still reads the key.
    const CliRun run = cli({"settings", "get", "translation_deepl_api_key", "--reveal"});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out.trimmed(), QByteArray("dk-secret-123456"));
    QVERIFY2(run.err.contains("credential.key"), run.err.constData());
    struct stat st {};
    QCOMPARE(::stat(key_file.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
}

void TestSettings::random_failure_is_an_error()
{
    TempHome home;
    update_settings([](Settings &s) { s["api_key"] = "sk-old-123456"; });
    set_random_bytes_source([](unsigned char *, int) { return false; });
    QVERIFY_THROWS_EXCEPTION(AppError, protect_value(QStringLiteral("anything")));
    // No value is ever written under a nonce that is not random; the old file stays.
    QVERIFY(!update_settings([](Settings &s) { s["api_key"] = "sk-new-654321"; }));
    set_random_bytes_source(nullptr);
    QCOMPARE(load_settings()["api_key"], Settings("sk-old-123456"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
