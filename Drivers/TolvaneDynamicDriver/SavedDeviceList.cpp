#include "SavedDeviceList.h"
#include "DeviceTable.h"
#include "HostCalls.h"
#include <system/DetachedTasks.h>
#include <system/SystemLog.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TOLVANE_SHARED_FOLDER_DEFAULT
#define TOLVANE_SHARED_FOLDER_DEFAULT "/var/tmp"
#endif

namespace tolvane_dynamic {

namespace {

constexpr const char* kFolderName = "TolvaneDevices";
constexpr const char* kFileName = "com.pellavo.dovrin.plist";
constexpr OSStatus kParamError = -50;

std::mutex saveLock;   // one save writes at a time
// The last load read a file it could not read in full: the next save sets it aside first.
std::atomic<bool> setAsidePending { false };
// The keys a load reads from an entry; a value under any other key may be left out.
const char* const kKeysRead[] = { "name", "uid", "channels-in", "alive", "not-hidden" };

// A file descriptor closed on scope exit.
struct Fd
{
    int fd = -1;
    explicit Fd (int f) : fd (f) {}
    ~Fd() { if (fd >= 0) ::close (fd); }
    Fd (const Fd&) = delete;
    Fd& operator= (const Fd&) = delete;
};

// Opens (creating it when `create`) the devices folder: a directory we own that others cannot write.
int openDevicesFolder (bool create)
{
    const std::string base = SavedDeviceList::sharedFolder();
    Fd baseFd (::open (base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseFd.fd < 0)
        return -1;
    if (create && ::mkdirat (baseFd.fd, kFolderName, 0755) != 0 && errno != EEXIST)
        return -1;
    int fd = ::openat (baseFd.fd, kFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat (fd, &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

// The list in the file, element by element: what cannot be made of an entry is left out of it,
// an entry that cannot be made is left out. `unread` tells whether there was a file of ours
// that could not be read in full (too large, unreadable, not a list, entries left out).
CFPropertyListRef readFile (bool& unread)
{
    unread = false;
    Fd folder (openDevicesFolder (false));
    if (folder.fd < 0)
        return nullptr;
    Fd file (::openat (folder.fd, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.fd < 0 || ::fstat (file.fd, &st) != 0 || ! S_ISREG (st.st_mode) || st.st_uid != ::geteuid())
        return nullptr;
    unread = true;
    if (st.st_size > kMaxSavedListBytes)
    {
        tolvane_syslog (TOLVANE_LOG_NOTICE, "The saved device list (%lld bytes) is larger than a load reads; it is not read",
                        (long long) st.st_size);
        return nullptr;
    }
    std::vector<UInt8> bytes ((size_t) st.st_size);
    size_t got = 0;
    while (got < bytes.size())
    {
        const ssize_t n = ::read (file.fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            return nullptr;
        got += (size_t) n;
    }
    CFDataRef data = CFDataCreate (nullptr, bytes.data(), (CFIndex) bytes.size());
    CFIndex entriesOut = 0, valuesOut = 0;
    CFPropertyListRef list = TolCFPropertyListCreateListWithData (data, kKeysRead, (CFIndex) std::size (kKeysRead),
                                                                  &entriesOut, &valuesOut);
    CFRelease (data);
    if (list == nullptr)
        tolvane_syslog (TOLVANE_LOG_NOTICE, "The saved device list cannot be read; it is set aside at the next save");
    if (entriesOut > 0)
        tolvane_syslog (TOLVANE_LOG_NOTICE,
                        "%ld saved device entries hold values this build cannot read and are left out; the file is set aside at the next save",
                        (long) entriesOut);
    if (valuesOut > 0)
        tolvane_syslog (TOLVANE_LOG_NOTICE, "%ld values of saved device entries that this build cannot read, under keys it does not use, are left out",
                        (long) valuesOut);
    unread = list == nullptr || CFGetTypeID (list) != CFArrayGetTypeID() || entriesOut > 0;
    return list;
}

// Sets the list's file aside as "<file>.unreadable-<n>" under the first free n, so that a save
// replacing it destroys nothing; past the last n the save goes on without it.
void setAsideUnread (int folder)
{
    for (int n = 1; n <= kMaxKeptUnreadableFiles; ++n)
    {
        const std::string kept = std::string (kFileName) + ".unreadable-" + std::to_string (n);
        // A second name for the same file: the save's rename then leaves it in place.
        if (::linkat (folder, kFileName, folder, kept.c_str(), 0) == 0)
        {
            tolvane_syslog (TOLVANE_LOG_NOTICE, "The device list file that could not be read is kept as %s/%s/%s",
                            SavedDeviceList::sharedFolder().c_str(), kFolderName, kept.c_str());
            return;
        }
        if (errno != EEXIST)
        {
            if (errno != ENOENT)
                tolvane_syslog (TOLVANE_LOG_NOTICE, "The device list file that could not be read is not kept (%s): error %d",
                                kept.c_str(), errno);
            return;
        }
    }
    tolvane_syslog (TOLVANE_LOG_NOTICE, "The device list file that could not be read is not kept: %d such files are kept already",
                    kMaxKeptUnreadableFiles);
}

bool writeFile (CFDataRef xml)
{
    Fd folder (openDevicesFolder (true));
    if (folder.fd < 0)
        return false;
    if (setAsidePending.exchange (false))
        setAsideUnread (folder.fd);
    const std::string temp = std::string (kFileName) + ".new";
    ::unlinkat (folder.fd, temp.c_str(), 0);
    Fd file (::openat (folder.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd < 0)
        return false;
    const UInt8* p = CFDataGetBytePtr (xml);
    size_t left = (size_t) CFDataGetLength (xml);
    while (left > 0)
    {
        const ssize_t n = ::write (file.fd, p, left);
        if (n <= 0)
        {
            ::unlinkat (folder.fd, temp.c_str(), 0);
            return false;
        }
        p += n;
        left -= (size_t) n;
    }
    if (::fsync (file.fd) != 0 || ::renameat (folder.fd, temp.c_str(), folder.fd, kFileName) != 0)
    {
        ::unlinkat (folder.fd, temp.c_str(), 0);
        return false;
    }
    return true;
}

// The list as saved, built under the list lock; null when an entry cannot be made.
CFArrayRef buildList()
{
    auto& table = DeviceTable::get();
    CFMutableArrayRef list = CFArrayCreateMutable (nullptr, 0, &kCFTypeArrayCallBacks);
    std::lock_guard<std::mutex> g (table.listLock);
    for (int32_t i = kControlDevice + 1; i < kSlotCount; ++i)
    {
        auto& s = table.slot (i);
        if (! s.inUse)
            continue;
        CFStringRef name = CFStringCreateWithCString (nullptr, s.name.c_str(), kCFStringEncodingUTF8);
        CFStringRef uid = CFStringCreateWithCString (nullptr, s.uid.c_str(), kCFStringEncodingUTF8);
        if (name == nullptr || uid == nullptr)
        {
            CFRelease (name);
            CFRelease (uid);
            CFRelease (list);
            return nullptr;
        }
        const int32_t channels = (int32_t) s.channels;
        CFMutableDictionaryRef d = CFDictionaryCreateMutable (nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        setOwnedValue (d, "name", name);
        setOwnedValue (d, "uid", uid);
        setOwnedValue (d, "channels-in", CFNumberCreate (nullptr, kCFNumberSInt32Type, &channels));
        setOwnedValue (d, "channels-out", CFNumberCreate (nullptr, kCFNumberSInt32Type, &channels));
        CFDictionarySetValue (d, CFSTR ("alive"), s.alive ? kCFBooleanTrue : kCFBooleanFalse);
        CFDictionarySetValue (d, CFSTR ("not-hidden"), s.visible ? kCFBooleanTrue : kCFBooleanFalse);
        CFArrayAppendValue (list, d);
        CFRelease (d);
    }
    table.unplaced.appendTo (list);
    return list;
}

bool readBool (CFDictionaryRef d, const char* key, bool fallback)
{
    CFTypeRef v = CFDictionaryGetValue (d, TolCFConstantString (key));
    return CFGetTypeID (v) == CFBooleanGetTypeID() ? (bool) CFBooleanGetValue (static_cast<CFBooleanRef> (v)) : fallback;
}

} // namespace

std::string SavedDeviceList::sharedFolder()
{
    const char* folder = std::getenv ("TOLVANE_SHARED_FOLDER");
    return folder != nullptr && *folder != 0 ? folder : TOLVANE_SHARED_FOLDER_DEFAULT;
}

OSStatus SavedDeviceList::load()
{
    CFPropertyListRef value = nullptr;
    if (auto h = host(); h != nullptr && h->CopyFromStorage != nullptr)
        h->CopyFromStorage (h, CFSTR ("devices"), &value);
    bool unread = false;
    if (value == nullptr)
        value = readFile (unread);
    setAsidePending = unread;
    if (value == nullptr)
        return kAudioHardwareNoError;
    if (CFGetTypeID (value) != CFArrayGetTypeID())
    {
        CFRelease (value);
        return kAudioHardwareIllegalOperationError;
    }
    auto& table = DeviceTable::get();
    auto list = static_cast<CFArrayRef> (value);
    size_t notKept = 0;
    {
        std::lock_guard<std::mutex> g (table.listLock);
        // An entry that cannot be made into a device (a channel count this build does not take,
        // no ring memory or no ids left) or cannot be read at all is kept as read and goes on
        // being saved; the load goes on with the next one.
        table.unplaced.clear();
        for (CFIndex i = 0; i < CFArrayGetCount (list); ++i)
        {
            auto item = CFArrayGetValueAtIndex (list, i);
            std::string name, uid;
            if (CFGetTypeID (item) != CFDictionaryGetTypeID()
                || ! readShortString (static_cast<CFDictionaryRef> (item), "name", name)
                || ! readShortString (static_cast<CFDictionaryRef> (item), "uid", uid))
            {
                table.unplaced.keepUnreadable (item);
                continue;
            }
            auto d = static_cast<CFDictionaryRef> (item);
            int32_t channels = 0;
            if (! readInt32 (d, "channels-in", channels) || channels < 1 || channels > (int32_t) kMaxChannels)
            {
                table.unplaced.keep (uid, d);
                continue;
            }
            const bool alive = readBool (d, "alive", true), visible = readBool (d, "not-hidden", true);
            const int32_t existing = table.findByUid (uid, false);
            if (existing >= 0)
            {
                auto& s = table.slot (existing);
                if (s.channels != (uint32_t) channels)
                {
                    // When the ring cannot be had the device stays as it was and the entry is kept.
                    std::lock_guard<std::mutex> io (s.ioLock);
                    if (! table.replaceRing (s.ring, (uint32_t) channels))
                    {
                        table.unplaced.keep (uid, d);
                        continue;
                    }
                    s.channels = (uint32_t) channels;
                }
                s.name = name;
                s.visible = visible;
                if (s.alive != alive)
                    table.numAudioDevices += alive ? 1 : -1;
                s.alive = alive;
                continue;
            }
            OSStatus refused = kAudioHardwareNoError;
            if (table.addDevice (uid, name, (uint32_t) channels, 44100.0, alive, visible, refused) < 0)
                table.unplaced.keep (uid, d);
        }
        notKept = table.unplaced.refused();
    }
    CFRelease (value);
    if (notKept > 0)
        tolvane_syslog (TOLVANE_LOG_NOTICE, "%zu saved device entries that could not be loaded are not kept: the list would pass %lld bytes",
                        notKept, (long long) kMaxSavedListBytes);
    deviceListChanged();
    saveDetached (true);
    return kAudioHardwareNoError;
}

OSStatus SavedDeviceList::save (bool skipHostStorage)
{
    // The list is built inside the save lock, so the last save to write holds the newest list.
    std::lock_guard<std::mutex> serial (saveLock);
    CFArrayRef list = buildList();
    if (list == nullptr)
        return kParamError;
    if (! skipHostStorage)
        if (auto h = host(); h != nullptr && h->WriteToStorage != nullptr)
            if (const OSStatus s = h->WriteToStorage (h, CFSTR ("devices"), list); s != kAudioHardwareNoError)
                tolvane_syslog (TOLVANE_LOG_NOTICE, "WriteToStorage failed with %d", (int) s);
    CFDataRef xml = CFPropertyListCreateData (nullptr, list, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    CFRelease (list);
    if (xml == nullptr)
        return kParamError;
    // A file the load would refuse loses every device at a start without host storage: the
    // previous file is the better one to keep. What a load keeps is bounded so that this does
    // not happen.
    static std::atomic<bool> toldTooLarge { false };
    const int64_t length = CFDataGetLength (xml);
    const bool fits = length <= kMaxSavedListBytes;
    if (! fits && ! toldTooLarge.exchange (true))
        tolvane_syslog (TOLVANE_LOG_NOTICE, "The device list (%lld bytes) is larger than a load reads; the file keeps the previous list",
                        (long long) length);
    const bool written = fits && writeFile (xml);
    CFRelease (xml);
    return written ? kAudioHardwareNoError : kParamError;
}

bool SavedDeviceList::saveDetached (bool skipHostStorage)
{
    return tolvane_task_detach (skipHostStorage ? [] (void*) { save (true); } : [] (void*) { save (false); }, nullptr);
}

} // namespace tolvane_dynamic
