#pragma once
// Plug-in and box state of the dynamic driver (guarded by gPlugInGlobal_StateMutex, which is
// never held together with a device lock) and the singleton's client map.
#include <CFHolder.h>
#include <TolvaneClientsMap.h>
#include <mutex>

namespace tolvane_dynamic {

extern std::mutex gPlugInGlobal_StateMutex;
extern UInt32 gPlugIn_RefCount;
extern bool gBox_Acquired;
extern tolvane_driver::CFHolder<CFStringRef> gBox_Name;
// The audio clients (used under gPlugInGlobal_StateMutex).
extern tolvane_driver::TolvaneClientsMap gClientsMap;

} // namespace tolvane_dynamic
