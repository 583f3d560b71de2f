#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>

// The settings mapping: key order is kept so the file reads in the order of the defaults.
using Settings = nlohmann::ordered_json;

// Built into the program; the settings dialog offers the same value for DeepSeek.
inline constexpr const char *DEEPSEEK_BASE_URL = "https://api.deepseek.com";

// ~/CorvaneDesktop/settings.json (the folder is created).
QString settings_path();

// Every default key with its default value, in table order.
const Settings &default_settings();

// A complete mapping from the settings store (see settings_store.h): the file is read again
// only when it changed on disk. Never throws.
Settings load_settings();

// Writes the whole mapping atomically, credentials protected. Failures are logged and
// swallowed; the previous file then stays intact. A credential that reads as empty because
// its stored value could not be decrypted keeps that stored value until a new one is given.
// Replaces every key: to change some keys, use update_settings, which cannot lose a change
// another thread or process made meanwhile.
void save_settings(const Settings &settings);

// Reads the current file, applies `change` and writes the result, all under the in-process
// lock and the file lock, so two writers of different keys (the program and corvane-cli, two
// threads) never lose each other's change. Returns false (and logs) when nothing could be
// written. `change` must not call load_settings or save_settings itself.
bool update_settings(const std::function<void(Settings &)> &change);

// Applies the learner's `disable_system_proxy` choice (on by default, and when the file cannot
// be read) with the proxy policy; what the program and corvane-cli do at start.
bool apply_proxy_setting();

// Whether the last load found the stored value of this credential ("key", or
// "ai_profiles/NAME" for a profile's api_key) but could not decrypt it.
bool credential_unreadable(const QString &key);

// Shown where such a key would be used.
inline constexpr const char *UNREADABLE_CREDENTIAL_MESSAGE = "已保存的密钥无法解密，请在设置中重新填写";

// While it lives, load_settings() on this thread returns these top-level values on top of the
// file: a service can be tried with what the learner typed before it is saved, because every
// engine reads its settings through load_settings(). Other threads (including ones started
// meanwhile) never see it. It is never written: save_settings keeps the stored value of every
// key whose value is still the overlay's. Nested overlays stack.
class ScopedSettingsOverlay {
public:
    explicit ScopedSettingsOverlay(const Settings &values);
    ~ScopedSettingsOverlay();
    ScopedSettingsOverlay(const ScopedSettingsOverlay &) = delete;
    ScopedSettingsOverlay &operator=(const ScopedSettingsOverlay &) = delete;

private:
    Settings values_;
    const Settings *previous_;
};

// Upgrades older values in place and returns the same mapping.
Settings &migrate_settings(Settings &settings);

// Whether a top-level key holds a credential (kept protected at rest).
bool is_credential_key(std::string_view key);

// Reading values that may have any stored type, the way the program has always read them:
// a missing key gives the fallback, a non-string reads as its JSON text (null as empty),
// and truthiness follows JSON's plain meaning (false, 0, "", [], {} and null are false).
QString setting_string(const Settings &s, const char *key, const QString &fallback = {});
bool setting_bool(const Settings &s, const char *key, bool fallback);
double setting_number(const Settings &s, const char *key, double fallback);
bool json_truthy(const Settings &value);
