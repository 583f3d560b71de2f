/*
 * Builds the manual's chapters as HTML strings. Small helpers wrap text in paragraphs, headings,
 * lists, tables, key badges and coloured phrases, and one function for each chapter joins their
 * results. manual_chapters() runs all of these functions on its first call and hands out the same
 * list from then on. Key names are escaped by key_badge(); other text enters the markup as it
 * stands, so a chapter can carry tags of its own. The names and number of AI providers are read
 * from the presets, while the rest is literal text.
 */
#include "ui/dialogs/manual_chapters.h"

#include "ai/ai_providers.h"

#include <QStringList>

#include <initializer_list>

namespace {

// The manual names the AI choices the settings offer, so the two cannot drift apart.
QString ai_provider_names()
{
    // The presets are read on each call, but the chapters that use the result are built once. The
    // names in the manual are therefore those present when the manual was first asked for.
    QStringList names;
    for (const ai::ProviderPreset &p : ai::provider_presets())
        names << QString::fromUtf8(p.label);
    // Three labels A, B and C become "A、B、C". A single label stands without a separator, and an
    // empty preset list gives an empty text.
    return names.join(QStringLiteral("、"));
}

// The text is inserted unescaped, which lets callers pass code tags, badges and coloured phrases.
// A literal less-than sign or ampersand must therefore be written as an HTML entity by the caller.
QString html_para(const QString &text) { return QStringLiteral("<p>") + text + QStringLiteral("</p>"); }

// Headings divide a chapter into sections. The chapter's own title is not part of its body,
// because the dialog shows it in the list. The colour is set inline and is slightly lighter than
// the #e0e0e0 the dialog's style sheet gives to body text.
QString html_heading(const QString &text)
{
    return QStringLiteral("<h3 style=\"color:#e8e8e8;\">") + text + QStringLiteral("</h3>");
}

// Takes the items as a braced list, each one finished HTML with its placeholders already filled.
// The strings in such a list are temporaries that live until the end of the calling expression, so
// they may be read here by reference but the list must not be stored.
QString html_bullets(std::initializer_list<QString> items)
{
    QString html = QStringLiteral("<ul>");
    for (const QString &item : items)
        html += QStringLiteral("<li>") + item + QStringLiteral("</li>");
    return html + QStringLiteral("</ul>");
}

// A bordered table; the first row is the header.
QString html_table(std::initializer_list<QStringList> rows)
{
    // Each row gets as many cells as it has strings, and nothing compares the rows with the
    // header. Rows in one table should therefore have equal lengths, or the columns will not line
    // up.
    QString html = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" "
                                  "style=\"border-color:#2a2a2a; border-collapse:collapse;\">");
    // Stays true for the whole first row and is cleared only after that row is closed. With the
    // rows {a, b} and {c, d}, a and b become header cells and c and d ordinary ones.
    bool header = true;
    for (const QStringList &row : rows) {
        html += QStringLiteral("<tr>");
        for (const QString &cell : row)
            html += (header ? QStringLiteral("<th>") : QStringLiteral("<td>")) + cell
                    + (header ? QStringLiteral("</th>") : QStringLiteral("</td>"));
        html += QStringLiteral("</tr>");
        header = false;
    }
    return html + QStringLiteral("</table>");
}

// Marks a feature as still in development. The word card, models and engines chapters all use it
// for the offline OPUS-MT translation, so dropping the mark means rewording a sentence or cell in
// each of the three. It can call emphasized() before its definition below because the header
// declares it.
QString in_progress_mark() { return emphasized(QStringLiteral("开发中")); }

// Written as two steps, opening a video and then getting subtitles. The three shortcuts shown as
// badges here are fixed keys, named again in the closing paragraph of chapter_shortcuts(), so a
// change to one of them has to be made in both places.
QString chapter_quick_start()
{
    // Each .arg() belongs to the literal directly before it and runs before html_bullets() sees
    // the item. That is why every bullet can start again at %1 without disturbing its neighbours.
    return html_heading(QStringLiteral("第一步：打开视频"))
           + html_bullets({
               QStringLiteral(
                   "「文件 → 打开视频」（%1）选择本地文件，支持 mp4 / mkv / avi / mov / webm / flv；"
                   "也可以把文件直接拖进窗口。")
                   .arg(key_badge(QStringLiteral("Ctrl+O"))),
               QStringLiteral(
                   "「文件 → 打开网络视频...」（%1）粘贴视频链接，支持直链、YouTube、B站等常见站点。"
                   "网络视频默认最高 720p，可在「视频 → 网络视频清晰度」中改为 480p、1080p 或最高可用。")
                   .arg(key_badge(QStringLiteral("Ctrl+Shift+O"))),
               QStringLiteral("「文件 → 打开文件夹」（%1）把文件夹里的视频列进播放列表，并从第一个开始播放。")
                   .arg(key_badge(QStringLiteral("Ctrl+F"))),
               QStringLiteral("下次启动时自动恢复上次的视频、播放位置、字幕和播放列表。"),
           })
           + html_heading(QStringLiteral("第二步：字幕"))
           + html_bullets({
               QStringLiteral("与视频同名的字幕文件（.srt / .vtt / .ass / .ssa）放在同一文件夹里会自动加载；"
                              "中英双语的字幕文件会自动拆成英文、中文两条。也可以用「文件 → 加载英文字幕 / "
                              "加载中文字幕」手动选择。"),
               QStringLiteral(
                   "YouTube、B站的视频会自动带上平台字幕：有英文时中英双语显示，缺少的中文由设置中选定的翻译"
                   "引擎在后台补齐；"
                   "只有中文字幕时显示中文。B站的 CC / AI 字幕需要登录：从浏览器导出 Netscape 格式的 "
                   "cookies 文件，保存为 <code>~/CorvaneDesktop/cookies.txt</code>。"),
               QStringLiteral("新视频打开后，窗口会按画面比例自动调整，不留黑边。"),
               QStringLiteral("双击画面暂停 / 继续播放。"),
           })
           + html_para(QStringLiteral(
               "字幕和声音对不上时，用「视频 → 字幕同步」让字幕提前或滞后 0.5 秒 / 5 秒，"
               "或选「手动调整同步…」输入秒数；换视频时归零。加载字幕后程序会在后台比对视频声音和字幕时间，"
               "发现明显偏移时在状态栏提示，按 Ctrl+Shift+S（或选「字幕同步 → 自动校正字幕时间」）才会校正，"
               "帧率不同造成的越来越大的偏差也一并校正。画面比例、缩放和音轨在画面的右键菜单里。"))
           + html_para(QStringLiteral("没有字幕的视频可以根据声音实时生成英文字幕，见「实时字幕」一章。"));
}

