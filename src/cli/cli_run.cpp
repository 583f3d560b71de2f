#include "cli/cli_common.h"

#include "utils/app_error.h"
#include "utils/app_info.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

const char *USAGE =
    "用法: corvane-cli <命令> [参数]\n"
    "  settings                      全部设置（凭据显示为 ***）\n"
    "  settings get KEY [--reveal]   一个设置值\n"
    "  settings set KEY JSON         修改一个设置值\n"
    "  shortcuts                     生效的快捷键\n"
    "  redact                        标准输入脱敏后输出\n"
    "  recent videos|subtitles       最近打开的文件\n"
    "  subs parse FILE [--lang en|zh]        读取字幕文件\n"
    "  subs align EN_FILE ZH_FILE [--concat] 英文字幕配上中文翻译\n"
    "  subs merge FILE [--lang en|zh]        把碎片字幕合并成整句\n"
    "  subs sync VIDEO FILE [--minutes N] [--write OUT]\n"
    "                                        从视频声音找出字幕的偏移和速率（--write 另存校正后的字幕）\n"
    "  lookup [--source S] WORD      查词（按设置的词典来源；offline 为离线词典）\n"
    "  translate [--engine ID] [--word|--fallback] TEXT\n"
    "                                翻译（--word 单词译法，--fallback 失败时用百度兜底）\n"
    "  vocab add WORD [--translation T] [--definition D] [--sentence S] [--video V] [--start S --end E]\n"
    "                                保存单词到生词本\n"
    "  vocab list [--all]            生词本（默认最近 1000 个）\n"
    "  vocab due                     到期要复习的单词\n"
    "  vocab review ID known|vague|forgot    记录一次复习\n"
    "  vocab export --csv FILE       导出生词本为 CSV\n"
    "  vocab export --apkg FILE      导出 Anki 卡片包（句子音频和画面）\n"
    "  vocab send ID                 发送到 Anki（AnkiConnect）\n"
    "  stats                         学习统计\n"
    "  tts [--engine ID] [--sentence] [--play] TEXT  朗读单词或句子，输出音频文件路径\n"
    "  proxy                         检测到的 HTTP 代理（host:port），没有时为 null\n"
    "  resolve URL                   解析视频链接（请求头和签名参数显示为 ***）\n"
    "  relay URL                     经本地转发服务提供媒体地址（打印本地地址，Ctrl+C 结束）\n"
    "  update-check [--url URL]      检查更新（可指定 update.json 地址）\n"
    "  ask [--line EN [--zh ZH]] [--premise TEXT] QUESTION\n"
    "                                问 AI（可带上一句台词），回答边生成边输出\n"
    "  models                        本地模型：已安装、当前选用、下载位置\n"
    "  models download NAME [--force]  下载模型（wav2vec2、opus、piper 或 Whisper 大小如 small.en），\n"
    "                                可断点续传；--force 重新校验已有文件\n"
    "  record SECONDS OUT.wav        用麦克风录音若干秒，存为 16 kHz 单声道 WAV\n"
    "  transcribe FILE [--engine local|xfyun_rt|xfyun_si|deepgram]\n"
    "                                语音识别（任意采样率和声道的音频，默认用设置的引擎）\n"
    "  g2p WORD…                     单词的音标（ARPAbet，美式与英式 IPA）\n"
    "  assess FILE \"参考句子\" [--engine local|local_transcript|gop|builtin_phoneme|wav2vec2|xfyun|aliyun]\n"
    "                                给一段朗读录音打分（默认用设置的评分引擎）\n"
    "  --version                     版本号\n";

} // namespace

void print_json(const nlohmann::ordered_json &value)
{
    const std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

QString terminal_safe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = (u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7f && u <= 0x9f);
        if (control)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void write_text(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = terminal_safe(text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void print_text(const QString &text) { write_text(stdout, text + QLatin1Char('\n')); }

void reject_options(const QStringList &args)
{
    for (const QString &a : args) {
        if (a.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("未知选项: %1").arg(a));
    }
}

int run_cli(int argc, char **argv, const CliCommands &commands, const std::function<void()> &before_command)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(APP_NAME_QT));
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        std::fputs(USAGE, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? CLI_USAGE : CLI_OK;
    }
    if (args[0] == QLatin1String("--version")) {
        print_text(QString::fromLatin1(APP_VERSION));
        return CLI_OK;
    }
    const auto it = commands.find(args[0]);
    if (it == commands.end()) {
        std::fprintf(stderr, "未知命令: %s\n%s", args[0].toUtf8().constData(), USAGE);
        return CLI_USAGE;
    }
    try {
        if (before_command)
            before_command();
        return it->second(args.mid(1));
    } catch (const UsageError &e) {
        write_text(stderr, QString::fromUtf8(e.what()) + QLatin1Char('\n'));
        std::fputs(USAGE, stderr);
        return CLI_USAGE;
    } catch (...) {
        write_text(stderr, current_exception_message() + QLatin1Char('\n'));
        return CLI_FAILED;
    }
}
