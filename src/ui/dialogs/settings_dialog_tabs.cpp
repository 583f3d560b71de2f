// The seven pages of the settings dialog and the rows they are made of.
#include "ui/dialogs/probe_row.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/settings_probe.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// An eye, crossed out while the key is hidden.
QIcon key_eye_icon(bool shown)
{
    QPixmap pm(18, 18);
    // A new QPixmap starts with undefined pixels, so it is cleared before anything is painted on
    // it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xaa, 0xaa, 0xaa), 1.5));
    QPainterPath outline;
    outline.moveTo(2, 9);
    // A quadratic curve reaches just halfway to its control point: with ends at y 9 and control at
    // y 2 the upper lid peaks at 0.25*9 + 0.5*2 + 0.25*9 = 5.5, and the lower one mirrors it at
    // 12.5.
    outline.quadTo(9, 2, 16, 9);
    outline.quadTo(9, 16, 2, 9);
    p.drawPath(outline);
    // The brush is set after the outline is drawn, so the lids stay hollow and the pupil alone is
    // filled.
    p.setBrush(QColor(0xaa, 0xaa, 0xaa));
    p.drawEllipse(QPointF(9, 9), 2.5, 2.5);
    if (!shown)
        p.drawLine(3, 15, 15, 3);
    return QIcon(pm);
}

// Keys are hidden while typed; the eye shows them for checking a paste.
void make_key_field(QLineEdit *edit)
{
    edit->setEchoMode(QLineEdit::Password);
    // The action starts unchecked with the crossed-out icon, which matches the Password mode set
    // above; the toggled handler keeps mode, icon and tooltip in step from then on.
    QAction *eye = edit->addAction(key_eye_icon(false), QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("show_key"));
    eye->setCheckable(true);
    eye->setToolTip(QStringLiteral("显示密钥"));
    // The field is the context object, so the connection ends with it and the captured pointers
    // are not used after it is gone.
    QObject::connect(eye, &QAction::toggled, edit, [edit, eye](bool shown) {
        edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        eye->setIcon(key_eye_icon(shown));
        // The tooltip names what the next click will do, not the present state.
        eye->setToolTip(shown ? QStringLiteral("隐藏密钥") : QStringLiteral("显示密钥"));
    });
}

// Joins the parts with newlines and adds none at the end: {"a", "b"} becomes "a\nb". The comma is
// what separates lines, as neighbouring literals without one are merged by the compiler into a
// single part.
QString lines(std::initializer_list<const char *> parts)
{
    QStringList out;
    for (const char *part : parts)
        out << QString::fromUtf8(part);
    return out.join(QLatin1Char('\n'));
}

// Hands back two things: the widget as the result and its layout through the reference, replacing
// whatever pointer the caller held. The widget has no parent yet, so the caller must place it in a
// layout or another widget that takes ownership.
QWidget *page(QFormLayout *&form)
{
    auto *w = new QWidget;
    form = new QFormLayout(w);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return w;
}

} // namespace

// The settings key doubles as the widget's object name, and the pair is recorded in fields_ in
// creation order. Whether the text is masked follows from the key through is_credential_key, so
// callers do not ask for it.
QLineEdit *SettingsDialog::add_field(QFormLayout *form, const QString &label, const char *key)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(key));
    if (is_credential_key(key))
        make_key_field(edit);
    form->addRow(label, edit);
    fields_.emplace_back(key, edit);
    return edit;
}

// The entries carry their display text alone; the stored value is found again from that text
// through the table, as add_readiness does with value_of. boxes_ keeps the table's address, so the
// table must outlive the dialog and must not be a temporary.
QComboBox *SettingsDialog::add_box(QFormLayout *form, const QString &label,
                                   const settings_choices::ChoiceTable &table)
{
    auto *box = new QComboBox;
    box->setObjectName(QString::fromLatin1(table.key));
    for (const auto &c : table.entries)
        box->addItem(c.text);
    form->addRow(label, box);
    boxes_.emplace_back(&table, box);
    return box;
}

// The probe id has to match an entry of PROBES in settings_probe.cpp, otherwise
// settings_probe::run throws NOT_BUILT_IN. Ids must also be unique within the dialog, because a
// second row with the same id would replace the first in probes_.
ProbeRow *SettingsDialog::add_probe(QFormLayout *form, const QString &probe,
                                    const std::vector<QWidget *> &inputs)
{
    // The row gets a callback instead of a snapshot, so it can ask for the values as they stand at
    // that moment, unsaved edits included.
    auto *row = new ProbeRow(probe, [this] { return edited_values(); });
    for (QWidget *input : inputs)
        row->watch(input);
    form->addRow(QString(), row);
    probes_[probe] = row;
    return row;
}

