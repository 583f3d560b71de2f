#pragma once

#include "storage/settings.h"
#include "ui/dialogs/settings_choices.h"

#include <QDialog>
#include <QString>

#include <map>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class ProbeRow;

// Every engine choice and every online key of the program, in one modal dialog. Reads the
// settings when it is made; writes only on Save, on top of a fresh read so that keys changed
// elsewhere meanwhile survive.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget *parent = nullptr);

    // Whether the model download window exists; until it does the download buttons say so.
    void set_model_download_available(bool available);

    // The text field that edits this settings key (AI fields excluded), or nullptr.
    QLineEdit *field(const char *key) const;
    // The "测试" row of a probe (settings_probe ids), or nullptr.
    ProbeRow *probe_row(const QString &probe) const;
    // The values Save would write for the dialog's own keys, from the widgets as they are.
    Settings edited_values() const;

    QTabWidget *tabs = nullptr;
    QComboBox *provider_box = nullptr, *model_box = nullptr;
    QLineEdit *base_url_edit = nullptr, *api_key_edit = nullptr, *proxy_edit = nullptr;
    QCheckBox *disable_proxy_check = nullptr, *deepl_free_check = nullptr;
    QComboBox *word_voice_box = nullptr, *sentence_voice_box = nullptr, *speech_box = nullptr,
              *translation_box = nullptr, *evaluation_box = nullptr, *ise_box = nullptr,
              *aliyun_endpoint_box = nullptr, *dictionary_box = nullptr;
    QWidget *speech_xfyun_group = nullptr, *speech_deepgram_group = nullptr, *aliyun_group = nullptr,
            *evaluation_xfyun_group = nullptr;
    QLabel *speech_local_hint = nullptr, *evaluation_local_hint = nullptr;
    // By translation engine id; OPUS-MT has none.
    std::map<QString, QWidget *> translation_groups;
    QDialogButtonBox *buttons = nullptr;

Q_SIGNALS:
    void download_models_requested();

private:
    // Tab builders (settings_dialog_tabs.cpp).
    QWidget *build_ai_tab();
    QWidget *build_proxy_tab();
    QWidget *build_voice_tab();
    QWidget *build_recognition_tab();
    QWidget *build_translation_tab();
    QWidget *build_evaluation_tab();
    QWidget *build_dictionary_tab();

    // Building blocks shared by the tabs.
    QLineEdit *add_field(QFormLayout *form, const QString &label, const char *key);
    QComboBox *add_box(QFormLayout *form, const QString &label, const settings_choices::ChoiceTable &table);
    ProbeRow *add_probe(QFormLayout *form, const QString &probe, const std::vector<QWidget *> &inputs);
    QWidget *group(QFormLayout *&form);
    void add_readiness(QFormLayout *form, QComboBox *box, const settings_choices::ChoiceTable &table);
    QLabel *add_hint(QFormLayout *form, const QString &text);

    void load();
    void save();
    void show_profile(const QString &id);
    void switch_provider(const QString &text);
    void fill_model_choices(const QString &provider_text);
    void stash_into(Settings &profiles) const;
    void apply_visibility();
    void mark_unreadable(QLineEdit *edit, bool unreadable);

    std::vector<std::pair<const char *, QLineEdit *>> fields_;
    std::vector<std::pair<const settings_choices::ChoiceTable *, QComboBox *>> boxes_;
    std::map<QString, ProbeRow *> probes_;
    std::vector<QPushButton *> download_buttons_;

    // Per-provider AI profiles (provider id -> {base_url, api_key, model}), a working copy.
    Settings profiles_ = Settings::object();
    // Profiles whose stored key could not be decrypted.
    QStringList unreadable_profiles_;
    QString active_provider_;
    bool loading_ = false;
    bool download_available_ = false;
};
