#pragma once

// The seam between the local OPUS-MT translator and whatever inference backend can run a
// MarianMT checkpoint with its SentencePiece tokenizer. This build ships no backend; one
// registers itself with set_marian_runtime(). Without one, the engine says so plainly instead
// of blaming the model files.

#include <QString>
#include <QStringList>

#include <memory>

struct MarianGeneration {
    int max_length = 512;   // output tokens
    int num_beams = 1;      // greedy decoding
};

// A loaded tokenizer and model, in inference mode.
class MarianModel {
public:
    virtual ~MarianModel() = default;
    // One translation per input, in order: inputs padded to the longest and truncated to the
    // model's input limit, outputs decoded without special tokens. May throw.
    virtual QStringList translate_batch(const QStringList &texts, const MarianGeneration &generation) = 0;
};

class MarianRuntime {
public:
    virtual ~MarianRuntime() = default;
    // Loads tokenizer and weights from a model folder; throws when the files cannot be loaded.
    virtual std::unique_ptr<MarianModel> load(const QString &model_dir) = 0;
};

// The registered backend, or nullptr when this build has none.
std::shared_ptr<MarianRuntime> marian_runtime();
void set_marian_runtime(std::shared_ptr<MarianRuntime> runtime);

// Shown when the model is on disk but nothing can run it.
inline const QString MARIAN_RUNTIME_MISSING_MESSAGE = QStringLiteral(
    "本地翻译模型已下载，但此版本没有可运行它的推理组件，暂时无法离线翻译。请把翻译引擎切换到在线（百度/腾讯/DeepL 等）。");
