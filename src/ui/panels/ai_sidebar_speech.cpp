// The sidebar's reading aloud: the current line and the last answer, one at a time, on the
// short-audio player the word card uses. Nothing is cancelled: two tokens make late audio and
// late playback checks harmless, so the speaker icons never show a stale state.
#include "ui/panels/ai_sidebar.h"

#include "learning/speech/tts.h"
#include "utils/worker.h"

#include <QAction>
#include "ui/styles.h"

#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

namespace {

// The speaker drawings come on white or black; both become transparent and the drawing itself
// takes the colour wanted.
QIcon recoloured(const QString &path, const QColor &color)
{
    QImage img = QImage(path).convertToFormat(QImage::Format_ARGB32);
    if (img.isNull())
        return {};
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            const bool background = (r > 240 && g > 240 && b > 240) || (r < 30 && g < 30 && b < 30);
            line[x] = background ? qRgba(0, 0, 0, 0)
                                 : qRgba(color.red(), color.green(), color.blue(), qAlpha(line[x]));
        }
    }
    return QIcon(QPixmap::fromImage(img.scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

QIcon mode_icon(const QString &name)
{
    const QPixmap pixmap(QStringLiteral(":/assets/%1.png").arg(name));
    return pixmap.isNull() ? QIcon()
                           : QIcon(pixmap.scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// An answer as it should sound: no Markdown marks, one blank between words.
QString speakable(QString text)
{
    static const QRegularExpression marks(QStringLiteral("[*#`>\\\\\\-|]"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.remove(marks).replace(blanks, QStringLiteral(" ")).trimmed();
}

} // namespace

AiSidebarHooks AiSidebarHooks::real()
{
    AiSidebarHooks h;
    h.later = [](int ms, QObject *context, std::function<void()> fn) { QTimer::singleShot(ms, context, fn); };
    h.synthesize = [](const QString &text, bool chinese) {
        return chinese ? tts::speak_text(text, QStringLiteral("zh"))
                       : tts::speak(text, QStringLiteral("sentence"));
    };
    h.play = tts::play;
    h.stop = tts::stop;
    h.is_playing = tts::is_playing;
    h.warn = [](QWidget *parent, const QString &message) {
        QMessageBox::warning(parent, QStringLiteral("播放失败"), message);
    };
    return h;
}

void AiSidebar::build_icons()
{
    register_assets();
    speaker_grey_ = recoloured(QStringLiteral(":/assets/speaker_normal.png"), QColor("#888888"));
    speaker_blue_ = recoloured(QStringLiteral(":/assets/speaker_active.png"), QColor("#4fc3f7"));
    mode_icons_[0] = mode_icon(QStringLiteral("全"));
    mode_icons_[1] = mode_icon(QStringLiteral("A"));
    mode_icons_[2] = mode_icon(QStringLiteral("文"));
}

void AiSidebar::set_speaker_icons()
{
    btn_play_line->setIcon(playing_ == Playing::sentence ? speaker_blue_ : speaker_grey_);
    act_play_reply->setIcon(playing_ == Playing::reply ? speaker_blue_ : speaker_grey_);
}

void AiSidebar::play_sentence()
{
    const QString text = current_en_.trimmed();
    if (text.isEmpty())
        return;
    if (playing_ == Playing::sentence) {
        stop_all_playback();
        return;
    }
    begin_playback(Playing::sentence, text, false);
}

void AiSidebar::play_last_reply()
{
    QString last;
    for (auto it = history_.crbegin(); it != history_.crend(); ++it)
        if (it->role == QLatin1String("assistant")) {
            last = it->content;
            break;
        }
    const QString text = speakable(last);
    if (text.isEmpty())
        return;
    if (playing_ == Playing::reply) {
        stop_all_playback();
        return;
    }
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    begin_playback(Playing::reply, text, text.contains(han));
}

void AiSidebar::stop_all_playback()
{
    hooks_.stop();
    ++play_token_;
    ++*generation_;
    playing_ = Playing::none;
    set_speaker_icons();
}

void AiSidebar::begin_playback(Playing kind, const QString &text, bool chinese)
{
    stop_all_playback();
    playing_ = kind;
    set_speaker_icons();
    const int generation = ++*generation_;
    const auto current = generation_;
    auto *worker = track(new Worker([text, chinese, generation, current, synthesize = hooks_.synthesize,
                                     play = hooks_.play]() -> QVariant {
        const QString path = synthesize(text, chinese);
        // The learner may have moved on while the audio was made.
        if (current->load() != generation)
            return false;
        play(path);
        return true;
    }));
    const auto stale = [this, generation, kind] {
        return generation_->load() != generation || playing_ != kind;
    };
    connect(worker, &Worker::result, this, [this, stale, kind](const QVariant &played) {
        if (!stale() && played.toBool())
            watch_for_end(kind);
    });
    connect(worker, &Worker::error, this, [this, stale](const QString &message) {
        if (stale())
            return;
        playing_ = Playing::none;
        set_speaker_icons();
        hooks_.warn(this, message);
    });
    worker->start();
}

void AiSidebar::watch_for_end(Playing kind)
{
    const int token = ++play_token_;
    hooks_.later(300, this, [this, kind, token] { check_end(kind, token); });
}

void AiSidebar::check_end(Playing kind, int token)
{
    if (token != play_token_)
        return;
    if (hooks_.is_playing()) {
        hooks_.later(200, this, [this, kind, token] { check_end(kind, token); });
        return;
    }
    if (playing_ == kind) {
        playing_ = Playing::none;
        set_speaker_icons();
    }
}
