/*
 * Declares a binary contract made of two tables of C function pointers, one filled by the driver
 * and one by the host, with the identifiers and records that travel between them. The host gets a
 * driver reference from the factory, asks it for the driver interface by UUID and hands over its
 * own table in Initialize. From then on almost everything about an object is asked through one set
 * of property calls, keyed by a selector, scope and element. Audio runs through a separate group
 * of calls that start IO, report the device clock and carry out the operations of a cycle. Field
 * order, field width and slot order are all part of the contract, so a change here needs both
 * sides rebuilt together.
 */
#pragma once
// The interface between an audio server and a driver it loads: the driver's function table,
// the host's callback table, the fixed-size records properties answer with, and the codes
// both sides use. Written for our own test host and drivers; the layouts are plain C.
#include <corefoundation/CoreFoundation.h>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

extern "C" {

typedef int32_t OSStatus;
typedef UInt32 AudioObjectID;
typedef UInt32 AudioClassID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;
typedef int32_t HRESULT;
typedef UInt32 ULONG;
typedef void* LPVOID;
// An interface ID is the 16 raw UUID bytes passed by value, not a pointer and not a CFUUIDRef. A
// driver has to compare bytes, or build a CFUUID from them, before it can match one of the UUIDs
// at the end of this header.
typedef CFUUIDBytes REFIID;

// A four-character code as the 32-bit big-endian number of its characters.
constexpr UInt32 tolFourCC (const char (&code)[5])
{
    // The array reference of five accepts only a literal of four characters plus its terminator,
    // so shorter codes need a padding space, as in "uid ". Going through unsigned char stops a
    // character above 0x7F from being sign-extended over its neighbours, and widening before the
    // shift keeps the top byte out of a signed int. For example, "what" gives 0x77, 0x68, 0x61,
    // 0x74 and so 0x77686174.
    return ((UInt32) (unsigned char) code[0] << 24) | ((UInt32) (unsigned char) code[1] << 16)
         | ((UInt32) (unsigned char) code[2] << 8) | (UInt32) (unsigned char) code[3];
}

// ---- status codes
enum : OSStatus
{
    // Zero is the one success value. The error codes below start with ASCII characters, so their
    // top bit is clear and they are positive as signed numbers: a caller must test for "not zero",
    // since a test for "below zero" would miss them all.
    kAudioHardwareNoError = 0,
    kAudioHardwareUnspecifiedError = (OSStatus) tolFourCC ("what"),
    kAudioHardwareUnknownPropertyError = (OSStatus) tolFourCC ("who?"),
    kAudioHardwareBadPropertySizeError = (OSStatus) tolFourCC ("!siz"),
    kAudioHardwareIllegalOperationError = (OSStatus) tolFourCC ("nope"),
    kAudioHardwareBadObjectError = (OSStatus) tolFourCC ("!obj"),
    kAudioHardwareUnsupportedOperationError = (OSStatus) tolFourCC ("unop"),
    kAudioDeviceUnsupportedFormatError = (OSStatus) tolFourCC ("!dat")
};
enum : HRESULT
{
    S_OK = 0,
    // This value has its top bit set and does not fit a signed 32-bit number unconverted, hence
    // the cast; it becomes -2147483644. Unlike the status codes above, a failed HRESULT is
    // therefore negative.
    E_NOINTERFACE = (HRESULT) 0x80000004
};

// ---- objects, scopes and elements
enum : AudioObjectID { kAudioObjectUnknown = 0, kAudioObjectPlugInObject = 1 };
enum : AudioObjectPropertyScope
{
    kAudioObjectPropertyScopeGlobal = tolFourCC ("glob"),
    kAudioObjectPropertyScopeInput = tolFourCC ("inpt"),
    kAudioObjectPropertyScopeOutput = tolFourCC ("outp")
};
enum : AudioObjectPropertyElement { kAudioObjectPropertyElementMain = 0 };

// ---- classes
enum : AudioClassID
{
    // Some of these are general classes and others their specialisations: volume is a level
    // control, mute a boolean control and data source a selector control. An object reports its
    // own class and its base class through two separate properties, so a host that knows only the
    // general class can still operate the control.
    kAudioObjectClassID = tolFourCC ("aobj"),
    kAudioPlugInClassID = tolFourCC ("aplg"),
    kAudioBoxClassID = tolFourCC ("abox"),
    kAudioDeviceClassID = tolFourCC ("adev"),
    kAudioStreamClassID = tolFourCC ("astr"),
    kAudioLevelControlClassID = tolFourCC ("levl"),
    kAudioVolumeControlClassID = tolFourCC ("vlme"),
    kAudioBooleanControlClassID = tolFourCC ("togl"),
    kAudioMuteControlClassID = tolFourCC ("mute"),
    kAudioSelectorControlClassID = tolFourCC ("slct"),
    kAudioDataSourceControlClassID = tolFourCC ("dsrc")
};

// ---- the address of one property
struct AudioObjectPropertyAddress
{
    // All three parts together identify a property. The same selector can be answered differently
    // for input and output scope, so a driver that looks at the selector alone may give the wrong
    // side's value.
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};
// Three 4-byte fields without padding, so a list of n addresses, as PropertiesChanged takes, is
// exactly 12 * n bytes.
static_assert (sizeof (AudioObjectPropertyAddress) == 12, "address layout");

// ---- property selectors
enum : AudioObjectPropertySelector
{
    // every object
    kAudioObjectPropertyBaseClass = tolFourCC ("bcls"),
    kAudioObjectPropertyClass = tolFourCC ("clas"),
    kAudioObjectPropertyOwner = tolFourCC ("stdv"),
    kAudioObjectPropertyName = tolFourCC ("lnam"),
    kAudioObjectPropertyModelName = tolFourCC ("lmod"),
    kAudioObjectPropertyManufacturer = tolFourCC ("lmak"),
    kAudioObjectPropertyElementName = tolFourCC ("lchn"),
    kAudioObjectPropertyOwnedObjects = tolFourCC ("ownd"),
    kAudioObjectPropertyIdentify = tolFourCC ("iden"),
    kAudioObjectPropertySerialNumber = tolFourCC ("snum"),
    kAudioObjectPropertyFirmwareVersion = tolFourCC ("fwvn"),
    kAudioObjectPropertyCustomPropertyInfoList = tolFourCC ("cust"),
    // plug-in
    kAudioPlugInPropertyBoxList = tolFourCC ("box#"),
    // The UID to look up arrives as the qualifier of the property call, and the answer is an
    // object ID. The same holds for the device translation below.
    kAudioPlugInPropertyTranslateUIDToBox = tolFourCC ("uidb"),
    kAudioPlugInPropertyDeviceList = tolFourCC ("dev#"),
    kAudioPlugInPropertyTranslateUIDToDevice = tolFourCC ("uidd"),
    kAudioPlugInPropertyResourceBundle = tolFourCC ("rsrc"),
    // box
    kAudioBoxPropertyBoxUID = tolFourCC ("buid"),
    kAudioBoxPropertyTransportType = tolFourCC ("tran"),
    kAudioBoxPropertyHasAudio = tolFourCC ("bhau"),
    kAudioBoxPropertyHasVideo = tolFourCC ("bhvi"),
    kAudioBoxPropertyHasMIDI = tolFourCC ("bhmi"),
    kAudioBoxPropertyIsProtected = tolFourCC ("bpro"),
    kAudioBoxPropertyAcquired = tolFourCC ("bxon"),
    kAudioBoxPropertyAcquisitionFailed = tolFourCC ("bxof"),
    kAudioBoxPropertyDeviceList = tolFourCC ("bdv#"),
    // device
    kAudioDevicePropertyConfigurationApplication = tolFourCC ("capp"),
    kAudioDevicePropertyDeviceUID = tolFourCC ("uid "),
    kAudioDevicePropertyModelUID = tolFourCC ("muid"),
    // The same code as the box's transport type, "tran", and the device and stream latencies share
    // "ltnc" in the same way. One switch holding both names of such a pair does not compile,
    // because the case labels are equal; choose by object first, then by selector.
    kAudioDevicePropertyTransportType = tolFourCC ("tran"),
    kAudioDevicePropertyRelatedDevices = tolFourCC ("akin"),
    kAudioDevicePropertyClockDomain = tolFourCC ("clkd"),
    kAudioDevicePropertyDeviceIsAlive = tolFourCC ("livn"),
    kAudioDevicePropertyDeviceIsRunning = tolFourCC ("goin"),
    kAudioDevicePropertyDeviceCanBeDefaultDevice = tolFourCC ("dflt"),
    kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = tolFourCC ("sflt"),
    kAudioDevicePropertyLatency = tolFourCC ("ltnc"),
    kAudioDevicePropertyStreams = tolFourCC ("stm#"),
    kAudioObjectPropertyControlList = tolFourCC ("ctrl"),
    kAudioDevicePropertySafetyOffset = tolFourCC ("saft"),
    kAudioDevicePropertyNominalSampleRate = tolFourCC ("nsrt"),
    kAudioDevicePropertyAvailableNominalSampleRates = tolFourCC ("nsr#"),
    kAudioDevicePropertyIcon = tolFourCC ("icon"),
    kAudioDevicePropertyIsHidden = tolFourCC ("hidn"),
    kAudioDevicePropertyPreferredChannelsForStereo = tolFourCC ("dch2"),
    kAudioDevicePropertyPreferredChannelLayout = tolFourCC ("srnd"),
    // The number of frames between two successive zero time stamps. It has to agree with what
    // GetZeroTimeStamp reports, because the host works out the device's rate from those stamps.
    kAudioDevicePropertyZeroTimeStampPeriod = tolFourCC ("ring"),
    // stream
    kAudioStreamPropertyIsActive = tolFourCC ("sact"),
    kAudioStreamPropertyDirection = tolFourCC ("sdir"),
    kAudioStreamPropertyTerminalType = tolFourCC ("term"),
    kAudioStreamPropertyStartingChannel = tolFourCC ("schn"),
    kAudioStreamPropertyLatency = tolFourCC ("ltnc"),
    kAudioStreamPropertyVirtualFormat = tolFourCC ("sfmt"),
    kAudioStreamPropertyAvailableVirtualFormats = tolFourCC ("sfma"),
    kAudioStreamPropertyPhysicalFormat = tolFourCC ("pft "),
    kAudioStreamPropertyAvailablePhysicalFormats = tolFourCC ("pfta"),
    // controls
    kAudioControlPropertyScope = tolFourCC ("cscp"),
    kAudioControlPropertyElement = tolFourCC ("celm"),
    kAudioLevelControlPropertyScalarValue = tolFourCC ("lcsv"),
    kAudioLevelControlPropertyDecibelValue = tolFourCC ("lcdv"),
    kAudioLevelControlPropertyDecibelRange = tolFourCC ("lcdr"),
    // The conversion properties use the data buffer in both directions: it holds the value to
    // convert on entry and the converted value on return. A driver must read it before writing to
    // it.
    kAudioLevelControlPropertyConvertScalarToDecibels = tolFourCC ("lcsd"),
    kAudioLevelControlPropertyConvertDecibelsToScalar = tolFourCC ("lcds"),
    kAudioBooleanControlPropertyValue = tolFourCC ("bcvl"),
    kAudioSelectorControlPropertyCurrentItem = tolFourCC ("scci"),
    kAudioSelectorControlPropertyAvailableItems = tolFourCC ("scai"),
    // The qualifier carries the ID of the item whose name is wanted.
    kAudioSelectorControlPropertyItemName = tolFourCC ("scin")
};

enum : UInt32
{
    kAudioDeviceTransportTypeVirtual = tolFourCC ("virt"),
    kAudioStreamTerminalTypeMicrophone = tolFourCC ("micr"),
    kAudioStreamTerminalTypeSpeaker = tolFourCC ("spkr")
};

// ---- records properties answer with
struct AudioValueRange
{
    // A single fixed value is written as a range whose two ends are equal, for example 48000 to
    // 48000 for one supported sample rate.
    Float64 mMinimum;
    Float64 mMaximum;
};
static_assert (sizeof (AudioValueRange) == 16, "range layout");

struct AudioStreamBasicDescription
{
    // The size fields depend on each other. For packed, interleaved 32-bit float stereo, 2
    // channels of 4 bytes make 8 bytes per frame, and with 1 frame per packet also 8 bytes per
    // packet. Changing the channel count alone leaves the description inconsistent.
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
static_assert (sizeof (AudioStreamBasicDescription) == 40, "format layout");

struct AudioStreamRangedDescription
{
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
};
static_assert (sizeof (AudioStreamRangedDescription) == 56, "ranged format layout");

enum : UInt32
{
    kAudioFormatLinearPCM = tolFourCC ("lpcm"),
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsPacked = 1u << 3,
    // Bits 0 and 3 together give 9. The flags describe samples only in combination with the linear
    // PCM format ID.
    kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked
};

struct AudioChannelDescription
{
    UInt32 mChannelLabel;
    UInt32 mChannelFlags;
    Float32 mCoordinates[3];
};
static_assert (sizeof (AudioChannelDescription) == 20, "channel description layout");

// A channel layout: a 12-byte head followed by mNumberChannelDescriptions descriptions.
struct AudioChannelLayout
{
    UInt32 mChannelLayoutTag;
    UInt32 mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    // Declared with one element but used as a variable-length tail. The size for n channels is the
    // offset of this array plus n * 20, so stereo takes 12 + 40 = 52 bytes. Starting from sizeof
    // the struct would count one description twice.
    AudioChannelDescription mChannelDescriptions[1];
};
static_assert (offsetof (AudioChannelLayout, mChannelDescriptions) == 12, "channel layout head");
// With this tag the layout is read from the descriptions, so their count must be right; the
// channel bitmap plays no part.
enum : UInt32 { kAudioChannelLayoutTag_UseChannelDescriptions = 0 };

struct AudioServerPlugInCustomPropertyInfo
{
    // Describes one driver-defined property, so the host knows which kind of value to pass for its
    // data and its qualifier. The type "none" says that there is no such value.
    AudioObjectPropertySelector mSelector;
    UInt32 mPropertyDataType;
    UInt32 mQualifierDataType;
};
static_assert (sizeof (AudioServerPlugInCustomPropertyInfo) == 12, "custom property layout");
enum : UInt32
{
    kAudioServerPlugInCustomPropertyDataTypeNone = 0,
    kAudioServerPlugInCustomPropertyDataTypeCFString = tolFourCC ("cfst"),
    kAudioServerPlugInCustomPropertyDataTypeCFPropertyList = tolFourCC ("plst")
};

// ---- time stamps and IO cycles
struct SMPTETime
{
    int16_t mSubframes;
    int16_t mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    int16_t mHours;
    int16_t mMinutes;
    int16_t mSeconds;
    int16_t mFrames;
};
static_assert (sizeof (SMPTETime) == 24, "SMPTE layout");

struct AudioTimeStamp
{
    // mFlags says which of the other fields hold valid values, so a reader checks it before using
    // a sample time or a host time.
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};
static_assert (sizeof (AudioTimeStamp) == 64, "time stamp layout");

struct AudioServerPlugInIOCycleInfo
{
    UInt64 mIOCycleCounter;
    // Where 64-bit members are aligned to 8 bytes, four bytes of padding follow this field before
    // the first time stamp.
    UInt32 mNominalIOBufferFrameSize;
    AudioTimeStamp mCurrentTime;
    AudioTimeStamp mInputTime;
    AudioTimeStamp mOutputTime;
    Float64 mDeviceHostTicksPerFrame;
};

enum : UInt32
{
    // These codes are the operationID of the IO calls in the driver table. The host first asks
    // through WillDoIOOperation which of them the driver takes part in, then brackets the work of
    // each with a begin and an end call.
    kAudioServerPlugInIOOperationThread = tolFourCC ("thrd"),
    kAudioServerPlugInIOOperationCycle = tolFourCC ("cycl"),
    kAudioServerPlugInIOOperationReadInput = tolFourCC ("read"),
    kAudioServerPlugInIOOperationConvertInput = tolFourCC ("cinp"),
    kAudioServerPlugInIOOperationProcessInput = tolFourCC ("pinp"),
    kAudioServerPlugInIOOperationProcessOutput = tolFourCC ("pout"),
    kAudioServerPlugInIOOperationMixOutput = tolFourCC ("mixo"),
    kAudioServerPlugInIOOperationProcessMix = tolFourCC ("pmix"),
    kAudioServerPlugInIOOperationConvertMix = tolFourCC ("cmix"),
    kAudioServerPlugInIOOperationWriteMix = tolFourCC ("rite")
};

// ---- who is asking
struct AudioServerPlugInClientInfo
{
    // The number by which the IO calls later name this client. A process may own more than one
    // client, so the process ID cannot stand in for it.
    UInt32 mClientID;
    pid_t mProcessID;
    Boolean mIsNativeEndian;
    CFStringRef mBundleID;
};

// ---- the host's callbacks
struct AudioServerPlugInHostInterface;
// Declared ahead of the table because each callback takes the table's own reference as its first
// argument. This is a single pointer to a constant table, whereas a driver reference has one more
// level.
typedef const AudioServerPlugInHostInterface* AudioServerPlugInHostRef;
struct AudioServerPlugInHostInterface
{
    // Tells the host that properties of an object changed.
    OSStatus (*PropertiesChanged) (AudioServerPlugInHostRef, AudioObjectID, UInt32 numberAddresses,
                                   const AudioObjectPropertyAddress* addresses);
    // Copies a stored value (the caller releases it); *outData is null when nothing is stored.
    OSStatus (*CopyFromStorage) (AudioServerPlugInHostRef, CFStringRef key, CFPropertyListRef* outData);
    // Stores a value under a key (the host keeps its own reference).
    OSStatus (*WriteToStorage) (AudioServerPlugInHostRef, CFStringRef key, CFPropertyListRef data);
    // Removes a stored value.
    OSStatus (*DeleteFromStorage) (AudioServerPlugInHostRef, CFStringRef key);
    // Asks the host to stop IO and call PerformDeviceConfigurationChange with the action.
    OSStatus (*RequestDeviceConfigurationChange) (AudioServerPlugInHostRef, AudioObjectID device, UInt64 changeAction,
                                                  void* changeInfo);
};

// ---- the driver's function table (23 slots)
struct AudioServerPlugInDriverInterface;
// A pointer to a pointer to the table, as COM objects are laid out, so a call reads
// (*driver)->StartIO (driver, device, client). The extra level lets a driver put the table pointer
// first in a larger object of its own and recover that object from the reference.
typedef AudioServerPlugInDriverInterface** AudioServerPlugInDriverRef;
struct AudioServerPlugInDriverInterface
{
    // Takes up slot 0, so QueryInterface sits in slot 1. Dropping this field would shift each
    // later function by one and make the other side call the wrong one.
    void* _reserved;
    // On success the returned interface carries a reference that the caller must give back with
    // Release. These first three functions keep the COM order and take an untyped driver pointer.
    HRESULT (*QueryInterface) (void* driver, REFIID uuid, LPVOID* outInterface);
    ULONG (*AddRef) (void* driver);
    ULONG (*Release) (void* driver);
    // The host table passed in is the driver's only route to storage, change notices and
    // configuration requests, so the driver has to keep it for later calls.
    OSStatus (*Initialize) (AudioServerPlugInDriverRef, AudioServerPlugInHostRef host);
    OSStatus (*CreateDevice) (AudioServerPlugInDriverRef, CFDictionaryRef description, const AudioServerPlugInClientInfo*,
                              AudioObjectID* outDeviceObjectID);
    OSStatus (*DestroyDevice) (AudioServerPlugInDriverRef, AudioObjectID device);
    OSStatus (*AddDeviceClient) (AudioServerPlugInDriverRef, AudioObjectID device, const AudioServerPlugInClientInfo*);
    OSStatus (*RemoveDeviceClient) (AudioServerPlugInDriverRef, AudioObjectID device, const AudioServerPlugInClientInfo*);
    // The second half of a change that the driver asked for with RequestDeviceConfigurationChange;
    // the action and info given there come back here. A driver applies a new sample rate or format
    // at this point, while IO is stopped, and not when it makes the request.
    OSStatus (*PerformDeviceConfigurationChange) (AudioServerPlugInDriverRef, AudioObjectID device, UInt64 changeAction,
                                                  void* changeInfo);
    // Called in place of the perform call when the host refuses the change, so anything held in
    // changeInfo has to be dealt with on this path too.
    OSStatus (*AbortDeviceConfigurationChange) (AudioServerPlugInDriverRef, AudioObjectID device, UInt64 changeAction,
                                                void* changeInfo);
    // Answers a plain yes or no, not a status: zero means "no such property" here, while zero from
    // the status-returning neighbours means success.
    Boolean (*HasProperty) (AudioServerPlugInDriverRef, AudioObjectID object, pid_t clientPID,
                            const AudioObjectPropertyAddress*);
    OSStatus (*IsPropertySettable) (AudioServerPlugInDriverRef, AudioObjectID object, pid_t clientPID,
                                    const AudioObjectPropertyAddress*, Boolean* outIsSettable);
    // Comes before GetPropertyData when the caller must size a buffer. For an object list the
    // answer is 4 bytes per ID, so two streams give 8.
    OSStatus (*GetPropertyDataSize) (AudioServerPlugInDriverRef, AudioObjectID object, pid_t clientPID,
                                     const AudioObjectPropertyAddress*, UInt32 qualifierDataSize,
                                     const void* qualifierData, UInt32* outDataSize);
    // inDataSize is the room in outData and outDataSize the number of bytes actually written. The
    // two can differ, so a driver must keep within the first and report the second.
    OSStatus (*GetPropertyData) (AudioServerPlugInDriverRef, AudioObjectID object, pid_t clientPID,
                                 const AudioObjectPropertyAddress*, UInt32 qualifierDataSize, const void* qualifierData,
                                 UInt32 inDataSize, UInt32* outDataSize, void* outData);
    OSStatus (*SetPropertyData) (AudioServerPlugInDriverRef, AudioObjectID object, pid_t clientPID,
                                 const AudioObjectPropertyAddress*, UInt32 qualifierDataSize, const void* qualifierData,
                                 UInt32 inDataSize, const void* inData);
    // Start and stop come per client, and several clients may run one device at once. The device's
    // clock must go on until the last of them has stopped.
    OSStatus (*StartIO) (AudioServerPlugInDriverRef, AudioObjectID device, UInt32 clientID);
    OSStatus (*StopIO) (AudioServerPlugInDriverRef, AudioObjectID device, UInt32 clientID);
    // The sample time and host time form a pair that describes one instant. A changed seed tells
    // the host that the timeline was broken and that earlier stamps no longer predict later ones.
    OSStatus (*GetZeroTimeStamp) (AudioServerPlugInDriverRef, AudioObjectID device, UInt32 clientID,
                                  Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
    // Two separate answers: whether the driver performs the operation at all, and whether it works
    // within the main buffer or needs the secondary one as well.
    OSStatus (*WillDoIOOperation) (AudioServerPlugInDriverRef, AudioObjectID device, UInt32 clientID, UInt32 operationID,
                                   Boolean* outWillDo, Boolean* outWillDoInPlace);
    OSStatus (*BeginIOOperation) (AudioServerPlugInDriverRef, AudioObjectID device, UInt32 clientID, UInt32 operationID,
                                  UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo*);
    // Unlike the begin and end calls, this one names a stream, so a single bracketed operation can
    // be carried out stream by stream. It runs on the IO thread, where blocking would cost the
    // cycle its deadline.
    OSStatus (*DoIOOperation) (AudioServerPlugInDriverRef, AudioObjectID device, AudioObjectID stream, UInt32 clientID,
                               UInt32 operationID, UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo*,
                               void* ioMainBuffer, void* ioSecondaryBuffer);
    OSStatus (*EndIOOperation) (AudioServerPlugInDriverRef, AudioObjectID device, UInt32 clientID, UInt32 operationID,
                                UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo*);
};
// Catches an added or a missing slot at compile time. Two swapped slots keep the same size and
// pass, so the order still has to be compared by eye.
static_assert (sizeof (AudioServerPlugInDriverInterface) == 23 * sizeof (void*), "driver table has 23 slots");
static_assert (sizeof (AudioServerPlugInHostInterface) == 5 * sizeof (void*), "host table has 5 slots");

// The factory a driver bundle exports: answers the driver reference for the plug-in type, else null.
typedef void* (*TolvaneDriverFactory) (CFAllocatorRef allocator, CFUUIDRef requestedTypeUUID);

} // extern "C"

// ---- UUIDs (interned; never released)
// The type of audio server plug-ins: 443ABAB8-E7B3-491A-B985-BEB9187030DB.
inline CFUUIDRef tolAudioServerPlugInTypeUUID()
{
    // Equal bytes give the same object on each call, so callers may keep the result without
    // retaining it but must not release it. The null allocator selects the default one.
    return CFUUIDGetConstantUUIDWithBytes (nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9,
                                           0x18, 0x70, 0x30, 0xDB);
}
// The driver interface: EEA5773D-CC43-49F1-8E00-8F96E7D23B17.
inline CFUUIDRef tolAudioServerPlugInDriverInterfaceUUID()
{
    return CFUUIDGetConstantUUIDWithBytes (nullptr, 0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F, 0x96,
                                           0xE7, 0xD2, 0x3B, 0x17);
}
// IUnknown: 00000000-0000-0000-C000-000000000046.
inline CFUUIDRef tolIUnknownUUID()
{
    // The base interface of every COM object. A driver's QueryInterface is expected to accept this
    // UUID as well as the driver interface's own.
    return CFUUIDGetConstantUUIDWithBytes (nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
}
