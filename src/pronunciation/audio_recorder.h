#pragma once

#include "pronunciation/audio_input.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <thread>

struct CaptureState;

// The four lines shown when no microphone opens.
QString microphone_error_message();

// Records one take from the microphone into a 16 kHz mono 16-bit WAV in the program's
// temporary folder. Start, stop and close belong to the thread that made the object (the
// interface thread); reading happens on a capture thread of its own.
class AudioRecorder : public QObject {
    Q_OBJECT
public:
    // The input defaults to PortAudio; tests hand in a fake. Construction opens nothing.
    explicit AudioRecorder(AudioInput *input = nullptr, QObject *parent = nullptr);
    ~AudioRecorder() override;

    // Opens the first stream of open_attempts() and starts capturing. Throws AppError
    // with microphone_error_message() when nothing opens.
    void start();
    // Ends the take and returns the path of a new WAV file (empty of samples when nothing
    // was captured).
    QString stop();
    // Ends any take and releases the stream; writes nothing.
    void close();

    bool has_stream() const;
    int actual_rate() const { return actual_.rate; }
    int actual_channels() const { return actual_.channels; }

    // How long stop() waits for the capture thread. A thread that is still inside a read
    // then keeps the stream and closes it itself once the read returns.
    void set_join_timeout(std::chrono::milliseconds timeout) { join_timeout_ = timeout; }
    // Folder for the WAV files (default: the program's temporary folder).
    void set_output_dir(const QString &dir) { output_dir_ = dir; }

Q_SIGNALS:
    // About ten times a second of captured audio, on the recorder's own thread: RMS and
    // peak of the last stretch as fractions of full scale.
    void level_changed(double rms, double peak);

private:
    void end_capture();

    AudioInput *input_;
    std::shared_ptr<CaptureState> state_;
    std::thread thread_;
    CaptureFormat actual_;
    std::chrono::milliseconds join_timeout_{1000};
    QString output_dir_;
};
