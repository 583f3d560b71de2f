// The AI sidebar while an answer streams in: how long the GUI thread stalls at worst, and how
// long after the service wrote the last piece its text is in the view. A loopback chat
// service streams 1,000 pieces, one per millisecond; a 1 ms timer on the GUI thread measures
// the gaps between its ticks. Peer: the same stream with every piece drawn at once (the
// redraw interval at 0), which is what the 80 ms throttle saves. Run by hand:
//   build/bench/bench_ai_sidebar
#include "fakes/loopback_server.h"
#include "storage/settings.h"
#include "ui/panels/ai_sidebar.h"
#include "ui/widgets/answer_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int PIECES = 1000;

struct Stream {
    LoopbackServer server;
    std::atomic<Clock::rep> last_written{0};
    Stream()
    {
        server.http.Post(".*", [this](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink &sink) {
                for (int i = 0; i < PIECES; ++i) {
                    const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"w"
                                              + std::to_string(i) + (i % 20 == 19 ? "\\n\\n" : " ")
                                              + "\"}}]}\n\n";
                    if (!sink.write(event.data(), event.size()))
                        return false;
                    if (i == PIECES - 1)
                        last_written = Clock::now().time_since_epoch().count();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const std::string done = "data: [DONE]\n\n";
                sink.write(done.data(), done.size());
                sink.done();
                return true;
            });
        });
        server.start();
    }
};

struct Figures {
    double longest_stall_ms = 0;
    double last_piece_to_view_ms = 0;
    int renders = 0;
};

Figures run(int redraw_ms)
{
    Stream stream;
    update_settings([&](Settings &s) {
        s["ai_provider"] = "generic";
        s["base_url"] = stream.server.url("/v1");
        s["api_key"] = "";
    });
    AiSidebarHooks hooks = AiSidebarHooks::real();
    hooks.later = [redraw_ms](int, QObject *ctx, std::function<void()> fn) {
        QTimer::singleShot(redraw_ms, ctx, fn);
    };
    AiSidebar sidebar(nullptr, hooks);
    sidebar.resize(360, 760);
    sidebar.show();
    sidebar.set_current_sentence(QStringLiteral("How you doin'?"), QStringLiteral("你好吗？"));

    Figures f;
    const QString last = QStringLiteral("w%1").arg(PIECES - 1);
    Clock::time_point shown{};
    QObject::connect(sidebar.chat_view->document(), &QTextDocument::contentsChanged, [&] {
        if (shown == Clock::time_point{} && sidebar.chat_view->document()->toPlainText().contains(last))
            shown = Clock::now();
    });
    QElapsedTimer gap;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        f.longest_stall_ms = std::max(f.longest_stall_ms, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    const int renders_before = sidebar.render_count();
    sidebar.send_quick_question();
    gap.start();
    ticker.start();
    while (sidebar.is_streaming())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ticker.stop();
    f.renders = sidebar.render_count() - renders_before;
    f.last_piece_to_view_ms = std::chrono::duration<double, std::milli>(
                                  shown - Clock::time_point(Clock::duration(stream.last_written.load())))
                                  .count();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_DATA_HOME");
    QApplication app(argc, argv);
    std::printf("AI sidebar, %d streamed pieces from a loopback service (1 per ms)\n", PIECES);
    std::printf("%-28s %18s %24s %8s\n", "redraw", "longest stall (ms)", "last piece -> view (ms)",
                "renders");
    for (const int ms : {AiSidebar::REDRAW_MS, 0}) {
        const Figures f = run(ms);
        std::printf("%-28s %18.1f %24.1f %8d\n", ms ? "every 80 ms (program)" : "every piece (peer)",
                    f.longest_stall_ms, f.last_piece_to_view_ms, f.renders);
    }
    return 0;
}
