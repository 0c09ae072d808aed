// File URLs and bundles; open bundles are registered so they can be found by identifier.
#include "CFObject.h"
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>

namespace {

std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}

// Holds plain pointers without retaining them, so a registered bundle can still be deleted and
// must remove itself. The vector is never freed, which keeps it usable for bundles released during
// shutdown. Access it only with registryLock held.
std::vector<TolCFBundle*>& registry()
{
    static auto* r = new std::vector<TolCFBundle*>();
    return *r;
}

// stat follows symbolic links, so a link to a regular file passes while a directory does not.
bool isRegularFile (const std::string& path)
{
    struct stat st {};
    return ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
}

// Turns "/a/b//" into "/a/b" but keeps a lone "/", thanks to the size check. URLs can then be
// compared as text and joined with "/".
std::string stripSlash (std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

const char* textOf (CFStringRef s) { return CFStringGetCStringPtr (s, kCFStringEncodingUTF8); }

} // namespace

// Compares text only: "/a/../b" and "/b" count as different although they may name the same place.
bool TolCFURL::equals (const TolCFObject& o) const { return static_cast<const TolCFURL&> (o).path == path; }
CFHashCode TolCFURL::hash() const { return tolcfHashBytes (path.data(), path.size()); }

// Leaves the registry before releasing info, so a lookup never reads a dictionary that is already
// gone. The inner block drops the lock first, which keeps the release of info outside it.
TolCFBundle::~TolCFBundle()
{
    {
        std::lock_guard<std::mutex> g (registryLock());
        auto& r = registry();
        r.erase (std::remove (r.begin(), r.end(), this), r.end());
    }
    CFRelease (info);
}

