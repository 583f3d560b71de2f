#include "ai/ai_providers.h"

#include "utils/app_error.h"
#include "utils/endpoints.h"

#include <QHostAddress>
#include <QUrl>

namespace ai {

namespace {

QString without_trailing_slash(QString base)
{
    base = base.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace

const QList<ProviderPreset> &provider_presets()
{
    static const QList<ProviderPreset> presets = {
        {"deepseek",
         "DeepSeek",
         "ai_deepseek",
         DEEPSEEK_BASE_URL,
         "deepseek-v4-flash",
         {QStringLiteral("deepseek-v4-flash"), QStringLiteral("deepseek-v4-pro")}},
        {"openai",
         "OpenAI",
         "ai_openai",
         "https://api.openai.com/v1",
         "gpt-4o-mini",
         {QStringLiteral("gpt-4o-mini"), QStringLiteral("gpt-4o")}},
        {"kimi",
         "Kimi Code",
         "ai_kimi",
         "https://api.kimi.com/coding/v1",
         "k3",
         {QStringLiteral("k3"), QStringLiteral("kimi-for-coding"), QStringLiteral("k2.7"),
          QStringLiteral("k2.6"), QStringLiteral("k2.5"), QStringLiteral("kimi-for-coding-highspeed")}},
        {"anthropic",
         "Anthropic Claude",
         "ai_anthropic",
         "https://api.anthropic.com/v1",
         "claude-3-5-sonnet-20241022",
         {QStringLiteral("claude-3-5-sonnet-20241022"), QStringLiteral("claude-3-5-haiku-20241022")}},
        {"qwen",
         "通义千问 Qwen",
         "ai_qwen",
         "https://dashscope.aliyuncs.com/compatible-mode/v1",
         "qwen-plus",
         {QStringLiteral("qwen-plus"), QStringLiteral("qwen-turbo"), QStringLiteral("qwen-max")}},
        {"doubao",
         "字节跳动豆包 Seed",
         "ai_doubao",
         "https://ark.cn-beijing.volces.com/api/v3",
         "doubao-pro-32k",
         {QStringLiteral("doubao-pro-32k"), QStringLiteral("doubao-lite-32k")}},
        // A local server (llama.cpp, Ollama…) or any other compatible service.
        {"generic", "通用 OpenAI 兼容", "ai_generic", "http://127.0.0.1:8787/api", "deepseek-chat", {}},
    };
    return presets;
}

const ProviderPreset &provider_preset(const QString &id)
{
    const auto &presets = provider_presets();
    for (const ProviderPreset &p : presets)
        if (id == QLatin1String(p.id))
            return p;
    return presets.last();
}

AiProfile active_profile(const Settings &settings)
{
    AiProfile p;
    p.provider = setting_string(settings, "ai_provider", QStringLiteral("deepseek")).trimmed();
    p.base_url = setting_string(settings, "base_url", QString::fromLatin1(DEEPSEEK_BASE_URL)).trimmed();
    p.api_key = setting_string(settings, "api_key").trimmed();
    p.model = setting_string(settings, "model", QStringLiteral("deepseek-v4-flash")).trimmed();
    return p;
}

QString effective_base(const AiProfile &profile)
{
    const QString base = without_trailing_slash(profile.base_url);
    for (const ProviderPreset &p : provider_presets())
        if (base == without_trailing_slash(QString::fromLatin1(p.base_url)))
            return without_trailing_slash(service_base(QString::fromLatin1(p.service_id), base));
    return base;
}

WireStyle wire_style(const AiProfile &profile)
{
    if (profile.provider == QLatin1String("anthropic"))
        return WireStyle::Anthropic;
    const QString host = QUrl(profile.base_url.trimmed()).host().toLower();
    if (host == QLatin1String("anthropic.com") || host.endsWith(QLatin1String(".anthropic.com")))
        return WireStyle::Anthropic;
    return WireStyle::OpenAiCompatible;
}

bool is_loopback_address(const QString &base_url)
{
    const QString host = QUrl(base_url.trimmed()).host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void require_key(const AiProfile &profile, bool key_unreadable)
{
    if (!profile.api_key.isEmpty() || is_loopback_address(profile.base_url))
        return;
    if (key_unreadable)
        throw AppError(QString::fromUtf8(UNREADABLE_CREDENTIAL_MESSAGE));
    throw AppError(QStringLiteral("未配置 API Key，请在设置中填写"));
}

} // namespace ai