// Describes the window area by area, then the video menu and the playlist. It points to the
// chapters 「AI 陪看助手」 and 「播放与字幕」 by their titles in plain text, not by links, so renaming a
// chapter in manual_chapters() means changing the name here as well.
QString chapter_overview()
{
    // In this first list the %1 at the start of an item is the name of the window area, filled in
    // by emphasized(). The lists further down have no such lead and need no .arg().
    return html_bullets({
               QStringLiteral(
                   "%1：菜单 文件 / 视频 / 学习 / 设置 / 帮助；右侧 🖈 "
                   "把窗口置顶，再点取消，"
                   "然后是最小化、最大化、⛶ 全屏和关闭。拖动标题栏移动窗口，拖动窗口边缘改变大小。")
                   .arg(emphasized(QStringLiteral("标题栏"))),
               QStringLiteral("%1：视频在这里播放，双击暂停 / 继续，右键弹出视频菜单。")
                   .arg(emphasized(QStringLiteral("画面"))),
               QStringLiteral("%1：上面一行英文、下面一行中文。鼠标指向或点击英文单词即弹出单词卡。")
                   .arg(emphasized(QStringLiteral("字幕区"))),
               QStringLiteral(
                   "%1：☰ 播放列表、打开视频、播放 / 暂停、上一句、下一句、单句循环、跟读打分、中文字幕 / "
                   "英文字幕开关，右侧是时间、播放速度（0.6x–2.0x）和音量（点喇叭静音）。下方是进度条。")
                   .arg(emphasized(QStringLiteral("控制栏"))),
               QStringLiteral("%1：窗口右侧是 AI 陪看助手，见「AI 陪看助手」一章。")
                   .arg(emphasized(QStringLiteral("侧栏"))),
           })
           + html_para(QStringLiteral("「学习」菜单里有生词本、艾宾浩斯复习和学习统计。"))
           + html_heading(QStringLiteral("视频菜单"))
           + html_para(QStringLiteral("标题栏的「视频」、画面右键和全屏时顶部的菜单栏是同一个菜单："))
           + html_bullets({
               QStringLiteral("字幕轨道、音频轨道（视频自带多条时）、播放速度、缩放、画面比例；"),
               QStringLiteral("网络视频清晰度：480p、720p（默认）、1080p 或最高可用，当前的网络视频按新清晰度"
                              "从原处接着播放；"),
               QStringLiteral("字幕同步：自动校正字幕时间、提前 / 滞后 0.5 秒或 5 秒、手动调整、复位；"),
               QStringLiteral(
                   "全屏显示字幕（默认开启）；字幕遮罩，开启后还有「重置遮罩位置」（见「播放与字幕」）；"),
               QStringLiteral(
                   "在线字幕搜索：用视频的文件名在 SubHD、字幕库或 OpenSubtitles 搜索，在浏览器中打开；"),
               QStringLiteral("最近播放的视频、最近使用的字幕；"),
               QStringLiteral("截图：保存到「图片」文件夹里的「澄屿英语」文件夹。"),
           })
           + html_heading(QStringLiteral("播放列表"))
           + html_para(
               QStringLiteral("点控制栏最左边的 ☰ 显示或隐藏播放列表。"
                              "「文件 → 打开文件夹」列出文件夹里（不含子文件夹）的视频，单击一项即播放；"
                              "一个视频播完自动播放列表中的下一个。下次启动时列表和排序方式都会恢复，"
                              "已删除或移走的文件不再列出。"))
           + html_bullets({
               QStringLiteral("⤒ ↑ ↓ ⤓：把选中项置顶、上移、下移、置底；"),
               QStringLiteral("「添加」把视频文件加入列表，「删除」只从列表移除，不删除文件；"),
               QStringLiteral("「排序」：正序或反序，按标题、文件名、扩展名、大小、时长、日期、文件夹排列，"
                              "或乱序；"),
               QStringLiteral("搜索框：只显示文件名含有所填文字的项，自动播放下一个时也跳过隐藏的项。"),
           });
}

