#pragma once

// A PulseAudio server of the test's own (private runtime folder, one null sink, no system
// daemon, no autospawn), pointed at by PULSE_SERVER while the object lives, so libVLC and
// PortAudio play into it; its sink's monitor records what was heard. With a microphone, a
// pipe source is the default input, fed at real time: a quiet hiss, and what say() queues.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

class PulseSink {
public:
    static constexpr int RATE = 16000; // the recording: mono, 16-bit

    enum class Microphone { none, pipe };

    explicit PulseSink(Microphone microphone = Microphone::none)
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        parec_ = QStandardPaths::findExecutable(QStringLiteral("parec"));
        if (daemon.isEmpty() || parec_.isEmpty()) {
            why_not_ = QStringLiteral("pulseaudio or parec is not installed");
            return;
        }
        const QString run = dir_.filePath(QStringLiteral("run"));
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile conf(dir_.filePath(QStringLiteral("client.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write("autospawn = no\n");
        conf.close();
        socket_ = dir_.filePath(QStringLiteral("native"));
        const QString fifo = dir_.filePath(QStringLiteral("microphone"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), run + QStringLiteral("/pulse"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        server_.setProcessEnvironment(env);
        // The daemon and the recorder go with the test, even when it crashes.
        for (QProcess *p : {&server_, &recorder_})
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server_.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args = {QStringLiteral("--daemonize=no"),
                            QStringLiteral("--exit-idle-time=-1"),
                            QStringLiteral("-n"),
                            QStringLiteral("--use-pid-file=no"),
                            QStringLiteral("--disallow-exit"),
                            QStringLiteral("--log-target=stderr"),
                            QStringLiteral("--load=module-null-sink sink_name=corvane_test"),
                            QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=")
                                + socket_};
        if (microphone == Microphone::pipe)
            args << QStringLiteral("--load=module-pipe-source source_name=corvane_mic format=s16le rate=%1 "
                                   "channels=1 file=%2")
                        .arg(RATE)
                        .arg(fifo);
        server_.start(daemon, args);
        server_.waitForStarted(5000);
        for (int i = 0; i < 100 && server_.state() == QProcess::Running && !QFile::exists(socket_); ++i)
            server_.waitForFinished(50);
        if (server_.state() != QProcess::Running || !QFile::exists(socket_)) {
            why_not_ =
                QStringLiteral("PulseAudio did not start: ") + QString::fromLocal8Bit(server_.readAll());
            stop_server();
            return;
        }
        saved_ = {qgetenv("PULSE_SERVER"), qgetenv("PULSE_CLIENTCONFIG")};
        qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + socket_));
        qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(conf.fileName()));
        if (microphone == Microphone::pipe && !start_microphone(fifo)) {
            why_not_ = QStringLiteral("the pipe microphone did not start");
            return;
        }
    }

    ~PulseSink()
    {
        feeding_ = false;
        if (feeder_.joinable())
            feeder_.join();
        if (recorder_.state() != QProcess::NotRunning) {
            recorder_.kill();
            recorder_.waitForFinished(3000);
        }
        if (ok()) {
            qputenv("PULSE_SERVER", saved_.first);
            qputenv("PULSE_CLIENTCONFIG", saved_.second);
        }
        stop_server();
    }

    bool ok() const { return why_not_.isEmpty(); }
    QString why_not() const { return why_not_; }

    // Starts recording the sink's monitor; false when the recorder did not start.
    bool start_recording()
    {
        recorded_.clear();
        recorder_.start(parec_, {QStringLiteral("-d"), QStringLiteral("corvane_test.monitor"),
                                 QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
                                 QStringLiteral("--rate=%1").arg(RATE), QStringLiteral("--raw"),
                                 QStringLiteral("--latency-msec=10")});
        // The monitor sends data (silence at first) once its stream runs; what plays before
        // that would not be recorded.
        return recorder_.waitForStarted(5000) && recorder_.waitForReadyRead(5000);
    }

    // Everything recorded since start_recording.
    QByteArray stop_recording()
    {
        recorder_.terminate();
        recorder_.waitForFinished(5000);
        return recorded_ + recorder_.readAllStandardOutput();
    }

    // What was recorded so far; the recording goes on.
    QByteArray recorded_so_far()
    {
        recorded_ += recorder_.readAllStandardOutput();
        return recorded_;
    }

    // Queues mono 16-bit samples at RATE for the microphone; they are heard at real time, after
    // what was queued before.
    void say(const QByteArray &pcm)
    {
        std::lock_guard lock(speech_mutex_);
        speech_.insert(speech_.end(), pcm.begin(), pcm.end());
    }

    // True once everything say() queued has gone into the microphone.
    bool said_all()
    {
        std::lock_guard lock(speech_mutex_);
        return speech_.empty();
    }

    // Lengths in milliseconds of the stretches louder than `rms` (10 ms windows).
    static std::vector<int> loud_stretches_ms(const QByteArray &pcm, double rms = 1000)
    {
        const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
        const qsizetype count = pcm.size() / 2, window = RATE / 100;
        std::vector<int> stretches;
        int current = 0;
        for (qsizetype start = 0; start + window <= count; start += window) {
            double sum = 0;
            for (qsizetype i = start; i < start + window; ++i)
                sum += double(samples[i]) * samples[i];
            if (std::sqrt(sum / window) > rms) {
                current += 10;
            } else if (current > 0) {
                stretches.push_back(current);
                current = 0;
            }
        }
        if (current > 0)
            stretches.push_back(current);
        return stretches;
    }

private:
    // The pipe source reads whatever is written, so the writer keeps the pace of a real
    // microphone: 20 ms of sound every 20 ms. Never blocks: a full pipe drops the block.
    bool start_microphone(const QString &fifo)
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"),
                    {QStringLiteral("set-default-source"), QStringLiteral("corvane_mic")});
        if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
            return false;
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        feeding_ = true;
        feeder_ = std::thread([this, fd] {
            constexpr int BLOCK = RATE / 50;
            std::mt19937 rng(7);
            std::uniform_int_distribution<int> hiss(-40, 40);
            auto next = std::chrono::steady_clock::now();
            QByteArray block(BLOCK * 2, '\0');
            while (feeding_) {
                {
                    std::lock_guard lock(speech_mutex_);
                    for (int i = 0; i < BLOCK; ++i) {
                        qint16 v = qint16(hiss(rng));
                        if (speech_.size() >= 2) {
                            v = qint16(quint8(speech_[0]) | quint8(speech_[1]) << 8);
                            speech_.erase(speech_.begin(), speech_.begin() + 2);
                        }
                        block[2 * i] = char(v & 0xff);
                        block[2 * i + 1] = char((v >> 8) & 0xff);
                    }
                }
                [[maybe_unused]] auto n = ::write(fd, block.constData(), size_t(block.size()));
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
            ::close(fd);
        });
        return true;
    }

    void stop_server()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(3000)) {
            server_.kill();
            server_.waitForFinished(3000);
        }
    }

    QTemporaryDir dir_;
    QString parec_, socket_, why_not_;
    QProcess server_, recorder_;
    QByteArray recorded_;
    std::pair<QByteArray, QByteArray> saved_;
    std::mutex speech_mutex_;
    std::deque<char> speech_;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
};
