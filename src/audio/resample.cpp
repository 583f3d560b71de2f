#include "audio/resample.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

Samples repeated(const Samples &samples, double step, size_t length)
{
    Samples out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = samples[std::min(size_t(std::floor(double(i) * step)), samples.size() - 1)];
    return out;
}

} // namespace

Samples resample(const Samples &samples, int from_rate, int to_rate, Upsampling upsampling)
{
    if (samples.empty() || from_rate <= 0 || to_rate <= 0 || from_rate == to_rate)
        return samples;
    const double step = double(from_rate) / double(to_rate); // input samples per output sample
    const size_t length = size_t(std::ceil(double(samples.size()) / step));
    if (to_rate > from_rate && upsampling == Upsampling::Repeat)
        return repeated(samples, step, length);
    // The kernel spans 8 of its zero crossings on each side of the output position.
    const double cutoff = 0.45 * std::min(1.0, 1.0 / step); // cycles per input sample
    const int half = int(std::ceil(8.0 / (2.0 * cutoff)));
    const auto count = qsizetype(samples.size());
    Samples out(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = double(i) * step;
        const qsizetype centre = qsizetype(std::floor(t));
        double sum = 0, weights = 0;
        for (qsizetype k = std::max<qsizetype>(0, centre - half + 1); k <= std::min(count - 1, centre + half);
             ++k) {
            const double d = t - double(k);
            const double x = 2.0 * cutoff * d;
            const double sinc = x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double window = 0.5 + 0.5 * std::cos(M_PI * d / half);
            sum += samples[size_t(k)] * sinc * window;
            weights += sinc * window;
        }
        out[i] = weights != 0 ? float(sum / weights) : 0.0f;
    }
    return out;
}

} // namespace audio