// Covers sentence navigation, the subtitle mask and full screen. The four display modes in the
// text follow from two independent switches, Chinese and English, each on or off: 2 x 2 = 4.
QString chapter_playback()
{
    // In the full-screen section one item uses %1 twice. A single .arg() call replaces both
    // occurrences with the F badge and %2 with the Esc badge, so F is passed once although it is
    // shown twice.
    return html_heading(QStringLiteral("以句子为单位"))
           + html_bullets({
               QStringLiteral("上一句 / 下一句按英文句子的边界跳转，跳到那句的开头。"),
               QStringLiteral("「单句循环」反复播放当前句，再按一次取消。"),
               QStringLiteral("字幕四种显示方式：中英都显示、只显示英文、只显示中文、都不显示，"
                              "用控制栏的「中文字幕」「英文字幕」两个开关切换。"),
           })
           + html_heading(QStringLiteral("字幕遮罩"))
           + html_bullets({
               QStringLiteral("「视频 → 字幕遮罩」用一块深色矩形盖住画面里烧录的字幕，练听力时不看字幕。"),
               QStringLiteral("拖动遮罩移动位置，拖边缘或四角改变大小，双击遮罩关闭。"),
               QStringLiteral("位置按画面本身（不含黑边）的比例记住，随窗口大小、最大化和全屏缩放；"
                              "开着遮罩退出，下次启动仍在原处。"
                              "遮罩找不到时，用「视频 → 重置遮罩位置」放回画面下部。"),
           })
           + html_heading(QStringLiteral("全屏"))
           + html_bullets({
               QStringLiteral("按 %1 或点标题栏的 ⛶ 进入全屏；再按 %1、按 %2 或点底部的 ⤢ 退出"
                              "（光标在输入框里时按键用于输入）。")
                   .arg(key_badge(QStringLiteral("F")), key_badge(QStringLiteral("Esc"))),
               QStringLiteral(
                   "全屏时双语字幕浮在画面底部，单词照样可以悬停查词；控制栏、播放列表和侧栏暂时隐藏，"
                   "退出全屏后恢复原样。在「视频」菜单取消「全屏显示字幕」，全屏时就只显示画面。"),
               QStringLiteral("鼠标移到屏幕底部，出现播放 / 暂停、进度条和时间；移到顶部，出现菜单栏，"
                              "其中的「视频」菜单与画面右键菜单相同。"),
           })
           + html_para(QStringLiteral("跟读面板里的 + 键播放一次当前句：从句首播放，播到句尾自动暂停。"));
}

// Expects the key as plain text, for example "Ctrl+P", because key_badge() adds the markup and
// escapes the name. Passing a ready-made badge would show its tags as text. The label and the
// meaning go in unescaped.
QString shortcut_row(const QString &key, const QString &label, const QString &meaning)
{
    // All three values go into one .arg() call, which fills the placeholders in a single pass.
    // With chained calls, a "%2" that happened to occur in an inserted value would be taken for a
    // placeholder by the next call.
    return QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>").arg(key_badge(key), label, meaning);
}

// Wraps finished rows from shortcut_row(). The header row is fixed at three columns, key, command
// and effect, so a row with another number of cells would not fit under it.
QString shortcut_table(const QStringList &rows)
{
    // The border style repeats that of html_table(), so that both kinds of table look alike; a
    // change to one needs the same change in the other. The rows are joined with nothing between
    // them, since loose text between table rows is not valid HTML.
    return QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" "
                          "style=\"border-color:#2a2a2a; border-collapse:collapse;\">"
                          "<tr><th>默认按键</th><th>指令</th><th>作用</th></tr>")
           + rows.join(QString()) + QStringLiteral("</table>");
}

