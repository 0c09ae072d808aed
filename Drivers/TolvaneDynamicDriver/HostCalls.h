#pragma once
// The dynamic driver's calls to its host. Never made with a driver lock held.
#include <audioserver/AudioServerPlugIn.h>

namespace tolvane_dynamic {

// The host given to Initialize (null before).
AudioServerPlugInHostRef host();
// PropertiesChanged when a host is known.
void propertiesChanged (AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses);
// Queues the plug-in's {'dev#', 'glob', 0} notice on the shared queue.
void queueDeviceListChanged();
// Announces the plug-in's {'dev#', 'glob', 0} now.
void deviceListChanged();
// Queues a configuration change request for a device on the shared queue.
void queueConfigurationChange (AudioObjectID device, UInt64 action);

} // namespace tolvane_dynamic
