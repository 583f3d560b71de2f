#include "fakes/cli_runner.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "storage/settings_store.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

QStringList sorted(QStringList keys)
{
    keys.sort();
    return keys;
}

// Rewrites the file in place, as an editor or another program would, and gives it a
// modification time of its own.
void rewrite_in_place(const QString &path, const Settings &content, const QDateTime &mtime)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
    const std::string text = content.dump(2);
    f.write(text.data(), qint64(text.size()));
    QVERIFY(f.setFileTime(mtime, QFileDevice::FileModificationTime));
}

} // namespace

class TestSettingsStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void file_changed_outside_is_read_with_its_keys_data();
    void file_changed_outside_is_read_with_its_keys();
    void another_process_change_is_reported();
    void write_on_worker_reaches_subscriber_on_its_thread();
    void readers_never_see_half_a_write();

private:
    std::unique_ptr<TempHome> home_;
};

void TestSettingsStore::init()
{
    home_ = std::make_unique<TempHome>();
    update_settings([](Settings &s) {
        s["model"] = "m-1";
        s["api_key"] = "sk-stored-123456";
        s["custom_x"] = 1;
    });
    QCOMPARE(load_settings()["model"], Settings("m-1"));
}

void TestSettingsStore::cleanup() { home_.reset(); }

void TestSettingsStore::file_changed_outside_is_read_with_its_keys_data()
{
    QTest::addColumn<QByteArray>("patch"); // keys set (null: removed) in the file as stored
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("one value") << QByteArray(R"({"model": "m-2"})") << QStringList{"model"};
    QTest::newRow("key added, key removed")
        << QByteArray(R"({"new_k": [1, 2], "custom_x": null})") << QStringList{"custom_x", "new_k"};
    QTest::newRow("credential in the clear")
        << QByteArray(R"({"api_key": "sk-typed-654321"})") << QStringList{"api_key"};
    // Missing from the file, the default fills in: nothing the program sees has changed.
    QTest::newRow("default key dropped") << QByteArray(R"({"always_on_top": null})") << QStringList{};
    QTest::newRow("same content, new time") << QByteArray("{}") << QStringList{};
}

void TestSettingsStore::file_changed_outside_is_read_with_its_keys()
{
    QFETCH(QByteArray, patch);
    QFETCH(QStringList, keys);
    const QString path = home_->data(QStringLiteral("settings.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    Settings stored = Settings::parse(f.readAll().toStdString());
    f.close();
    const Settings changes = Settings::parse(patch.toStdString());
    for (const auto &[key, value] : changes.items()) {
        if (value.is_null())
            stored.erase(key);
        else
            stored[key] = value;
    }
    QSignalSpy spy(&SettingsStore::instance(), &SettingsStore::changed);
    rewrite_in_place(path, stored, QDateTime::currentDateTimeUtc().addSecs(-3600));

    const Settings now = load_settings();
    for (const auto &[key, value] : changes.items())
        QCOMPARE(now.value(key, Settings()),
                 value.is_null() ? default_settings().value(key, Settings()) : value);
    QCOMPARE(spy.count(), keys.isEmpty() ? 0 : 1);
    if (!keys.isEmpty())
        QCOMPARE(sorted(spy.at(0).at(0).toStringList()), keys);
    // Read once: a second read finds the file unchanged and reports nothing more.
    QCOMPARE(load_settings(), now);
    QCOMPARE(spy.count(), keys.isEmpty() ? 0 : 1);
}

void TestSettingsStore::another_process_change_is_reported()
{
    QSignalSpy spy(&SettingsStore::instance(), &SettingsStore::changed);
    QCOMPARE(cli({"settings", "set", "model", "\"m-cli\""}).code, 0);
    QCOMPARE(spy.count(), 0); // nothing is watched: the next read looks
    QCOMPARE(load_settings()["model"], Settings("m-cli"));
    QCOMPARE(load_settings()["api_key"], Settings("sk-stored-123456"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toStringList(), QStringList{"model"});
}

void TestSettingsStore::write_on_worker_reaches_subscriber_on_its_thread()
{
    QObject receiver; // lives on this (the test's main) thread
    QList<QStringList> heard;
    QList<QThread *> heard_on;
    connect(&SettingsStore::instance(), &SettingsStore::changed, &receiver, [&](const QStringList &keys) {
        heard << keys;
        heard_on << QThread::currentThread();
    });
    std::thread worker([] {
        update_settings([](Settings &s) { s["subtitle_font_size"] = 40; });
        update_settings([](Settings &s) { s["subtitle_font_size"] = 40; }); // no change: no news
    });
    worker.join();
    QVERIFY(heard.isEmpty()); // queued for the receiver's thread, not called on the worker
    QCoreApplication::sendPostedEvents();
    QCOMPARE(heard, QList<QStringList>{{"subtitle_font_size"}});
    QCOMPARE(heard_on.value(0), QThread::currentThread());
    QCOMPARE(load_settings()["subtitle_font_size"], Settings(40));
}

void TestSettingsStore::readers_never_see_half_a_write()
{
    // Two keys always written together, counting up: a reader must see them equal, and never
    // an older pair after a newer one.
    update_settings([](Settings &s) {
        s["pair_a"] = 0;
        s["pair_b"] = 0;
    });
    constexpr int writes = 150;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, backwards{0}, reads{0};
    auto reader = [&] {
        int last = 0;
        while (!done) {
            const Settings s = load_settings();
            const int a = s.value("pair_a", -1), b = s.value("pair_b", -2);
            if (a != b)
                ++torn;
            if (a < last)
                ++backwards;
            last = a;
            ++reads;
        }
    };
    std::thread r1(reader), r2(reader);
    std::thread writer([&] {
        for (int i = 1; i <= writes; ++i)
            update_settings([i](Settings &s) {
                s["pair_a"] = i;
                s["pair_b"] = i;
            });
        done = true;
    });
    writer.join();
    r1.join();
    r2.join();
    QCOMPARE(torn.load(), 0);
    QCOMPARE(backwards.load(), 0);
    QVERIFY(reads.load() > 0);
    QCOMPARE(load_settings()["pair_a"], Settings(writes));
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