// Lists the default keys in two tables, eleven rows for the main window and nine for the shadowing
// panel. Keys the user has changed in the settings do not appear here, which is why the opening
// paragraph calls them defaults.
QString chapter_shortcuts()
{
    // Both tables are built first and kept in locals, so that the return expression below reads in
    // the order of the page: introduction, heading, table, heading, table, closing notes.
    const QString main_window = shortcut_table({
        shortcut_row(QStringLiteral("Space"), QStringLiteral("播放/暂停"), QStringLiteral("播放或暂停视频")),
        shortcut_row(QStringLiteral("Left"), QStringLiteral("上一句"), QStringLiteral("跳到上一句英文台词")),
        shortcut_row(QStringLiteral("Right"), QStringLiteral("下一句"), QStringLiteral("跳到下一句英文台词")),
        shortcut_row(QStringLiteral("Ctrl+Space"), QStringLiteral("单句循环"),
                     QStringLiteral("单句循环当前句，再按一次取消")),
        shortcut_row(QStringLiteral("Shift+Space"), QStringLiteral("朗读当前单词/句子"),
                     QStringLiteral("带着当前句打开跟读面板")),
        shortcut_row(QStringLiteral("Shift+E"), QStringLiteral("仅显示英文"),
                     QStringLiteral("显示 / 隐藏英文字幕（同控制栏「英文字幕」）")),
        shortcut_row(QStringLiteral("Shift+C"), QStringLiteral("仅显示中文"),
                     QStringLiteral("显示 / 隐藏中文字幕（同控制栏「中文字幕」）")),
        shortcut_row(QStringLiteral("Up"), QStringLiteral("播放加速"),
                     QStringLiteral("换到快一档的播放速度")),
        shortcut_row(QStringLiteral("Down"), QStringLiteral("播放减速"),
                     QStringLiteral("换到慢一档的播放速度")),
        shortcut_row(QStringLiteral("Ctrl+Shift+S"), QStringLiteral("自动校正字幕时间"),
                     QStringLiteral("按状态栏的提示校正字幕偏移；没有提示时先分析视频声音")),
        shortcut_row(QStringLiteral("Ctrl+P"), QStringLiteral("逐句暂停"),
                     QStringLiteral("每句说完自动暂停，按空格或「下一句」继续；再按一次关闭")),
    });
    // Space, Left, Right, Up and Down occur in both tables. Space differs most, playing or pausing
    // in one and recording in the other, and for that reason it is the example in the paragraph on
    // which window gets a key first.
    const QString panel = shortcut_table({
        shortcut_row(QStringLiteral("Space"), QStringLiteral("开始/停止录音"),
                     QStringLiteral("开始或结束跟读录音")),
        shortcut_row(QStringLiteral("Return"), QStringLiteral("评分"), QStringLiteral("给刚才的录音打分")),
        shortcut_row(QStringLiteral("Shift+B"), QStringLiteral("播放录音"), QStringLiteral("回放自己的录音")),
        shortcut_row(QStringLiteral("+"), QStringLiteral("播放当前台词的视频"),
                     QStringLiteral("从句首播放这句原声，播完暂停")),
        shortcut_row(QStringLiteral("-"), QStringLiteral("播放 AI 发音（机器合成）"),
                     QStringLiteral("播放这句的合成朗读")),
        shortcut_row(QStringLiteral("Left"), QStringLiteral("上一句"), QStringLiteral("换到上一句")),
        shortcut_row(QStringLiteral("Right"), QStringLiteral("下一句"), QStringLiteral("换到下一句")),
        shortcut_row(QStringLiteral("Up"), QStringLiteral("播放加速"), QStringLiteral("同主窗口")),
        shortcut_row(QStringLiteral("Down"), QStringLiteral("播放减速"), QStringLiteral("同主窗口")),
    });
    return html_para(
               QStringLiteral("下表是默认按键。所有按键都可以在「设置 → 快捷键设置」中修改、停用或恢复，"
                              "保存后立即生效，无需重启。"))
           + html_heading(QStringLiteral("主窗口")) + main_window + html_heading(QStringLiteral("跟读面板内"))
           + panel
           + html_para(QStringLiteral("跟读面板打开时，面板里的按键优先：例如 %1 在面板里是开始 / 停止录音，"
                                      "而不是暂停视频。面板关闭后，按键回到主窗口。")
                           .arg(key_badge(QStringLiteral("Space"))))
           + html_para(
               QStringLiteral("另有几个固定按键，不在上表中，也不能修改：Ctrl+O 打开视频、Ctrl+Shift+O "
                              "打开网络视频、Ctrl+F 打开文件夹、F 全屏、Esc 退出全屏。"));
}

// Explains the word card first and then where its content comes from. The default dictionary named
// here appears again as the default in the table of chapter_engines(), so a new default has to be
// entered in both.
QString chapter_word_card()
{
    return html_bullets({
               QStringLiteral("鼠标指向或点击字幕中的英文单词，弹出单词卡：音标、词性、中英文释义和例句。"),
               QStringLiteral("默认自动显示释义、自动发音；单词卡上的 ⚙ 菜单可以关闭，也可以打开自动复制、"
                              "选择优先显示中文或英文。"),
               QStringLiteral(
                   "单词卡上的按钮：再听一遍、复制、标记已掌握、加入生词本（同时记下出处台词和视频名）。"),
           })
           + html_heading(QStringLiteral("词典与翻译"))
           + html_para(QStringLiteral(
                           "默认的释义源是 %1：免费、无需密钥，给出英文释义、音标和例句；"
                           "单词的中文意思由「在线翻译」引擎补上（默认百度翻译，需要在设置里填写它的密钥）。")
                           .arg(emphasized(QStringLiteral("Free Dictionary 英文词典"))))
           + html_para(
               QStringLiteral(
                   "在「设置 → 词典源」中还可以选择有道词典、金山词霸（网页公开接口，无需密钥，"
                   "但可能受网络影响）或「在线翻译」。翻译引擎在「设置 → 在线翻译」中选择：百度、讯飞、"
                   "小牛、腾讯、DeepL。本地离线的 OPUS-MT 翻译（断网时英译中，模型已可下载）%1。")
                   .arg(in_progress_mark()))
           + html_para(QStringLiteral(
               "「离线词典」不需要联网：英文释义、词性和例句来自 WordNet，音标来自 CMU "
               "发音词典（英式、美式），"
               "中文来自 "
               "CC-CEDICT；第一次使用时在后台建好索引（几秒钟）。选了在线词典时，如果在线查询失败或超时，"
               "单词卡会改用离线词典的结果，并标出「离线词典」。"));
}

