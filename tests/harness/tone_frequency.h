#pragma once
// The pitch of a tone in sampled sound, for tests that listen to the mixer.

#include <algorithm>
#include <cmath>
#include <vector>

// The frequency of the tone in the first channel of interleaved samples,
// from its rising zero crossings (with a margin around zero, so that the
// quiet start of an encoded file counts for nothing); 0 without two.
inline double tone_frequency(const std::vector<float> &samples, int channels, int rate)
{
    float peak = 0.0f;
    for (size_t i = 0; i < samples.size(); i += (size_t)channels)
        peak = std::max(peak, std::fabs(samples[i]));
    float margin = peak / 10;
    long first = -1, last = -1, rises = 0;
    bool below = false;
    for (size_t i = 0; i < samples.size(); i += (size_t)channels) {
        float v = samples[i];
        if (v < -margin) {
            below = true;
        } else if (v > margin && below) {
            below = false;
            long frame = (long)(i / (size_t)channels);
            if (first < 0)
                first = frame;
            last = frame;
            rises++;
        }
    }
    if (rises < 2)
        return 0.0;
    return (double)(rises - 1) * rate / (double)(last - first);
}
