#pragma once
// The COM-style reference count that both loopback drivers keep for their one driver object.
#include <audioserver/AudioServerPlugIn.h>
#include <limits>
#include <mutex>

namespace tolvane_driver {

// A driver's reference count, kept under the driver's state mutex; it saturates, never wraps.
class PlugInRefCount
{
public:
    // `mutex` guards `count`; both belong to the driver and outlive this view.
    PlugInRefCount (std::mutex& mutex, UInt32& count) : m_mutex (mutex), m_count (count) {}

    // Adds one reference; returns the new count.
    ULONG add()
    {
        std::lock_guard<std::mutex> g (m_mutex);
        if (m_count < std::numeric_limits<UInt32>::max())
            ++m_count;
        return m_count;
    }

    // Drops one reference (never below 0); returns the new count.
    ULONG release()
    {
        std::lock_guard<std::mutex> g (m_mutex);
        if (m_count > 0)
            --m_count;
        return m_count;
    }

    // Answers for IUnknown and the driver interface with `self` and one more reference.
    HRESULT queryInterface (REFIID uuid, LPVOID* outInterface, AudioServerPlugInDriverRef self)
    {
        if (outInterface == nullptr)
            return kAudioHardwareIllegalOperationError;
        CFUUIDRef requested = CFUUIDCreateFromUUIDBytes (nullptr, uuid);
        if (requested == nullptr)
            return kAudioHardwareIllegalOperationError;
        HRESULT result = E_NOINTERFACE;
        if (CFEqual (requested, tolIUnknownUUID()) || CFEqual (requested, tolAudioServerPlugInDriverInterfaceUUID()))
        {
            add();
            *outInterface = self;
            result = S_OK;
        }
        CFRelease (requested);
        return result;
    }

private:
    std::mutex& m_mutex;
    UInt32& m_count;
};

} // namespace tolvane_driver