// Describes the practice panel and then compares the scoring engines in a table of two columns.
// The size of the wav2vec2 model and the remark that this build lacks its runtime are repeated in
// chapter_models(); the two chapters should be edited together.
QString chapter_shadowing()
{
    // In the table at the end, each inner pair of braces becomes one QStringList and therefore one
    // row. The first pair supplies the column headings.
    return html_bullets({
               QStringLiteral(
                   "在控制栏点「跟读打分」或按 Shift+Space，带着当前句打开跟读面板；面板不阻挡主窗口，"
                   "跟随视频换句（录音和评分时除外），← → 也可换句。点句子里的单词可听发音、看释义。"),
               QStringLiteral("两个播放按钮：视频原声（+ 键）和合成朗读（- 键）。"),
               QStringLiteral(
                   "空格开始 / 停止录音（音量条显示麦克风的声音），回车评分：总分、准确度、流利度、完整度，"
                   "单词按红 / 黄 / 绿着色，漏读的显示为灰色；鼠标停在单词上可看它的得分和音标。"),
               QStringLiteral("评分时再按回车不会重复评分；评分还没出来就换了句子，旧句子的结果会被丢弃。"),
           })
           + html_table({
               {QStringLiteral("评测引擎"), QStringLiteral("说明")},
               {QStringLiteral("本地（默认）"),
                QStringLiteral(
                    "下载了 Whisper 模型时先识别成文字再按音素和单词比对；没有时用逐音素对齐，不联网也能用")},
               {QStringLiteral("逐音素对齐（离线）"),
                QStringLiteral("把参考句的音素与录音对齐，逐个音素打分，并指出哪个音读成了什么")},
               {QStringLiteral("内置音素（离线）"),
                QStringLiteral("直接识别读出的音素并逐个比对，不需要下载和联网")},
               {QStringLiteral("讯飞在线"), QStringLiteral("最详细；需要讯飞密钥")},
               {QStringLiteral("阿里云在线（SSAPI）"), QStringLiteral("在线评测；需要阿里云密钥")},
               {QStringLiteral("本地 wav2vec2 音素"),
                QStringLiteral(
                    "需要音素模型（约 1.2 GB）和推理运行库；此版本未带运行库，由内置音素代为评分")},
           });
}

// Goes through the assistant from top to bottom of its side panel, then its settings. The command
// line example at the end is also given in chapter_faq(), so a change to the ask command touches
// both. Its code tags work because html_para() leaves the text unescaped.
QString chapter_ai_companion()
{
    return html_para(QStringLiteral("窗口右侧的 AI 陪看助手围绕正在播放的台词回答问题："))
           + html_bullets({
               QStringLiteral(
                   "顶部显示当前台词。旁边的 🔊 朗读这句，再点一次停止；另一个按钮在 全部 / 仅英文 / "
                   "仅中文 之间切换，提问时带上的也是显示出来的内容。"),
               QStringLiteral("「剧情/背景」框填写你在看的剧集或背景，AI 每次回答都会参考；换台词不会清除它，"
                              "下次启动仍在。"),
               QStringLiteral(
                   "六个快捷问题：问当前台词、解释整句意思、重点词汇/短语、语法点讲解、文化背景/梗、"
                   "模仿例句，选好后点「发送」；也可以在下方输入自己的问题，按回车或点「发送」。"),
               QStringLiteral(
                   "回答逐字显示，答完才能再问。每句台词一段对话，追问共享上下文；换到新的一句开始新对话"
                   "（正在回答时换句，对话保留到回答结束后的下一次换句）。"),
               QStringLiteral("输入框右端的 🔊 朗读 AI 的最后一条回答，再点一次停止。"),
           })
           + html_para(QStringLiteral(
               "AI 服务在「设置 → AI接口设置」的「AI大模型」页配置，任何兼容 OpenAI 接口的服务都可以使用，"
               "本机运行的服务（如 llama.cpp、Ollama）无需 Key；填好后点「测试」即可确认能否连通。"
               "在终端里也可以用 <code>corvane-cli ask 问题</code> 提问（<code>--line</code> 带上一句台词，"
               "<code>--premise</code> 填背景），回答边生成边输出。"));
}

// The ladder in the text has seven intervals: 0.5, 1, 2, 4, 7, 15 and 30 days, together 59.5 days
// when every review is answered 「认识」 as soon as it falls due. 「模糊」 halves the current interval, so
// a word on the 4-day step comes back after 2 days. The phrase about finishing seven steps must be
// changed along with the ladder.
QString chapter_vocabulary()
{
    return html_heading(QStringLiteral("生词本（学习 → 生词本）"))
           + html_bullets({
               QStringLiteral("点击一行即朗读该单词。"),
               QStringLiteral("点「掌握度」一列可直接改为 新学 / 熟悉 / 掌握，复习计划随之调整。"),
               QStringLiteral("选中后按 Delete 键或点「删除」直接删除，不再确认。"),
           })
           + html_heading(QStringLiteral("艾宾浩斯复习（学习 → 艾宾浩斯复习）"))
           + html_para(
               QStringLiteral("记忆阶梯：12 小时 → 1 天 → 2 天 → 4 天 → 7 天 → 15 天 → 30 天 → 毕业。"))
           + html_bullets({
               QStringLiteral("%1：进入下一阶；").arg(emphasized(QStringLiteral("认识"))),
               QStringLiteral("%1：留在本阶，间隔减半；").arg(emphasized(QStringLiteral("模糊"))),
               QStringLiteral("%1：回到第一阶，本轮稍后还会再问一次。")
                   .arg(emphasized(QStringLiteral("忘记"))),
           })
           + html_para(
               QStringLiteral("走完七阶即毕业，自动标记为已掌握。复习时单词自动发音，并显示它的出处台词。"));
}

