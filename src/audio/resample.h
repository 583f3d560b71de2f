#pragma once

// The program's one resampler. Every engine hears its audio through it: picking samples would
// fold everything above the new Nyquist frequency (a 44.1 kHz recording's 8–22 kHz) back into
// the speech band as noise that is not in the recording.

#include "audio/pcm.h"

namespace audio {

// How a lower rate is raised. PocketSphinx's acoustic model was trained on wideband speech and
// decodes the mirrored images that repeating samples leaves above an 8 kHz recording's band far
// better than an empty upper band (measured: a word error rate of 0.7 against under 0.25), so
// its engines ask for Repeat; everything else gets the clean band-limited signal.
enum class Upsampling { BandLimited, Repeat };

// Lowering the rate is always windowed-sinc interpolation with its cut-off a little below the
// new Nyquist frequency: what the new rate cannot hold is filtered out, not folded back. Raising
// it is the same filter, or with Repeat output i takes input ⌊i × from / to⌋. The output has
// ⌈n × to / from⌉ samples; unchanged when the rates are equal or either is not positive.
Samples resample(const Samples &samples, int from_rate, int to_rate,
                 Upsampling upsampling = Upsampling::BandLimited);

} // namespace audio
