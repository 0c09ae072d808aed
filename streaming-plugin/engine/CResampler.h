#pragma once
#include <cstddef>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

// libsamplerate SRC_SINC_FASTEST converter for interleaved float blocks. The converter keeps
// its state across blocks and consumes every input frame of each call, so over a long run the
// frames out per frames in equal the ratio.
class CResampler
{
public:
    // Smallest and largest ratio libsamplerate accepts.
    static constexpr double kMinRatio = 1.0 / 256.0;
    static constexpr double kMaxRatio = 256.0;

    CResampler() = default;
    // Closes the converter.
    ~CResampler();
    CResampler (const CResampler&) = delete;
    CResampler& operator= (const CResampler&) = delete;

    // Replaces the converter with one for `channels`; false when it cannot be created.
    bool Init (int channels);
    // Closes the converter.
    void Close();
    // True while a converter exists.
    bool IsValid() const { return m_state != nullptr; }
    // Channels of the converter; 0 without one.
    int GetChannels() const { return m_channels; }
    // Converts `frames` interleaved frames at `ratio` (output rate / input rate) into `out`
    // (interleaved; resized to the frames produced, its capacity reused). False, with `out`
    // empty, on a converter error, an out-of-range ratio or without converter.
    bool Process (const float* in, size_t frames, double ratio, std::vector<float>& out);
    // Clears the converter's history (after a stream break).
    void Reset();

private:
    SRC_STATE* m_state = nullptr;
    int m_channels = 0;
};