// The 15-second pieces and 3-second steps are typed into the sentence, not read from the code that
// does the recognition, so they have to be edited by hand if those values change. The title of
// this chapter is quoted at the end of chapter_quick_start().
QString chapter_live_subtitles()
{
    return html_para(QStringLiteral(
               "没有字幕的视频（本地文件或网络视频）可以打开「文件 → "
               "实时字幕」：程序只识别播放位置附近的声音，"
               "每 15 秒为一段在后台识别，并提前识别下一段；识别出的英文句子连同中文翻译按句出现在字幕栏，"
               "和字幕文件一样可以点词查词、上一句/下一句（以 3 秒为一步）、单句循环，AI 助手也会跟着当前句。"
               "再点一次该菜单即关闭；换一个视频时会自动关闭。"))
           + html_bullets({
               QStringLiteral("%1：识别引擎选「本地」时，若已下载 Whisper 模型就用它（更准）；"
                              "没有模型时会询问是否去下载，也可以选「使用内置识别」，"
                              "不用下载、不用联网即可使用，此选择会被记住。")
                   .arg(emphasized(QStringLiteral("本地识别"))),
               QStringLiteral("%1：在设置里可改用讯飞或 Deepgram；在线识别一旦失败，本次改用本地识别继续。")
                   .arg(emphasized(QStringLiteral("在线识别"))),
               QStringLiteral("%1：每段第一次识别需要几秒到十几秒，字幕会在识别完成后出现；"
                              "无人声或多次识别失败的片段留空，不再反复识别。")
                   .arg(emphasized(QStringLiteral("稍有延迟"))),
           });
}

// The sizes match the figures ModelDownloadDialog passes to its rows: 1200 appears here as about
// 1.2 GB, while 310 and 61 are given in MB. Whisper has a range instead, because the reader
// chooses among several models. The folder rule in the last paragraph is the one the dialog's
// location line reports.
QString chapter_models()
{
    return html_para(QStringLiteral("在「设置 → 下载本地模型」中下载。可选的本地模型："))
           + html_table({
               {QStringLiteral("模型"), QStringLiteral("大小"), QStringLiteral("用途")},
               {QStringLiteral("Whisper"), QStringLiteral("72 MB – 1.5 GB，推荐 small.en"),
                QStringLiteral("语音识别、实时字幕、跟读评分（不下载时用内置识别）")},
               {QStringLiteral("wav2vec2 音素模型"), QStringLiteral("约 1.2 GB"),
                QStringLiteral("音素级跟读评分（此版本未带运行库，由内置音素代为评分）")},
               {QStringLiteral("OPUS-MT"), QStringLiteral("约 310 MB"),
                QStringLiteral("离线英译中（%1）").arg(in_progress_mark())},
               {QStringLiteral("Piper 语音"), QStringLiteral("约 61 MB"),
                QStringLiteral("离线朗读（另需安装 piper 程序）")},
           })
           + html_para(QStringLiteral(
               "模型放在程序所在目录的 <code>models</code> 文件夹；该目录不可写时（例如装在系统目录），"
               "改放在 <code>~/CorvaneDesktop/models</code>。下载支持断点续传并按发布的大小和 SHA-256 校验，"
               "「重新下载」只修复损坏的部分；关闭下载窗口后下载在后台继续，重新打开即可看到进度。"
               "模型文件只取 safetensors、ggml 和 onnx 格式，从不加载可执行代码的 PyTorch pickle 文件。"));
}

// Sets what works without a key beside what a key adds, one row for each function. A dash in the
// middle column means nothing is ready to use there, and the brackets after it name a possible
// substitute. In the AI row the last cell comes from ai_provider_names(), so a new preset appears
// there without an edit.
QString chapter_engines()
{
    return html_table({
               {QStringLiteral("功能"), QStringLiteral("免费开箱即用"), QStringLiteral("填写密钥后")},
               {QStringLiteral("发音"),
                QStringLiteral(
                    "Edge 在线语音（默认）、有道、Piper 本地语音（需下载模型并安装 piper 程序）、Google，"
                    "自动依次尝试；"
                    "都不可用时改用内置的离线语音 flite"),
                QStringLiteral("百度语音合成")},
               {QStringLiteral("词典"),
                QStringLiteral("Free Dictionary（默认）、有道词典、金山词霸、离线词典"),
                QStringLiteral("「在线翻译」作为中文释义源")},
               {QStringLiteral("翻译"), QStringLiteral("—（OPUS-MT 离线翻译%1）").arg(in_progress_mark()),
                QStringLiteral("百度、腾讯、讯飞、小牛、DeepL")},
               {QStringLiteral("跟读评分"), QStringLiteral("本地（逐音素对齐或 Whisper）、内置音素"),
                QStringLiteral("讯飞、阿里云 SSAPI")},
               {QStringLiteral("语音识别"), QStringLiteral("内置识别；本地 Whisper（需模型，更准）"),
                QStringLiteral("讯飞实时转写、讯飞同声传译、Deepgram")},
               {QStringLiteral("AI"), QStringLiteral("—（「通用 OpenAI 兼容」可接本机的模型服务）"),
                ai_provider_names()},
           })
           + html_para(QStringLiteral(
               "引擎和密钥都在「设置」窗口中填写，每个服务旁的「测试」按钮可以立即检查密钥是否可用。"));
}