extern "C" {

CFURLRef CFURLCreateWithFileSystemPath (CFAllocatorRef, CFStringRef path, CFURLPathStyle, Boolean)
{
    const char* p = textOf (path);
    return p != nullptr ? new TolCFURL (stripSlash (p)) : nullptr;
}

CFURLRef CFURLCreateFromFileSystemRepresentation (CFAllocatorRef, const UInt8* path, CFIndex length, Boolean)
{
    if (path == nullptr || length < 0)
        return nullptr;
    std::string p (reinterpret_cast<const char*> (path), (size_t) length);
    // Cuts at the first NUL, since later use as a C string would stop there anyway. Without one,
    // find returns npos and substr keeps the whole path.
    p = p.substr (0, p.find ('\0'));
    return new TolCFURL (stripSlash (p));
}

CFStringRef CFURLCopyFileSystemPath (CFURLRef ref, CFURLPathStyle)
{
    auto* u = tolcfCast<TolCFURL> (ref, kTolCFURLTypeID);
    return u != nullptr ? CFStringCreateWithCString (nullptr, u->path.c_str(), kCFStringEncodingUTF8) : nullptr;
}

Boolean CFURLGetFileSystemRepresentation (CFURLRef ref, Boolean, UInt8* buffer, CFIndex maxLength)
{
    auto* u = tolcfCast<TolCFURL> (ref, kTolCFURLTypeID);
    // The terminator needs room too: "/tmp" takes a maxLength of at least 5. On failure the buffer
    // is left untouched.
    if (u == nullptr || buffer == nullptr || (CFIndex) u->path.size() + 1 > maxLength)
        return false;
    std::memcpy (buffer, u->path.c_str(), u->path.size() + 1);
    return true;
}

// Succeeds only if Contents/Info.plist opens and its root is a dictionary. Each call builds and
// registers a new object, even for a path that is already open.
CFBundleRef CFBundleCreate (CFAllocatorRef, CFURLRef url)
{
    auto* u = tolcfCast<TolCFURL> (url, kTolCFURLTypeID);
    if (u == nullptr)
        return nullptr;
    std::ifstream in (u->path + "/Contents/Info.plist", std::ios::binary);
    if (! in)
        return nullptr;
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    CFDataRef data = CFDataCreate (nullptr, reinterpret_cast<const UInt8*> (text.data()), (CFIndex) text.size());
    CFPropertyListRef list = CFPropertyListCreateWithData (nullptr, data, 0, nullptr, nullptr);
    CFRelease (data);
    if (CFGetTypeID (list) != kTolCFDictionaryTypeID)
    {
        // CFRelease ignores null, so this branch also copes with a list that is null.
        CFRelease (list);
        return nullptr;
    }
    auto* b = new TolCFBundle();
    b->path = u->path;
    // Takes over the reference the parser returned, without another retain; the destructor
    // releases it.
    b->info = static_cast<CFDictionaryRef> (list);
    std::lock_guard<std::mutex> g (registryLock());
    // Registered last, with path and info already set, because a lookup on another thread may use
    // the entry as soon as the lock is dropped.
    registry().push_back (b);
    return b;
}

// The earliest registered match wins. The result is not retained, so the caller must not release
// it and needs its own CFRetain to keep it. A null identifier matches nothing, because CFEqual
// treats two nulls as unequal.
CFBundleRef CFBundleGetBundleWithIdentifier (CFStringRef identifier)
{
    std::lock_guard<std::mutex> g (registryLock());
    for (auto* b : registry())
        if (CFEqual (CFDictionaryGetValue (b->info, CFSTR ("CFBundleIdentifier")), identifier))
            return b;
    return nullptr;
}

CFStringRef CFBundleGetIdentifier (CFBundleRef ref)
{
    auto* b = tolcfCast<TolCFBundle> (ref, kTolCFBundleTypeID);
    if (b == nullptr)
        return nullptr;
    auto v = CFDictionaryGetValue (b->info, CFSTR ("CFBundleIdentifier"));
    // Checks the type because a property list may hold any kind of value under this key. The
    // string is borrowed from the info dictionary.
    return CFGetTypeID (v) == kTolCFStringTypeID ? static_cast<CFStringRef> (v) : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary (CFBundleRef ref)
{
    auto* b = tolcfCast<TolCFBundle> (ref, kTolCFBundleTypeID);
    return b != nullptr ? b->info : nullptr;
}

// Returns a new URL on each call, which the caller must release.
CFURLRef CFBundleCopyBundleURL (CFBundleRef ref)
{
    auto* b = tolcfCast<TolCFBundle> (ref, kTolCFBundleTypeID);
    return b != nullptr ? new TolCFURL (b->path) : nullptr;
}

CFURLRef CFBundleCopyExecutableURL (CFBundleRef ref)
{
    auto* b = tolcfCast<TolCFBundle> (ref, kTolCFBundleTypeID);
    if (b == nullptr)
        return nullptr;
    const char* exe = textOf (static_cast<CFStringRef> (CFDictionaryGetValue (b->info, CFSTR ("CFBundleExecutable"))));
    // The executable name must stay inside the bundle.
    if (exe == nullptr || *exe == 0 || std::strchr (exe, '/') != nullptr || std::strcmp (exe, "..") == 0)
        return nullptr;
    // For a bundle at /opt/App with executable "app" this gives /opt/App/Contents/Linux/app.
    // Whether the file exists is not checked, unlike for resources.
    return new TolCFURL (b->path + "/Contents/Linux/" + exe);
}

// Builds Resources/subDir/name.type, leaving out an empty subDir or type. With "icon", "png" and
// "img" the path ends in /Contents/Resources/img/icon.png. The result is null unless a regular
// file is there at the time of the call, and otherwise the caller releases it.
CFURLRef CFBundleCopyResourceURL (CFBundleRef ref, CFStringRef name, CFStringRef type, CFStringRef subDir)
{
    auto* b = tolcfCast<TolCFBundle> (ref, kTolCFBundleTypeID);
    const char* n = textOf (name);
    if (b == nullptr || n == nullptr || *n == 0)
        return nullptr;
    std::string path = b->path + "/Contents/Resources/";
    if (const char* s = textOf (subDir); s != nullptr && *s != 0)
        path += std::string (s) + "/";
    path += n;
    if (const char* t = textOf (type); t != nullptr && *t != 0)
        path += std::string (".") + t;
    return isRegularFile (path) ? new TolCFURL (path) : nullptr;
}

} // extern "C"
