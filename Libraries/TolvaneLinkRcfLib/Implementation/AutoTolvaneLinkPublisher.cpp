/*
 * Ties the publisher's running time to the life of one object: the constructor creates and starts
 * it, the destructor stops and deletes it. An empty path or a refused start leaves no publisher
 * but a reason in m_failure.
 */
#include "AutoTolvaneLinkPublisher.h"

#include "LinkLog.h"

AutoTolvaneLinkPublisher::AutoTolvaneLinkPublisher (const std::string& path)
{
    if (path.empty())
    {
        m_failure = "no publisher path";
        return;
    }
    try
    {
        m_TolvaneLinkPublisher = std::make_unique<TolvaneLinkPublisher> (path);
        if (! m_TolvaneLinkPublisher->start())
        {
            // The code and the text belong to the publisher, so both are read before the reset
            // below.
            const auto code = static_cast<int> (m_TolvaneLinkPublisher->getErrorCode());
            logText ("AutoTolvaneLinkPublisher::AutoTolvaneLinkPublisher -> m_TolvaneLinkPublisher.start(): %d\n", code);
            m_failure = m_TolvaneLinkPublisher->getErrorText();
            // Keeps the reason from being empty; code 5 gives "the publisher did not start (5)".
            if (m_failure.empty())
                m_failure = "the publisher did not start (" + std::to_string (code) + ")";
            m_TolvaneLinkPublisher.reset();
        }
    }
    catch (const rcall::Exception& e)
    {
        logText ("AutoTolvaneLinkPublisher::AutoTolvaneLinkPublisher -> Error: %s\n", e.getErrorMessage().c_str());
        m_failure = e.getErrorMessage();
    }
}

AutoTolvaneLinkPublisher::~AutoTolvaneLinkPublisher()
{
    if (m_TolvaneLinkPublisher == nullptr)
        return;
    // An exception leaving a destructor would end the program.
    try
    {
        m_TolvaneLinkPublisher->stop();
    }
    catch (const rcall::Exception& e)
    {
        logText ("AutoTolvaneLinkPublisher::~AutoTolvaneLinkPublisher -> Error: %s\n", e.getErrorMessage().c_str());
    }
    m_TolvaneLinkPublisher.reset();
}