// Tells the reader where each service issues its key. The table is typed by hand while the
// sentence below it is filled from the presets. Adding a provider therefore updates the count and
// the names, but its row must be written here.
QString chapter_key_guide()
{
    // In the paragraph after the table the two .arg() calls are chained. This works because the
    // first inserts a number, which cannot contain a placeholder: with 7 presets %1 becomes 7, and
    // the second call then fills %2 with the names.
    return html_table({
               {QStringLiteral("平台"), QStringLiteral("用途"), QStringLiteral("获取方式")},
               {QStringLiteral("DeepSeek"), QStringLiteral("AI"),
                QStringLiteral("在 DeepSeek 开放平台注册，进入「API keys」页面创建密钥")},
               {QStringLiteral("Kimi"), QStringLiteral("AI"),
                QStringLiteral("在 Kimi 开放平台的控制台「API Key 管理」中新建")},
               {QStringLiteral("OpenAI"), QStringLiteral("AI"),
                QStringLiteral("在 OpenAI 开放平台的「API keys」页面创建密钥")},
               {QStringLiteral("Anthropic Claude"), QStringLiteral("AI"),
                QStringLiteral("在 Anthropic 控制台的「API Keys」页面创建密钥")},
               {QStringLiteral("字节跳动豆包 Seed"), QStringLiteral("AI"),
                QStringLiteral("在火山方舟控制台开通模型服务，到「API Key 管理」页面创建")},
               {QStringLiteral("通义千问 Qwen"), QStringLiteral("AI"),
                QStringLiteral("在阿里云百炼控制台开通模型服务，到「API-KEY」页面创建")},
               {QStringLiteral("百度翻译"), QStringLiteral("翻译"),
                QStringLiteral(
                    "百度翻译开放平台开通通用文本翻译，在「管理控制台 → 开发者信息」查看 APP ID 和密钥")},
               {QStringLiteral("腾讯云机器翻译"), QStringLiteral("翻译"),
                QStringLiteral(
                    "腾讯云控制台开通机器翻译，在「访问管理 → API 密钥管理」新建 SecretId / SecretKey")},
               {QStringLiteral("讯飞开放平台"), QStringLiteral("翻译、评分、识别"),
                QStringLiteral("讯飞开放平台控制台创建应用，开通所需服务，复制 APPID、APIKey、APISecret")},
               {QStringLiteral("小牛翻译"), QStringLiteral("翻译"),
                QStringLiteral("小牛翻译开放平台注册后，在个人中心的「API-KEY」处复制")},
               {QStringLiteral("DeepL"), QStringLiteral("翻译"),
                QStringLiteral(
                    "在 DeepL 账户的「API Keys」页面创建；免费版密钥以 :fx 结尾，需勾选 Free API")},
               {QStringLiteral("Deepgram"), QStringLiteral("识别"),
                QStringLiteral("Deepgram 控制台「API Keys」中创建")},
               {QStringLiteral("百度语音"), QStringLiteral("发音"),
                QStringLiteral("百度智能云控制台「语音技术」中创建应用，复制 API Key 和 Secret Key")},
               {QStringLiteral("阿里云语音评测"), QStringLiteral("评分"),
                QStringLiteral(
                    "在阿里云语音评测（SSAPI）控制台开通服务，获取 App ID、App Secret 和 User ID")},
           })
           + html_para(QStringLiteral(
                           "AI 服务在「设置 → AI大模型」中有 %1 个选项（%2）。选定服务商后 Base URL "
                           "和模型名会自动填好，只需填 API Key；「通用 OpenAI 兼容」可填任何兼容服务的地址。")
                           .arg(ai::provider_presets().size())
                           .arg(ai_provider_names()))
           + html_para(
               QStringLiteral("密钥只保存在本机的配置文件 <code>~/CorvaneDesktop/settings.json</code> 中，"
                              "并且是加密的；解密用的密钥文件在 <code>~/.local/share/CorvaneDesktop/</code>，"
                              "只有本用户可读。换电脑或丢失这个文件后需要重新填写密钥。"));
}

