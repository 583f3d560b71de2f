#pragma once

// SSAPI speech evaluation over HTTP: a short-lived warrant from the authorisation endpoint
// (signed with the app secret and the learner's public IP), then one multipart POST of the
// recording and a JSON request description to the core type's endpoint. Scores on 0-100, no
// per-word detail. Settings aliyun_app_id, aliyun_app_secret, aliyun_user_id, aliyun_endpoint.

#include "pronunciation/assessment_result.h"
#include "storage/settings.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>
#include <optional>

namespace ssapi_eval {

inline constexpr const char *PRODUCTION_ID = "ssapi_production";
inline constexpr const char *PRODUCTION_BASE = "https://api.cloud.ssapi.cn";
inline constexpr const char *TRIAL_ID = "ssapi_trial";
inline constexpr const char *TRIAL_BASE = "https://trial.cloud.ssapi.cn";
inline constexpr const char *PUBLIC_IP_ID = "ipify";
inline constexpr const char *PUBLIC_IP_BASE = "https://api.ipify.org";
inline constexpr int PUBLIC_IP_TIMEOUT_MS = 5000;
inline constexpr int WARRANT_TIMEOUT_MS = 20000;
inline constexpr int EVALUATION_TIMEOUT_MS = 60000;
inline constexpr int RETRIES = 3; // after the first try, with 0 s, 2 s, 4 s between

// Lower-case hex MD5 of the five fields sorted by name and joined as key=value with "&".
QString request_signature(const QString &app_id, const QString &app_secret, const QString &timestamp,
                          const QString &client_ip, const QString &user_id);

// en.word.score, en.sent.score or en.pred.score for the reference.
QString core_type(const QString &reference);

// "mp3" for a .mp3 file (any case), else "wav".
QString audio_type(const QString &path);

// The record from the evaluation service's JSON answer. Throws AppError with its failure.
AssessmentResult map_answer(const nlohmann::ordered_json &answer);

AssessmentResult assess(const QString &audio_path, const QString &reference,
                        const std::optional<Settings> &settings = std::nullopt);

} // namespace ssapi_eval

inline AssessmentResult assess_aliyun(const QString &audio_path, const QString &reference)
{
    return ssapi_eval::assess(audio_path, reference);
}
