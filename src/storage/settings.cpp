#include "storage/settings.h"

#include "storage/settings_file.h"
#include "utils/paths.h"
#include "utils/proxy_policy.h"
#include "utils/runtime_log.h"

#include <atomic>
#include <mutex>

namespace {

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::mutex &unreadable_mutex()
{
    static std::mutex m;
    return m;
}

QStringList &last_unreadable()
{
    static QStringList keys;
    return keys;
}

void rename_deepseek_model(Settings &obj)
{
    auto it = obj.find("model");
    if (it == obj.end() || !it->is_string())
        return;
    if (*it == "deepseek-chat")
        *it = "deepseek-v4-flash";
    else if (*it == "deepseek-reasoner")
        *it = "deepseek-v4-pro";
}

void copy_if_missing(Settings &s, const char *target, const char *source)
{
    const QString current = setting_string(s, target);
    const QString older = setting_string(s, source);
    if (current.isEmpty() && !older.isEmpty())
        s[target] = s[source];
}

// Every credential value the learner configured or is trying out, for masking in messages and
// logs; handed over again only when the copy changed or an overlay was in play.
void publish_known_secrets(Settings &s, quint64 generation, bool overlaid)
{
    static std::atomic<quint64> published{0}; // the copy last handed over without an overlay
    if (!overlaid && published.load() == generation)
        return;
    QStringList values;
    for_each_credential(s, [&](const QString &, Settings &value) {
        values.append(QString::fromStdString(value.get<std::string>()));
    });
    set_known_secrets(values);
    published = overlaid ? 0 : generation;
}

thread_local const Settings *active_overlay = nullptr;

void apply_overlay(Settings &s)
{
    if (!active_overlay || !s.is_object())
        return;
    for (const auto &[key, value] : active_overlay->items())
        s[key] = value;
}

} // namespace

QString settings_path() { return data_dir() + QStringLiteral("/settings.json"); }

bool is_credential_key(std::string_view key)
{
    return key == "api_key" || ends_with(key, "_api_key") || ends_with(key, "_secret")
           || ends_with(key, "_secret_key") || ends_with(key, "_api_secret");
}

Settings load_settings()
{
    try {
        const std::shared_ptr<const SettingsSnapshot> snap = settings_snapshot();
        {
            std::lock_guard lock(unreadable_mutex());
            last_unreadable() = snap->unreadable_keys;
        }
        Settings loaded = snap->values;
        const bool overlaid = active_overlay != nullptr;
        apply_overlay(loaded);
        publish_known_secrets(loaded, snap->generation, overlaid);
        return loaded;
    } catch (...) {
        Settings defaults = default_settings();
        apply_overlay(defaults);
        return defaults;
    }
}

bool update_settings(const std::function<void(Settings &)> &change) { return locked_settings_update(change); }

void save_settings(const Settings &settings)
{
    locked_settings_update([&](Settings &current) {
        Settings out = settings;
        // A mapping loaded under an overlay carries its values; they were only ever a trial.
        if (active_overlay && out.is_object()) {
            for (const auto &[key, value] : active_overlay->items()) {
                auto it = out.find(key);
                if (it == out.end() || *it != value)
                    continue;
                if (current.contains(key))
                    *it = current[key];
                else
                    out.erase(key);
            }
        }
        current = std::move(out);
    });
}

bool apply_proxy_setting()
{
    return _disable_system_proxy(setting_bool(load_settings(), "disable_system_proxy", true));
}

ScopedSettingsOverlay::ScopedSettingsOverlay(const Settings &values) : previous_(active_overlay)
{
    values_ = previous_ ? *previous_ : Settings::object();
    if (values.is_object())
        for (const auto &[key, value] : values.items())
            values_[key] = value;
    active_overlay = &values_;
}

ScopedSettingsOverlay::~ScopedSettingsOverlay() { active_overlay = previous_; }

bool credential_unreadable(const QString &key)
{
    std::lock_guard lock(unreadable_mutex());
    return last_unreadable().contains(key);
}

Settings &migrate_settings(Settings &s)
{
    if (!s.is_object())
        return s;
    copy_if_missing(s, "translation_baidu_app_id", "baidu_translate_app_id");
    copy_if_missing(s, "translation_baidu_secret", "baidu_translate_secret");
    rename_deepseek_model(s);
    auto profiles = s.find("ai_profiles");
    if (profiles != s.end() && profiles->is_object()) {
        auto deepseek = profiles->find("deepseek");
        if (deepseek != profiles->end() && deepseek->is_object())
            rename_deepseek_model(*deepseek);
    }
    return s;
}

bool json_truthy(const Settings &v)
{
    switch (v.type()) {
    case Settings::value_t::null:
        return false;
    case Settings::value_t::boolean:
        return v.get<bool>();
    case Settings::value_t::number_integer:
    case Settings::value_t::number_unsigned:
    case Settings::value_t::number_float:
        return v.get<double>() != 0.0;
    case Settings::value_t::string:
        return !v.get_ref<const std::string &>().empty();
    case Settings::value_t::array:
    case Settings::value_t::object:
        return !v.empty();
    default:
        return true;
    }
}

QString setting_string(const Settings &s, const char *key, const QString &fallback)
{
    if (!s.is_object())
        return fallback;
    auto it = s.find(key);
    if (it == s.end())
        return fallback;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_null())
        return {};
    return QString::fromStdString(it->dump());
}

bool setting_bool(const Settings &s, const char *key, bool fallback)
{
    if (!s.is_object())
        return fallback;
    auto it = s.find(key);
    return it == s.end() ? fallback : json_truthy(*it);
}

double setting_number(const Settings &s, const char *key, double fallback)
{
    if (!s.is_object())
        return fallback;
    auto it = s.find(key);
    if (it == s.end())
        return fallback;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        return ok ? v : fallback;
    }
    return fallback;
}