// A page without margins, meant to sit inside another form: its rows line up with the outer ones,
// and the whole set can be shown or hidden as one widget.
QWidget *SettingsDialog::group(QFormLayout *&form)
{
    QWidget *w = page(form);
    form->setContentsMargins(0, 0, 0, 0);
    return w;
}

QLabel *SettingsDialog::add_hint(QFormLayout *form, const QString &text)
{
    auto *hint = new QLabel(text);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #aaaaaa;"));
    // A row given without a label spans both columns, which leaves the wrapped text the full
    // width.
    form->addRow(hint);
    return hint;
}

// A grey note under a box whose current choice cannot work here, with the download button
// when a model is what is missing.
void SettingsDialog::add_readiness(QFormLayout *form, QComboBox *box,
                                   const settings_choices::ChoiceTable &table)
{
    // Note and button share one holder so that a single setVisible hides the pair.
    auto *holder = new QWidget;
    holder->setObjectName(QString::fromLatin1(table.key) + QStringLiteral("_note"));
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *note = new QLabel;
    note->setStyleSheet(QStringLiteral("color: #888888;"));
    auto *download = new QPushButton(QStringLiteral("下载本地模型…"));
    layout->addWidget(note);
    layout->addWidget(download);
    layout->addStretch(1);
    form->addRow(QString(), holder);
    download_buttons_.push_back(download);
    connect(download, &QPushButton::clicked, this, &SettingsDialog::download_models_requested);
    // The widgets are captured as pointer copies, but the table by reference, so it has to stay
    // alive as long as the box can change.
    auto update = [holder, note, download, box, &table] {
        const auto r = settings_choices::readiness(table, table.value_of(box->currentText()));
        note->setText(r.note);
        download->setVisible(r.downloadable);
        // The note decides for the whole row: with an empty note the button is hidden too,
        // whatever downloadable says.
        holder->setVisible(!r.note.isEmpty());
    };
    connect(box, &QComboBox::currentTextChanged, holder, update);
    // The box was filled before the connection was made, so its initial choice needs this one
    // explicit call.
    update();
}

QWidget *SettingsDialog::build_ai_tab()
{
    QFormLayout *form = nullptr;
    QWidget *w = page(form);
    // The provider, URL, key and model widgets are created by hand, so unlike those from add_field
    // and add_box they are not entered in fields_ or boxes_ here and get no object name. The key
    // field therefore needs its own make_key_field call.
    provider_box = new QComboBox;
    for (const auto &p : settings_choices::providers())
        provider_box->addItem(p.text);
    form->addRow(QStringLiteral("服务商"), provider_box);
    base_url_edit = new QLineEdit;
    form->addRow(QStringLiteral("Base URL"), base_url_edit);
    api_key_edit = new QLineEdit;
    make_key_field(api_key_edit);
    form->addRow(QStringLiteral("API Key"), api_key_edit);
    model_box = new QComboBox;
    // Editable, so a model name that is not in the list can be typed.
    model_box->setEditable(true);
    form->addRow(QStringLiteral("模型名"), model_box);
    add_probe(form, QString::fromLatin1(settings_probe::AI),
              {provider_box, base_url_edit, api_key_edit, model_box});
    add_hint(form,
             QStringLiteral("配置后，点词可用 AI 释义、句子可 AI 讲解、AI 陪看助手可用。Key 只保存在本地。"));
    // Connected after the providers were added, so the automatic selection of the first one does
    // not count as a switch. Later changes made while loading_ is set are ignored for the same
    // reason.
    connect(provider_box, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        if (!loading_)
            switch_provider(text);
    });
    return w;
}

QWidget *SettingsDialog::build_proxy_tab()
{
    QFormLayout *form = nullptr;
    QWidget *w = page(form);
    proxy_edit = add_field(form, QStringLiteral("网络视频代理"), "network_proxy");
    proxy_edit->setPlaceholderText(QStringLiteral("留空自动发现；也可填写 127.0.0.1:7890"));
    // What discovery really tries on this system (the desktop's settings, not a registry).
    add_hint(
        form,
        lines(
            {"留空时依次尝试桌面系统的代理设置（GNOME / KDE）、HTTP(S) 环境变量和常见本机端口。",
             "若代理工具使用自定义端口，请填写它的 HTTP 或混合端口；SOCKS-only 端口不能直接用于视频中继。"}));
    disable_proxy_check = new QCheckBox(
        QStringLiteral("普通在线服务启动时不自动继承系统代理（网络视频仍按上面的规则自动兜底）"));
    form->addRow(disable_proxy_check);
    return w;
}

