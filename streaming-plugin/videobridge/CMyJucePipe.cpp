#include "CMyJucePipe.h"

CMyJucePipe::CMyJucePipe() : juce::Thread ("pipe") {}

CMyJucePipe::~CMyJucePipe()
{
    signalThreadShouldExit();
    m_namedPipe.close();
    stopThread (-1);
}

void CMyJucePipe::setOnData (DataCallback callback)
{
    jassert (! isThreadRunning());
    m_onData = std::move (callback);
}

bool CMyJucePipe::create (const juce::String& basePath)
{
    return m_namedPipe.createNewPipe (basePath, false);
}

bool CMyJucePipe::isOpen() const
{
    return m_namedPipe.isOpen();
}

void CMyJucePipe::close()
{
    m_namedPipe.close();
}

int CMyJucePipe::write (const void* data, int size, int timeoutMs)
{
    return m_namedPipe.write (data, size, timeoutMs);
}

void CMyJucePipe::run()
{
    while (! threadShouldExit())
    {
        char byte = 0;
        // No overall time-out: the read polls every 30 ms until a byte comes or the pipe closes.
        if (m_namedPipe.read (&byte, 1, -1) == 1)
        {
            if (m_onData)
                m_onData (&byte, 1);
            continue;
        }
        // Closed or failed: don't spin until someone asks us to exit.
        wait (30);
    }
}
