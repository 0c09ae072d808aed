#pragma once
// The values that make one driver source into DOVRIN32 (32 channels) or TolvaneVideoChat
// (2 channels). The build picks one with TOLVANE_DRIVER_VIDEOCHAT.
#include <cstdint>

namespace tolvane_driver {

struct DriverConfig
{
    uint32_t channels;
    const char* boxUID;
    const char* deviceUID;
    const char* modelUID;
    const char* defaultDeviceName;
    const char* bundleIdentifier;
    const char* iconFile;
    uint32_t defaultRouting[2];
    bool loopGatedByBothMutes;   // VideoChat: both mutes gate the loop, both volumes make its gain
};

#if defined(TOLVANE_DRIVER_VIDEOCHAT)
constexpr DriverConfig kConfig { 2, "TolvaneDriverVideoChatBox_UID", "TolvaneDriverVideoChat_UID2",
                                 "TolvaneDriverVideoChat_ModelUID2", "Tolvane VideoChat",
                                 "com.pellavo.audio.TolvaneVideoChat", "VideoChat.icns", { 0, 1 }, true };
#else
constexpr DriverConfig kConfig { 32, "TolvaneDovrin32Box_UID32", "ZTolvaneDovrinDevice_UID32",
                                 "TolvaneDovrin32Device_ModelUID32", "DOVRIN 32 Mon",
                                 "com.pellavo.audio.DOVRIN32", "DOVRIN.icns", { 30, 31 }, false };
#endif

// Common to both deliverables.
constexpr const char* kDefaultBoxName = "Tolvane Box";
constexpr const char* kManufacturer = "Pellavo";
constexpr const char* kModelName = "Tolvane Model";
constexpr const char* kSerialNumber = "00000001";
constexpr const char* kFirmwareVersion = "1.0";
constexpr const char* kBoxAcquiredKey = "box acquired";
constexpr const char* kIdentifyNotice = "The identify property has been set on the Box implemented by the Tolvane driver.";
constexpr uint32_t kRingFrames = 65536;             // also the zero time stamp period
constexpr double kSupportedRates[] = { 16000, 44100, 48000, 88200, 96000, 176400, 192000 };
constexpr double kDefaultSampleRate = 44100;

// True when `rate` is one of the seven supported rates.
inline bool isSupportedRate (double rate)
{
    for (double r : kSupportedRates)
        if (r == rate)
            return true;
    return false;
}

// Object ids.
enum : uint32_t
{
    kObjectID_PlugIn = 1,
    kObjectID_Box = 2,
    kObjectID_Device = 3,
    kObjectID_Stream_Input = 4,
    kObjectID_Volume_Input_Master = 5,
    kObjectID_Mute_Input_Master = 6,
    kObjectID_DataSource_Input_Master = 7,
    kObjectID_Stream_Output = 8,
    kObjectID_Volume_Output_Master = 9,
    kObjectID_Mute_Output_Master = 10,
    kObjectID_DataSource_Output_Master = 11
};

} // namespace tolvane_driver