QWidget *SettingsDialog::build_voice_tab()
{
    QFormLayout *form = nullptr;
    QWidget *w = page(form);
    word_voice_box = add_box(form, QStringLiteral("单词发音源"), settings_choices::word_voices());
    // Rows appear in call order, so the readiness call has to follow its box directly for the note
    // to stand beneath it.
    add_readiness(form, word_voice_box, settings_choices::word_voices());
    add_probe(form, QString::fromLatin1(settings_probe::WORD_VOICE), {word_voice_box});
    sentence_voice_box = add_box(form, QStringLiteral("句子发音源"), settings_choices::sentence_voices());
    add_readiness(form, sentence_voice_box, settings_choices::sentence_voices());
    add_probe(form, QString::fromLatin1(settings_probe::SENTENCE_VOICE), {sentence_voice_box});
    // The automatic order is the one the voice front really follows.
    add_hint(
        form,
        lines(
            {"Edge TTS 使用微软 Edge 在线接口，英文发音自然，无需 API Key，推荐默认使用。",
             "Piper TTS 完全本地运行，无需联网。",
             "有道词典发音是在线真人/TTS 混合发音。自动模式下会按 Edge → 有道 → Piper → Google "
             "顺序尝试（配置了百度语音密钥时在 Google 之前尝试百度），都失败时使用内置离线语音（flite）。"}));
    return w;
}

QWidget *SettingsDialog::build_recognition_tab()
{
    QFormLayout *form = nullptr;
    QWidget *w = page(form);
    speech_box = add_box(form, QStringLiteral("识别引擎"), settings_choices::recognition_engines());
    add_readiness(form, speech_box, settings_choices::recognition_engines());
    // g is pointed at a new layout by each group() call, and the fields added next land in that
    // group. Moving an add_field across a group() call would move the field to the other service.
    QFormLayout *g = nullptr;
    speech_xfyun_group = group(g);
    auto *id = add_field(g, QStringLiteral("讯飞 App ID"), "speech_xfyun_app_id");
    auto *key = add_field(g, QStringLiteral("讯飞 API Key"), "speech_xfyun_api_key");
    auto *secret = add_field(g, QStringLiteral("讯飞 API Secret"), "speech_xfyun_api_secret");
    // speech_box is watched along with the keys because this probe depends on the choice: xfyun_si
    // is tried as itself, while another engine makes it try xfyun_rt. The Deepgram probe has a
    // fixed engine and watches its key alone.
    add_probe(g, QString::fromLatin1(settings_probe::SPEECH_XFYUN), {speech_box, id, key, secret});
    form->addRow(speech_xfyun_group);
    speech_deepgram_group = group(g);
    auto *deepgram = add_field(g, QStringLiteral("Deepgram API Key"), "speech_deepgram_api_key");
    add_probe(g, QString::fromLatin1(settings_probe::SPEECH_DEEPGRAM), {deepgram});
    form->addRow(speech_deepgram_group);
    speech_local_hint = add_hint(form, lines({"本地 Whisper 无需联网，首次识别会加载模型。",
                                              "在线引擎需填写对应平台密钥，切换后实时字幕立即生效。"}));
    return w;
}

QWidget *SettingsDialog::build_translation_tab()
{
    QFormLayout *form = nullptr;
    QWidget *w = page(form);
    translation_box = add_box(form, QStringLiteral("翻译引擎"), settings_choices::translation_engines());
    add_readiness(form, translation_box, settings_choices::translation_engines());
    struct Row {
        const char *label;
        const char *key;
    };
    // The engine id serves twice: behind TRANSLATION_PREFIX it forms the probe id, so "baidu"
    // gives "translation_baidu", and by itself it is the key in translation_groups. A new engine
    // also needs its own entry in PROBES.
    auto add_group = [&](const char *engine, std::initializer_list<Row> rows) {
        QFormLayout *g = nullptr;
        QWidget *box = group(g);
        std::vector<QWidget *> inputs;
        for (const Row &r : rows)
            inputs.push_back(add_field(g, QString::fromUtf8(r.label), r.key));
        // DeepL has an extra option that is no text field. It joins the watched inputs but not
        // fields_, and the member is assigned just when the "deepl" group is built.
        if (QLatin1String(engine) == QLatin1String("deepl")) {
            deepl_free_check = new QCheckBox(QStringLiteral("使用 DeepL Free API（api-free.deepl.com）"));
            g->addRow(deepl_free_check);
            inputs.push_back(deepl_free_check);
        }
        add_probe(g, QString::fromLatin1(settings_probe::TRANSLATION_PREFIX) + QString::fromLatin1(engine),
                  inputs);
        form->addRow(box);
        translation_groups[QString::fromLatin1(engine)] = box;
    };
    add_group("baidu", {{"百度翻译 App ID", "translation_baidu_app_id"},
                        {"百度翻译 Secret", "translation_baidu_secret"}});
    add_group("xfyun", {{"讯飞 App ID", "translation_xfyun_app_id"},
                        {"讯飞 API Key", "translation_xfyun_api_key"},
                        {"讯飞 API Secret", "translation_xfyun_api_secret"}});
    add_group("xiaoniu", {{"小牛翻译 API Key", "translation_xiaoniu_api_key"}});
    add_group("tencent", {{"腾讯 Secret ID", "translation_tencent_secret_id"},
                          {"腾讯 Secret Key", "translation_tencent_secret_key"}});
    add_group("deepl", {{"DeepL API Key", "translation_deepl_api_key"}});
    add_hint(form, lines({"在线翻译用于：实时字幕中文字幕、单词/生词本中文释义。", "密钥只保存在本地。"}));
    return w;
}

