/*
 * Counts each accepted message and drops its content; sends are refused until SetOpen (true),
 * since Init marks the connection as running but does not open it.
 */
#include "JobTransport.h"

bool JobTransport::Init (std::string)
{
    m_running = true;
    return true;
}

void JobTransport::Disconnect (bool)
{
    Finish();
}

bool JobTransport::Send (std::string)
{
    if (! m_open)
        return false;
    ++m_texts;
    return true;
}

bool JobTransport::Send (const nlohmann::json&)
{
    if (! m_open)
        return false;
    ++m_texts;
    return true;
}

bool JobTransport::Send (std::vector<uint8_t>)
{
    if (! m_open)
        return false;
    ++m_binaries;
    return true;
}

bool JobTransport::ForceClose (int)
{
    Finish();
    return true;
}
