/*
 * Runs translations on a local model that is loaded on first use and shared by the whole process.
 * translate() and translate_word() trim their input, answer blank text without touching the model,
 * and go through translate_one() to _translate_batch(), which holds one mutex across both loading
 * and inference. Word results are also passed through _dedup_repeats().
 */
#include "learning/translation/translate_opus.h"

#include "learning/translation/marian_runtime.h"
#include "models/model_registry.h"
#include "utils/app_error.h"

#include <memory>
#include <mutex>

namespace translate_opus {
namespace {

// Members are destroyed in reverse order, so the model goes before the runtime that created it.
// Keep runtime declared above model.
struct Loaded {
    std::mutex mutex;   // loading once, and one inference at a time
    std::shared_ptr<MarianRuntime> runtime;   // keeps the backend alive as long as its model
    std::unique_ptr<MarianModel> model;
};

Loaded &loaded()
{
    static Loaded l;
    return l;
}

// Caller holds the mutex.
MarianModel &load_locked(Loaded &l)
{
    if (l.model)
        return *l.model;
    const QString dir = model_registry::opus_model_dir();
    std::shared_ptr<MarianRuntime> runtime = marian_runtime();
    if (!runtime)
        throw AppError(MARIAN_RUNTIME_MISSING_MESSAGE);
    // The new model stays in a local until loading has succeeded, so a failure leaves the shared
    // state unchanged. A null result is treated like an exception.
    std::unique_ptr<MarianModel> model;
    try {
        model = runtime->load(dir);
    } catch (...) {
        model.reset();
    }
    if (!model)
        throw AppError(LOAD_FAILED_MESSAGE);
    l.runtime = std::move(runtime);
    l.model = std::move(model);
    return *l.model;
}

QString translate_one(const QString &text)
{
    const QStringList results = _translate_batch({text});
    return results.isEmpty() ? QString() : results.first();
}

} // namespace

QStringList _translate_batch(const QStringList &texts)
{
    Loaded &l = loaded();
    std::lock_guard lock(l.mutex);
    MarianModel &model = load_locked(l);
    QStringList out;
    try {
        out = model.translate_batch(texts, MarianGeneration{});
    } catch (const AppError &) {
        // An AppError already carries a message for display and passes unchanged; other standard
        // exceptions are wrapped in one.
        throw;
    } catch (const std::exception &e) {
        throw AppError(QStringLiteral("本地翻译失败：%1").arg(QString::fromUtf8(e.what())));
    }
    for (QString &text : out)
        text = text.trimmed();
    return out;
}

QString translate(const QString &raw_text, const QString &, const QString &)
{
    const QString text = raw_text.trimmed();
    if (text.isEmpty())
        return {};
    return translate_one(text);
}

QString translate_word(const QString &raw_word)
{
    const QString word = raw_word.trimmed();
    if (word.isEmpty())
        return {};
    // Only single words are collapsed. A sentence may repeat itself on purpose, so translate()
    // leaves it alone.
    return _dedup_repeats(translate_one(word));
}

QString _dedup_repeats(const QString &s)
{
    // Counted in characters (code points), not UTF-16 units.
    const QList<uint> chars = s.toUcs4();
    const qsizetype n = chars.size();
    // Piece lengths are tried from the shortest up, and only those that divide the whole length.
    // For "abab", k = 1 fails at the first "b" and k = 2 matches, giving "ab". For "aba" only k =
    // 1 is tried, and the text is returned unchanged.
    for (qsizetype k = 1; k <= n / 2; ++k) {
        if (n % k != 0)
            continue;
        bool repeated = true;
        for (qsizetype at = k; at < n && repeated; ++at)
            repeated = chars[at] == chars[at % k];
        if (repeated)
            return QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()), k);
    }
    return s;
}

void _unload()
{
    Loaded &l = loaded();
    std::lock_guard lock(l.mutex);
    // The model is released before the backend that made it. Taking the mutex first means a
    // running inference finishes before this.
    l.model.reset();
    l.runtime.reset();
}

} // namespace translate_opus
