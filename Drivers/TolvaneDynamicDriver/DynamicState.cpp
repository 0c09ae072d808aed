/*
 * Defines the driver's process-wide state; the box starts out acquired and the reference count at
 * zero.
 */
#include "DynamicState.h"

namespace tolvane_dynamic {

std::mutex gPlugInGlobal_StateMutex;
UInt32 gPlugIn_RefCount = 0;
bool gBox_Acquired = true;
tolvane_driver::CFHolder<CFStringRef> gBox_Name;
tolvane_driver::TolvaneClientsMap gClientsMap;

} // namespace tolvane_dynamic
