#include "AutoTolvaneLinkPublisher.h"

#include "LinkLog.h"

AutoTolvaneLinkPublisher::AutoTolvaneLinkPublisher (const std::string& path)
{
    if (path.empty())
        return;
    try
    {
        m_TolvaneLinkPublisher = std::make_unique<TolvaneLinkPublisher> (path);
        if (! m_TolvaneLinkPublisher->start())
        {
            logText ("AutoTolvaneLinkPublisher::AutoTolvaneLinkPublisher -> m_TolvaneLinkPublisher.start(): %d\n",
                     static_cast<int> (m_TolvaneLinkPublisher->getErrorCode()));
            m_TolvaneLinkPublisher.reset();
        }
    }
    catch (const rcall::Exception& e)
    {
        logText ("AutoTolvaneLinkPublisher::AutoTolvaneLinkPublisher -> Error: %s\n", e.getErrorMessage().c_str());
    }
}

AutoTolvaneLinkPublisher::~AutoTolvaneLinkPublisher()
{
    if (m_TolvaneLinkPublisher == nullptr)
        return;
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
