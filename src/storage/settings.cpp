#include "storage/settings.h"

#include "storage/credential_store.h"
#include "utils/paths.h"
#include "utils/runtime_log.h"

#include <QDir>
#include <QFile>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Applies `fn(path, value)` to every credential value of the mapping (top-level keys and the
// api_key of every AI profile); `path` names the value ("key" or "ai_profiles/name").
template <typename Fn> void for_each_credential(Settings &s, Fn fn)
{
    for (auto it = s.begin(); it != s.end(); ++it) {
        if (is_credential_key(it.key()) && it.value().is_string())
            fn(QString::fromStdString(it.key()), it.value());
    }
    auto profiles = s.find("ai_profiles");
    if (profiles != s.end() && profiles->is_object()) {
        for (auto it = profiles->begin(); it != profiles->end(); ++it) {
            if (!it.value().is_object())
                continue;
            auto key = it.value().find("api_key");
            if (key != it.value().end() && key->is_string())
                fn(QStringLiteral("ai_profiles/") + QString::fromStdString(it.key()), *key);
        }
    }
}

// Stored values that could not be decrypted (key file moved, another machine or user), by
// path. They read as empty, but are written back untouched until a new value is entered, so
// one unrelated save cannot erase them for good.
using Unreadable = std::map<QString, std::string>;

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

void note_unreadable(const Unreadable &unreadable)
{
    QStringList keys;
    for (const auto &entry : unreadable)
        keys.append(entry.first);
    std::lock_guard lock(unreadable_mutex());
    static QStringList logged;
    QStringList fresh;
    for (const QString &k : keys)
        if (!logged.contains(k))
            fresh.append(k);
    if (!fresh.isEmpty()) {
        logged.append(fresh);
        log_info(QStringLiteral("[Settings] 已保存的密钥无法解密（密钥文件 %1 不可用或属于其他机器/用户），"
                                "在重新填写之前保留原值：%2")
                     .arg(credential_key_path(), fresh.join(QStringLiteral(", "))));
    }
    last_unreadable() = keys;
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

std::mutex &save_mutex()
{
    static std::mutex m;
    return m;
}

// Saves from the GUI thread and a download thread can meet: one writer at a time inside
// the process, and an advisory lock against the command-line tool writing at the same time.
class SaveLock {
public:
    explicit SaveLock(const QString &lock_path) : guard_(save_mutex())
    {
        fd_ = ::open(QFile::encodeName(lock_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~SaveLock()
    {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;

private:
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

void write_settings_file(const Settings &settings, const Unreadable &unreadable)
{
    const QString path = settings_path();
    const QString tmp = path + QStringLiteral(".tmp");
    Settings out = settings;
    for_each_credential(out, [&](const QString &where, Settings &value) {
        const QString plain = QString::fromStdString(value.get<std::string>());
        if (plain.trimmed().isEmpty()) {
            if (auto kept = unreadable.find(where); kept != unreadable.end())
                value = kept->second;
        } else if (!is_protected_value(plain)) {
            value = protect_value(plain).toStdString();
        }
    });
    const std::string text = out.dump(2, ' ', false, Settings::error_handler_t::replace);

    QFile file(tmp);
    try {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(file.errorString().toStdString());
        if (file.write(text.data(), qint64(text.size())) != qint64(text.size()))
            throw std::runtime_error(file.errorString().toStdString());
        if (!file.flush() || ::fsync(file.handle()) != 0)
            throw std::runtime_error("flush failed");
        file.close();
        if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0)
            throw std::runtime_error(std::strerror(errno));
    } catch (...) {
        file.close();
        QFile::remove(tmp);
        throw;
    }
}

// The file as the program sees it: defaults filled in, credentials decrypted, older values
// migrated, the one-time word-card change applied; `needs_word_migration` tells that this
// change is not in the file yet.
Settings read_settings_file(Unreadable &unreadable, bool &needs_word_migration)
{
    needs_word_migration = false;
    const QString path = settings_path();
    QFile file(path);
    if (!file.exists())
        return default_settings();

    Settings loaded;
    bool valid = false;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        loaded = Settings::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        // A file that parses but is not an object has no key we could use; it is set
        // aside like a corrupt one so nothing the learner had is overwritten.
        valid = loaded.is_object();
    }
    if (!valid) {
        const QString bak = path + QStringLiteral(".bak");
        ::rename(QFile::encodeName(path).constData(), QFile::encodeName(bak).constData());
        return default_settings();
    }

    needs_word_migration = !loaded.contains("_word_auto_default_migrated");
    for (const auto &[key, value] : default_settings().items()) {
        if (!loaded.contains(key))
            loaded[key] = value;
    }
    for_each_credential(loaded, [&](const QString &where, Settings &value) {
        const std::string stored = value.get<std::string>();
        const QString text = QString::fromStdString(stored);
        if (!is_protected_value(text))
            return;
        const auto plain = unprotect_value(text);
        if (!plain)
            unreadable[where] = stored;
        value = plain.value_or(QString()).toStdString();
    });
    migrate_settings(loaded);
    if (needs_word_migration) {
        loaded["word_auto_show"] = true;
        loaded["word_auto_pronounce"] = true;
    }
    return loaded;
}

// Every credential value the learner configured, for masking in messages and logs.
void publish_known_secrets(Settings &s)
{
    QStringList values;
    for_each_credential(s, [&](const QString &, Settings &value) {
        values.append(QString::fromStdString(value.get<std::string>()));
    });
    set_known_secrets(values);
}

thread_local const Settings *active_overlay = nullptr;

void apply_overlay(Settings &s)
{
    if (!active_overlay || !s.is_object())
        return;
    for (const auto &[key, value] : active_overlay->items())
        s[key] = value;
}

bool locked_update(const std::function<void(Settings &)> &change)
{
    try {
        const QString path = settings_path();
        SaveLock lock(path + QStringLiteral(".lock"));
        Unreadable unreadable;
        bool needs_word_migration = false;
        Settings current = read_settings_file(unreadable, needs_word_migration);
        change(current);
        write_settings_file(current, unreadable);
        return true;
    } catch (const std::exception &e) {
        log_info(QStringLiteral("保存设置失败: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log_info(QStringLiteral("保存设置失败: 未知错误"));
    }
    return false;
}

} // namespace

QString settings_path()
{
    return data_dir() + QStringLiteral("/settings.json");
}

bool is_credential_key(std::string_view key)
{
    return key == "api_key" || ends_with(key, "_api_key") || ends_with(key, "_secret")
           || ends_with(key, "_secret_key") || ends_with(key, "_api_secret");
}

Settings load_settings()
{
    try {
        Unreadable unreadable;
        bool needs_word_migration = false;
        Settings loaded = read_settings_file(unreadable, needs_word_migration);
        apply_overlay(loaded);
        note_unreadable(unreadable);
        publish_known_secrets(loaded);
        if (needs_word_migration)
            locked_update([](Settings &) {}); // the read inside applies it, the write keeps it
        return loaded;
    } catch (...) {
        Settings defaults = default_settings();
        apply_overlay(defaults);
        return defaults;
    }
}

bool update_settings(const std::function<void(Settings &)> &change)
{
    return locked_update(change);
}

void save_settings(const Settings &settings)
{
    locked_update([&](Settings &current) {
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
