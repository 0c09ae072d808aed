/*
 * Converts interleaved float blocks to another rate with libsamplerate. Init makes the converter
 * and Process feeds it block after block; its filter history carries over between calls until
 * Reset, Close or a new Init, so consecutive blocks join up.
 */
#include "CResampler.h"

#include <samplerate.h>

#include <cmath>

CResampler::~CResampler()
{
    Close();
}

bool CResampler::Init (int channels)
{
    // Closing first means a failed Init leaves no converter, and Process then refuses.
    Close();
    if (channels <= 0)
        return false;
    int error = 0;
    m_state = src_new (SRC_SINC_FASTEST, channels, &error);
    if (m_state == nullptr)
        return false;
    m_channels = channels;
    return true;
}

void CResampler::Close()
{
    if (m_state != nullptr)
        src_delete (m_state);
    m_state = nullptr;
    m_channels = 0;
}

void CResampler::Reset()
{
    if (m_state != nullptr)
        src_reset (m_state);
}

bool CResampler::Process (const float* in, size_t frames, double ratio, std::vector<float>& out)
{
    out.clear();
    // Written as a negated range so that a NaN ratio is refused as well.
    if (m_state == nullptr || ! (ratio >= kMinRatio && ratio <= kMaxRatio))
        return false;
    const auto channels = static_cast<size_t> (m_channels);
    size_t produced = 0, consumed = 0;
    // The converter may hold input back; a few spare frames let one call take everything.
    size_t capacity = static_cast<size_t> (std::ceil (static_cast<double> (frames) * ratio)) + 64;
    // Each round either consumes input or grows the output; this bounds the loop.
    for (int round = 0; round < 64 && consumed < frames; ++round)
    {
        // Must come before data_out is taken, as a resize may move the samples. 480 frames at
        // ratio 2 start with room for 960 + 64 = 1024; one growth makes it 1552.
        if (out.size() < capacity * channels)
            out.resize (capacity * channels);
        SRC_DATA data {};
        data.data_in = in + consumed * channels;
        data.input_frames = static_cast<long> (frames - consumed);
        data.data_out = out.data() + produced * channels;
        data.output_frames = static_cast<long> (capacity - produced);
        // More input may follow, so the converter keeps its tail for the next call.
        data.end_of_input = 0;
        data.src_ratio = ratio;
        if (src_process (m_state, &data) != 0)
        {
            out.clear();
            return false;
        }
        consumed += static_cast<size_t> (data.input_frames_used);
        produced += static_cast<size_t> (data.output_frames_gen);
        if (produced == capacity || (data.input_frames_used == 0 && data.output_frames_gen == 0))
            capacity += capacity / 2 + 16;
    }
    out.resize (produced * channels);
    return true;
}
