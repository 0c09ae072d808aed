#pragma once
// Texts and limits of the dynamic driver TolvaneDovrinDynamicDriver.
#include <cstdint>

namespace tolvane_dynamic {

constexpr const char* kBoxUID = "TolvaneDovrinDynamicDriverBox_UID";
constexpr const char* kBoxName = "Tolvane Box";
constexpr const char* kManufacturer = "Pellavo";
constexpr const char* kBoxModel = "Pellavo Model";
constexpr const char* kSerialNumber = "00000001";
constexpr const char* kFirmwareVersion = "1.0";
constexpr const char* kModelUID = "TolvaneDovrinDynamicDriver_ModelUID";
constexpr const char* kBundleIdentifier = "com.pellavo.audio.TolvaneDovrinDynamicDriver";
constexpr const char* kControlUID = "TolvaneDovrinDynamicDriver_UID";
constexpr const char* kControlName = "Tolvane Dovrin Dynamic";
constexpr const char* kDeviceIcon = "TolvaneDovrinDynamicDriver.icns";
constexpr const char* kBoxAcquiredKey = "box acquired";
constexpr const char* kDevicesKey = "devices";
constexpr const char* kIdentifyNotice = "The identify property has been set on the Box implemented by the Tolvane driver.";

constexpr int32_t kSlotCount = 1800;
constexpr int32_t kIdCount = 16200;
constexpr int32_t kLastUsableId = 1792;   // ids are refused once the counter reaches this
constexpr int32_t kControlDevice = 3;
constexpr uint32_t kRingFrames = 65536;
// Memory bounds. A device has at most 256 channels (a ring of 65536 frames x 256 x 4 bytes =
// 64 MiB); a request for more channels is skipped, and a saved entry with more is kept in the
// saved list without being loaded. All rings of the driver together hold at most 4 GiB (64
// devices at the largest count, or every one of the 198 possible devices at up to 80 channels); a
// device whose ring would pass that total is refused like a ring that cannot be allocated.
constexpr uint32_t kMaxChannels = 256;
constexpr uint64_t kMaxRingBytes = 4ull << 30;
constexpr uint64_t kMaxRingSamples = kMaxRingBytes / sizeof (float);
// A load reads the saved list's file only up to this size, so no save writes a larger one. The
// entries a load keeps without placing them take at most this much of it as XML; the rest is
// room for the table's own devices (at most 198, each under 4 KiB with a name and uid of 254
// bytes that all need escaping) and the list's header.
constexpr int64_t kMaxSavedListBytes = 16 << 20;
constexpr int64_t kMaxKeptEntryBytes = kMaxSavedListBytes - (1 << 20);
// A saved list's file that a load could not read is set aside before a save replaces it, as
// "<file>.unreadable-1" and on; past this many, a save replaces it without setting it aside.
constexpr int kMaxKeptUnreadableFiles = 4;

constexpr double kSupportedRates[] = { 16000, 44100, 48000, 88200, 96000, 176400, 192000 };

// Configuration change actions: rates are the rate itself; a channel count change carries this
// tag in its high 32 bits, so no channel count can read as a rate.
constexpr uint64_t kChannelChangeTag = 0x756E636Cull << 32;   // 'uncl'

inline bool isSupportedRate (double rate)
{
    for (double r : kSupportedRates)
        if (r == rate)
            return true;
    return false;
}

// The nine objects of a device, in id order.
enum Role : uint8_t
{
    kRoleDevice = 0,
    kRoleInputStream,
    kRoleInputVolume,
    kRoleInputMute,
    kRoleInputDataSource,
    kRoleOutputStream,
    kRoleOutputVolume,
    kRoleOutputMute,
    kRoleOutputDataSource,
    kRoleNone = 0xFF
};

} // namespace tolvane_dynamic
