#include "ui/dialogs/settings_dialog.h"

#include "ui/dialogs/probe_row.h"
#include "ui/styles.h"
#include "utils/proxy_discovery.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace settings_choices;

namespace {

const QString UNREADABLE_PLACEHOLDER = QStringLiteral("已保存的密钥无法解密，请重新填写");
const QString DOWNLOAD_PENDING_TIP = QStringLiteral("模型下载窗口即将推出");

const QString TAB_STYLE = QStringLiteral(R"(
QTabWidget::pane { border: 1px solid #333333; border-radius: 6px; top: -1px; }
QTabBar::tab { background: transparent; color: white; padding: 6px 10px; margin: 2px; border-radius: 6px; }
QTabBar::tab:selected { background-color: #d0d0d0; color: black; }
QTabBar::tab:hover:!selected { background-color: #333333; }
QCheckBox { color: #e0e0e0; }
)");

QString profile_text(const Settings &profile, const char *field) { return setting_string(profile, field); }

bool is_profile(const Settings &profiles, const QString &id)
{
    const auto it = profiles.find(id.toStdString());
    return it != profiles.end() && it->is_object();
}

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设置"));
    setMinimumWidth(480);
    setStyleSheet(MAIN_STYLE + TAB_STYLE);
    auto *layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    tabs->addTab(build_ai_tab(), QStringLiteral("AI大模型"));
    tabs->addTab(build_proxy_tab(), QStringLiteral("网络代理"));
    tabs->addTab(build_voice_tab(), QStringLiteral("发音源"));
    tabs->addTab(build_recognition_tab(), QStringLiteral("语音识别"));
    tabs->addTab(build_translation_tab(), QStringLiteral("在线翻译"));
    tabs->addTab(build_evaluation_tab(), QStringLiteral("发音评测"));
    tabs->addTab(build_dictionary_tab(), QStringLiteral("词典源"));
    layout->addWidget(tabs);
    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QComboBox *box : {speech_box, translation_box, evaluation_box})
        connect(box, &QComboBox::currentTextChanged, this, &SettingsDialog::apply_visibility);
    set_model_download_available(false);
    load();
}

void SettingsDialog::set_model_download_available(bool available)
{
    download_available_ = available;
    for (QPushButton *b : download_buttons_) {
        b->setEnabled(available);
        b->setToolTip(available ? QString() : DOWNLOAD_PENDING_TIP);
    }
}

QLineEdit *SettingsDialog::field(const char *key) const
{
    for (const auto &[k, edit] : fields_)
        if (qstrcmp(k, key) == 0)
            return edit;
    return nullptr;
}

ProbeRow *SettingsDialog::probe_row(const QString &probe) const
{
    const auto it = probes_.find(probe);
    return it == probes_.end() ? nullptr : it->second;
}

void SettingsDialog::mark_unreadable(QLineEdit *edit, bool unreadable)
{
    edit->setPlaceholderText(unreadable ? UNREADABLE_PLACEHOLDER : QString());
}

void SettingsDialog::load()
{
    const Settings s = load_settings();
    const QString stored = setting_string(s, "ai_provider", QStringLiteral("deepseek"));
    const auto it = s.find("ai_profiles");
    profiles_ = it != s.end() && it->is_object() ? *it : Settings::object();
    unreadable_profiles_.clear();
    for (const auto &[id, profile] : profiles_.items())
        if (credential_unreadable(QStringLiteral("ai_profiles/") + QString::fromStdString(id)))
            unreadable_profiles_ << QString::fromStdString(id);
    if (!is_profile(profiles_, stored)) {
        profiles_[stored.toStdString()] = {
            {"base_url", setting_string(s, "base_url", QString::fromLatin1(DEEPSEEK_BASE_URL)).toStdString()},
            {"api_key", setting_string(s, "api_key").toStdString()},
            {"model", setting_string(s, "model", QStringLiteral("deepseek-v4-flash")).toStdString()}};
        if (credential_unreadable(QStringLiteral("api_key")))
            unreadable_profiles_ << stored;
    }

    loading_ = true;
    provider_box->setCurrentText(provider_by_id(stored).text);
    loading_ = false;
    active_provider_ = provider_box->currentText();
    fill_model_choices(active_provider_);
    show_profile(stored);

    disable_proxy_check->setChecked(setting_bool(s, "disable_system_proxy", true));
    for (const auto &[key, edit] : fields_) {
        edit->setText(setting_string(s, key));
        mark_unreadable(edit, credential_unreadable(QString::fromLatin1(key)));
    }
    // The Baidu pair has an older name that older versions (and the engine) still use.
    const std::pair<const char *, const char *> baidu[] = {
        {"translation_baidu_app_id", "baidu_translate_app_id"},
        {"translation_baidu_secret", "baidu_translate_secret"}};
    for (const auto &[key, legacy] : baidu) {
        QLineEdit *edit = field(key);
        if (edit->text().isEmpty())
            edit->setText(setting_string(s, legacy));
        if (edit->text().isEmpty() && credential_unreadable(QString::fromLatin1(legacy)))
            mark_unreadable(edit, true);
    }
    deepl_free_check->setChecked(setting_bool(s, "translation_deepl_is_free", true));
    for (const auto &[table, box] : boxes_)
        box->setCurrentText(table->text_of(setting_string(s, table->key, table->fallback)));
    apply_visibility();
}

void SettingsDialog::show_profile(const QString &id)
{
    const Settings &profile = profiles_[id.toStdString()];
    base_url_edit->setText(profile_text(profile, "base_url"));
    api_key_edit->setText(profile_text(profile, "api_key"));
    model_box->setEditText(profile_text(profile, "model"));
    mark_unreadable(api_key_edit, unreadable_profiles_.contains(id));
}

void SettingsDialog::fill_model_choices(const QString &provider_text)
{
    const QString typed = model_box->currentText();
    const QSignalBlocker block(model_box);
    model_box->clear();
    model_box->addItems(provider_by_text(provider_text).models);
    model_box->setEditText(typed);
}

void SettingsDialog::stash_into(Settings &profiles) const
{
    Settings &profile = profiles[provider_by_text(active_provider_).id.toStdString()];
    if (!profile.is_object())
        profile = Settings::object();
    profile["base_url"] = base_url_edit->text().trimmed().toStdString();
    profile["api_key"] = api_key_edit->text().trimmed().toStdString();
    profile["model"] = model_box->currentText().trimmed().toStdString();
}

void SettingsDialog::switch_provider(const QString &text)
{
    stash_into(profiles_);
    active_provider_ = text;
    fill_model_choices(text);
    const Provider &p = provider_by_text(text);
    if (is_profile(profiles_, p.id)) {
        show_profile(p.id);
        return;
    }
    api_key_edit->clear();
    base_url_edit->setText(p.base_url);
    model_box->setEditText(p.model);
    mark_unreadable(api_key_edit, false);
}

void SettingsDialog::apply_visibility()
{
    const QString speech = recognition_engines().value_of(speech_box->currentText());
    speech_xfyun_group->setVisible(speech.startsWith(QLatin1String("xfyun")));
    speech_deepgram_group->setVisible(speech == QLatin1String("deepgram"));
    speech_local_hint->setVisible(speech == QLatin1String("local"));

    const QString translation = translation_engines().value_of(translation_box->currentText());
    for (const auto &[engine, group] : translation_groups)
        group->setVisible(engine == translation);

    const QString evaluation = evaluation_engines().value_of(evaluation_box->currentText());
    aliyun_group->setVisible(evaluation == QLatin1String("aliyun"));
    evaluation_xfyun_group->setVisible(evaluation == QLatin1String("xfyun"));
    evaluation_local_hint->setVisible(
        evaluation == QLatin1String("local") || evaluation == QLatin1String("wav2vec2")
        || evaluation == QLatin1String("builtin_phoneme") || evaluation == QLatin1String("gop")
        || evaluation == QLatin1String("local_transcript"));
}

Settings SettingsDialog::edited_values() const
{
    Settings profiles = profiles_;
    stash_into(profiles);
    const QString text = provider_box->currentText();
    const QString id = is_known_provider_text(text) ? provider_by_text(text).id : GENERIC_PROVIDER;
    const auto chosen = profiles.find(id.toStdString());
    const Settings profile = chosen != profiles.end() && chosen->is_object() ? *chosen : Settings::object();

    Settings v = Settings::object();
    v["ai_provider"] = id.toStdString();
    v["ai_profiles"] = profiles;
    for (const char *key : {"base_url", "api_key", "model"})
        v[key] = profile_text(profile, key).toStdString();
    v["disable_system_proxy"] = disable_proxy_check->isChecked();
    for (const auto &[table, box] : boxes_)
        v[table->key] = table->value_of(box->currentText()).toStdString();
    for (const auto &[key, edit] : fields_)
        v[key] = edit->text().trimmed().toStdString();
    v["baidu_translate_app_id"] = v["translation_baidu_app_id"];
    v["baidu_translate_secret"] = v["translation_baidu_secret"];
    v["translation_deepl_is_free"] = deepl_free_check->isChecked();
    return v;
}

void SettingsDialog::save()
{
    stash_into(profiles_);
    const Settings values = edited_values();
    update_settings([&](Settings &s) {
        for (const auto &[key, value] : values.items())
            s[key] = value;
    });
    clear_proxy_cache();
    accept();
}