// A run of question and answer pairs without headings. The paths and folder names given here also
// appear in other chapters, for instance the models folder in chapter_models() and the screenshot
// folder in chapter_overview(), and have to agree with them.
QString chapter_faq()
{
    // Local to this chapter because no other one uses the form. It captures nothing, and the
    // answer is inserted as HTML so that file names and commands can stand in code tags.
    const auto qa = [](const QString &q, const QString &a) {
        // Question and answer share one paragraph with a line break between them, which keeps them
        // closer together than two paragraphs would be. Both are passed to one .arg() call, so a
        // percent sign followed by a digit in the question cannot swallow the answer.
        return QStringLiteral("<p>%1<br/>%2</p>").arg(emphasized(q), a);
    };
    return qa(QStringLiteral("所有在线功能都失败？"),
              QStringLiteral(
                  "程序默认不继承系统代理。如果你的网络必须经过代理，在「设置 → 网络代理」中取消勾选"
                  "「普通在线服务启动时不自动继承系统代理」。"))
           + qa(QStringLiteral("跟读分数总是 0 或提示“未识别到语音”？"),
                QStringLiteral(
                    "检查麦克风权限和与麦克风的距离（录音时面板的音量条应随说话跳动）、评测引擎的密钥，"
                    "或本地模型是否完整。"))
           + qa(QStringLiteral("装了本地引擎却不起作用？"),
                QStringLiteral("在「设置 → 下载本地模型」中对该模型点「重新下载」，会校验并修复损坏的文件。"))
           + qa(QStringLiteral("怎样反馈问题？"),
                QStringLiteral("把数据文件夹的 <code>logs</code> 文件夹里的 <code>crash.log</code> 和 "
                               "<code>runtime.log</code> 一起发来。runtime.log 在程序正常退出时会删除，"
                               "请在问题出现后、关闭程序之前复制；程序崩溃时它会保留下来。"))
           + qa(QStringLiteral("数据保存在哪里？"),
                QStringLiteral(
                    "数据文件夹是主目录下的 <code>~/CorvaneDesktop/</code>：设置（settings.json）、"
                    "生词本（vocab.db）、学习统计（stats.db）、缓存和日志。本地模型在程序所在目录的 "
                    "<code>models</code> 文件夹；截图在「图片」文件夹里的「澄屿英语」文件夹。"))
           + qa(QStringLiteral("能在命令行里用吗？"),
                QStringLiteral(
                    "可以，<code>corvane-cli</code> 与程序共用同一份数据，结果以 JSON 输出。例如 "
                    "<code>corvane-cli lookup hello</code> 查词，<code>corvane-cli vocab due</code> "
                    "列出到期单词，<code>corvane-cli vocab export --csv 文件</code> 导出生词本，"
                    "<code>corvane-cli vocab export --apkg 文件</code> 导出带句子音频和画面的 Anki 卡片包，"
                    "<code>corvane-cli stats</code> 查看学习统计，<code>corvane-cli subs parse 文件</code> "
                    "读取字幕，<code>corvane-cli models</code> 列出已装的本地模型，"
                    "<code>corvane-cli models download small.en</code> 下载模型（可断点续传）。"
                    "<code>corvane-cli ask 问题</code> 向 AI 提问，直接输出回答文字。"));
}

} // namespace

// Outside the unnamed namespace, as the header offers it to other code too.
QString key_badge(const QString &key)
{
    // The name is escaped before insertion, so a key such as "<" shows as that character and is
    // not read as the start of a tag. The spaces at both ends are entities because ordinary ones
    // could collapse or let the line break there.
    return QStringLiteral(
               "&nbsp;<span style=\"background-color:#2a2e34; color:#e8e8e8; font-family:monospace; "
               "font-size:12px;\">%1</span>&nbsp;")
        .arg(key.toHtmlEscaped());
}

// Unlike key_badge(), this does not escape its text: the caller has to pass valid HTML. The colour
// is the #4fc3f7 that the help dialog also uses for the bar beside the selected chapter.
QString emphasized(const QString &text)
{
    return QStringLiteral("<span style=\"color:#4fc3f7; font-weight:bold;\">%1</span>").arg(text);
}

// The returned reference stays valid until the program shuts down its static objects, so callers
// may hold it while they read. HelpDialog relies on getting the same list each time, since it
// fills its rows from one call and looks up bodies with another.
const QList<ManualChapter> &manual_chapters()
{
    // A local static is built on the first call, and C++ guarantees that this happens once even if
    // several threads arrive together. That first call pays for all the string building. The
    // position of an entry is its row number in the help window, so inserting a chapter shifts
    // those after it.
    static const QList<ManualChapter> chapters = {
        {QStringLiteral("快速上手"), chapter_quick_start()},
        {QStringLiteral("界面总览"), chapter_overview()},
        {QStringLiteral("播放与字幕"), chapter_playback()},
        {QStringLiteral("快捷键"), chapter_shortcuts()},
        {QStringLiteral("点词释义"), chapter_word_card()},
        {QStringLiteral("跟读打分"), chapter_shadowing()},
        {QStringLiteral("AI 陪看助手"), chapter_ai_companion()},
        {QStringLiteral("生词本与复习"), chapter_vocabulary()},
        {QStringLiteral("实时字幕"), chapter_live_subtitles()},
        {QStringLiteral("本地模型下载"), chapter_models()},
        {QStringLiteral("引擎与密钥"), chapter_engines()},
        {QStringLiteral("密钥申请指南"), chapter_key_guide()},
        {QStringLiteral("常见问题"), chapter_faq()},
    };
    // Returned by reference to a constant list, so no copy is made and no caller can alter the
    // text for the others.
    return chapters;
}