QWidget *SettingsDialog::build_evaluation_tab()
{
    QFormLayout *form = nullptr;
    QWidget *w = page(form);
    evaluation_box = add_box(form, QStringLiteral("评测引擎"), settings_choices::evaluation_engines());
    add_readiness(form, evaluation_box, settings_choices::evaluation_engines());
    QFormLayout *g = nullptr;
    aliyun_group = group(g);
    auto *app_id = add_field(g, QStringLiteral("阿里云 App ID"), "aliyun_app_id");
    auto *app_secret = add_field(g, QStringLiteral("阿里云 App Secret"), "aliyun_app_secret");
    auto *user_id = add_field(g, QStringLiteral("阿里云 User ID"), "aliyun_user_id");
    // Placed in the group's form rather than the page's, so it shows and hides with the Aliyun
    // keys. It is watched as well, since the environment is part of what the probe tries.
    aliyun_endpoint_box = add_box(g, QStringLiteral("阿里云环境"), settings_choices::aliyun_endpoints());
    add_probe(g, QString::fromLatin1(settings_probe::EVALUATION_ALIYUN),
              {app_id, app_secret, user_id, aliyun_endpoint_box});
    form->addRow(aliyun_group);
    evaluation_xfyun_group = group(g);
    auto *id = add_field(g, QStringLiteral("讯飞 App ID"), "xfyun_app_id");
    auto *key = add_field(g, QStringLiteral("讯飞 API Key"), "xfyun_api_key");
    auto *secret = add_field(g, QStringLiteral("讯飞 API Secret"), "xfyun_api_secret");
    ise_box = add_box(g, QStringLiteral("讯飞题型"), settings_choices::ise_categories());
    add_probe(g, QString::fromLatin1(settings_probe::EVALUATION_XFYUN), {id, key, secret, ise_box});
    form->addRow(evaluation_xfyun_group);
    // Commas set the line breaks here: the ten literals make six lines, one per engine or mode.
    // The label is kept in a member so it can be reached after the page is built.
    evaluation_local_hint = add_hint(
        form,
        lines(
            {"本地（默认）：下载了 Whisper 模型时先识别成文字再按字母→音素比对（识别会自动纠错，分数偏高）；"
             "没有时用逐音素对齐。",
             "逐音素对齐（离线）：把参考句的音素与录音对齐，逐个音素打分并指出读成了什么音，"
             "无需下载、不联网，与专家评分最接近。",
             "内置识别转写比对（离线）：先用内置识别猜出读了什么，再与参考句比对（旧方法）。",
             "本地 wav2vec2 音素：直接识别声学音素，更接近真实发音，能定位读错的音；但它是通用离线模型，"
             "分数仅供参考，需先在「下载本地模型」中下载音素模型（约 1.2 GB，来自 Hugging Face）。",
             "内置音素（离线）：用系统自带的英语声学模型直接识别音素，无需下载、不联网；"
             "未下载 wav2vec2 模型时，wav2vec2 也由它代为评分。",
             "在线引擎（讯飞、阿里云）评分更准确。"}));
    return w;
}

QWidget *SettingsDialog::build_dictionary_tab()
{
    QFormLayout *form = nullptr;
    QWidget *w = page(form);
    dictionary_box = add_box(form, QStringLiteral("单词释义源"), settings_choices::dictionary_sources());
    // probe_dictionary picks its client from the chosen source, so the box is the one input
    // watched here. For online translation it names no engine and leaves that choice to the
    // translation code.
    add_probe(form, QString::fromLatin1(settings_probe::DICTIONARY), {dictionary_box});
    add_hint(form, lines({"中文释义无需任何密钥即可显示（来自离线词典）；配置翻译密钥后，中文释义更丰富。",
                          "有道词典、金山词霸使用网页公开接口，无需申请密钥，但可能受网络或反爬影响；",
                          "选择「在线翻译」后，会使用「在线翻译」选项卡里配置的引擎获取中文释义。"}));
    return w;
}
