#include "fakes/temp_home.h"
#include "storage/settings.h"

#include <QtTest>

#include <thread>

// The trial values a settings dialog hands to a service before they are saved.
class TestSettingsOverlay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void seen_on_this_thread_only_while_alive();
    void nested_overlays_stack_and_unwind();
    void never_reaches_the_file();

private:
    std::unique_ptr<TempHome> home_;
};

void TestSettingsOverlay::init()
{
    home_ = std::make_unique<TempHome>();
    update_settings([](Settings &s) {
        s["api_key"] = "stored-key-1234";
        s["translation_engine"] = "baidu";
    });
}

void TestSettingsOverlay::cleanup() { home_.reset(); }

void TestSettingsOverlay::seen_on_this_thread_only_while_alive()
{
    {
        ScopedSettingsOverlay overlay(
            Settings{{"api_key", "typed-key-5678"}, {"translation_engine", "deepl"}});
        const Settings here = load_settings();
        QCOMPARE(here["api_key"], Settings("typed-key-5678"));
        QCOMPARE(here["translation_engine"], Settings("deepl"));
        QCOMPARE(here["subtitle_font_size"], Settings(28)); // everything else from the file

        Settings there;
        std::thread other([&] { there = load_settings(); });
        other.join();
        QCOMPARE(there["api_key"], Settings("stored-key-1234"));
        QCOMPARE(there["translation_engine"], Settings("baidu"));
    }
    QCOMPARE(load_settings()["api_key"], Settings("stored-key-1234"));
}

void TestSettingsOverlay::nested_overlays_stack_and_unwind()
{
    ScopedSettingsOverlay outer(Settings{{"api_key", "outer"}, {"model", "m-outer"}});
    {
        ScopedSettingsOverlay inner(Settings{{"api_key", "inner"}});
        const Settings s = load_settings();
        QCOMPARE(s["api_key"], Settings("inner"));
        QCOMPARE(s["model"], Settings("m-outer"));
    }
    QCOMPARE(load_settings()["api_key"], Settings("outer"));
}

void TestSettingsOverlay::never_reaches_the_file()
{
    {
        ScopedSettingsOverlay overlay(Settings{{"api_key", "typed-key-5678"}, {"trial_only", true}});
        // A writer on this thread follows the usual pattern: load, change its own key, save.
        Settings s = load_settings();
        s["always_on_top"] = true;
        save_settings(s);
        update_settings([](Settings &c) { c["subtitle_font_size"] = 30; });
    }
    const Settings s = load_settings();
    QCOMPARE(s["api_key"], Settings("stored-key-1234"));
    QVERIFY(!s.contains("trial_only"));
    QCOMPARE(s["always_on_top"], Settings(true));
    QCOMPARE(s["subtitle_font_size"], Settings(30));
    QFile file(home_->data(QStringLiteral("settings.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("typed-key"));
}

QTEST_GUILESS_MAIN(TestSettingsOverlay)
#include "test_settings_overlay.moc"
