// load_settings() runs on every hovered word. This measures it on a full settings file with
// credentials: answered from the store (the file unchanged, so only a stat), and going back to
// the file after another process changed it (read, parse, decrypt), against the floor of
// reading and parsing the same file with nothing else.
#include "storage/settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

template <typename Fn> double median_us(Fn fn, int batches = 41, int per_batch = 200)
{
    std::vector<double> samples;
    for (int b = 0; b < batches; ++b) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per_batch; ++i)
            fn();
        const auto t1 = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / per_batch);
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main()
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_DATA_HOME");

    Settings s = load_settings();
    for (const char *key : {"api_key", "baidu_api_key", "baidu_secret_key", "translation_deepl_api_key",
                            "speech_deepgram_api_key", "translation_xfyun_api_secret"})
        s[key] = "k-0123456789abcdef0123456789abcdef";
    s["ai_profiles"] = {
        {"openai", {{"base_url", "https://api.example"}, {"api_key", "sk-1"}, {"model", "m"}}},
        {"deepseek",
         {{"base_url", "https://api.example"}, {"api_key", "sk-2"}, {"model", "deepseek-v4-flash"}}}};
    s["ai_show_context"] = "Friends S01E01, an American sitcom about six friends in Manhattan.";
    save_settings(s);
    const QString path = settings_path();
    const qint64 size = QFile(path).size();

    // A file written a while ago, as it normally is: a stat alone tells it is unchanged.
    const QByteArray native = QFile::encodeName(path);
    long stamp = 1'700'000'000;
    auto set_mtime = [&](long seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, native.constData(), times, 0);
    };
    set_mtime(stamp);

    volatile size_t sink = 0;
    const double cached = median_us([&] { sink += load_settings().size(); });
    // Each call finds a new modification time, as after another process's write.
    const double load = median_us([&] {
        set_mtime(++stamp);
        sink += load_settings().size();
    });
    const double floor = median_us([&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const QByteArray b = f.readAll();
        sink += Settings::parse(b.constData(), b.constData() + b.size()).size();
    });
    std::printf("settings file: %lld bytes, %zu keys\n", static_cast<long long>(size), s.size());
    std::printf("load_settings(), file unchanged (store):  median %.2f us per call\n", cached);
    std::printf("load_settings(), file changed (re-read):  median %.1f us per call\n", load);
    std::printf("read + parse only (peer):                 median %.1f us per call\n", floor);
    std::printf("ratio unchanged / peer: %.3fx, changed / peer: %.2fx\n", cached / floor, load / floor);
    return 0;
}
