#include "screen_init/DeferredConnect.h"

namespace screen_init
{

DeferredConnect::DeferredConnect (std::function<bool()> closing) : m_closing (std::move (closing)) {}

DeferredConnect::~DeferredConnect()
{
    stopTimer();
}

void DeferredConnect::Run (std::function<void()> attempt)
{
    if (m_closing && m_closing())
    {
        m_attempt = std::move (attempt);
        startTimer (50);
        return;
    }
    stopTimer();
    m_attempt = nullptr; // the new attempt goes first; an older one is dropped
    if (attempt)
        attempt();
}

void DeferredConnect::timerCallback()
{
    if (m_closing && m_closing())
        return;
    stopTimer();
    auto attempt = std::move (m_attempt);
    m_attempt = nullptr;
    if (attempt)
        attempt();
}

} // namespace screen_init
