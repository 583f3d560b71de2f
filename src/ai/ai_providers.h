#pragma once

#include "storage/settings.h"

#include <QList>
#include <QString>
#include <QStringList>

// The AI chat services the program knows by name, the profile a request is made with, and
// which of the two wire styles an address speaks.
namespace ai {

// One provider's settings: what the settings dialog keeps per provider and what a request
// uses. `provider` is an id of the table below (any other id is a generic compatible server).
struct AiProfile {
    QString provider;
    QString base_url;
    QString api_key;
    QString model;
};

struct ProviderPreset {
    const char *id;         // stored in ai_provider
    const char *label;      // shown in the provider box
    const char *service_id; // CORVANE_ENDPOINTS id of its built-in address
    const char *base_url;   // built-in base address
    const char *model;      // model a fresh profile starts with
    QStringList models;     // choices offered in the model box
};

enum class WireStyle { OpenAiCompatible, Anthropic };

// DeepSeek, OpenAI, Kimi, Anthropic, Qwen, Doubao, then any compatible server, in the
// settings dialog's order. DeepSeek is the default.
const QList<ProviderPreset> &provider_presets();
// The preset of an id; the generic compatible server for an unknown id.
const ProviderPreset &provider_preset(const QString &id);

// The active profile from the flat keys ai_provider, base_url, api_key, model.
AiProfile active_profile(const Settings &settings);

// Base address a request goes to: trailing "/" removed, and a preset's built-in address
// (whichever provider is selected) looked up through its service id, so tests and
// CORVANE_ENDPOINTS can send it elsewhere. An address the learner typed is used as it is.
QString effective_base(const AiProfile &profile);

// Anthropic's messages style for the provider `anthropic` or an address on Anthropic's own
// host; the OpenAI-compatible style for everything else.
WireStyle wire_style(const AiProfile &profile);

// Whether the address names this machine (127.0.0.0/8, ::1, localhost): a local model server
// needs no key.
bool is_loopback_address(const QString &base_url);

// Throws AppError when the profile cannot be used: no key for an online service ("未配置 API
// Key，请在设置中填写", or the undecryptable-key message when `key_unreadable`).
void require_key(const AiProfile &profile, bool key_unreadable);

} // namespace ai
