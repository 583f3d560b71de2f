#pragma once

#include "models/model_registry.h"

#include "utils/app_error.h"

#include <QString>
#include <QStringList>

// The local Piper voice: the downloaded voice model read by an installed `piper` program, which
// turns text on its standard input into raw 16-bit PCM that is wrapped here as a WAV file.
namespace piper_tts {

inline constexpr const char *MODEL_DIR = "piper_models";
inline constexpr const char *MODEL_FILES[] = {"en_US-lessac-medium.onnx", "en-us-lessac-medium.onnx"};
inline constexpr int SAMPLE_RATE = 22050;

// The voice model is not downloaded. asset_key() names the download that provides it.
class ModelMissing : public ModelNotAvailable {
public:
    ModelMissing();
};

// Folders searched for the voice model, in the model registry's order.
QStringList _model_search_dirs();

// The voice model file, or empty. The one place that knows where models live.
QString _find_model_file();

// The `piper` program: piper/piper beside this program, else on PATH; empty when neither.
QString _find_runtime();

// Forgets the loaded voice so the next call looks again (tests).
void _reset_voice();

// The word as a WAV (mono, 16-bit, 22050 Hz) through the cache (prefix "piper_"). Fails with
// ModelMissing, a missing-program message, or the program's failure.
QString speak(const QString &word);

} // namespace piper_tts
