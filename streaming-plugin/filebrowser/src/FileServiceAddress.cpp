/*
 * Chooses between an address set at run time and the compiled-in one, with one mutex guarding the
 * former.
 */
#include "filebrowser/FileServiceAddress.h"
#include "FileServiceAddressBytes.h"

#include <mutex>

namespace {

std::mutex& overrideLock()
{
    static std::mutex lock;
    return lock;
}

juce::String& overrideAddress()
{
    static juce::String address;
    return address;
}

} // namespace

juce::String FileServiceAddress::compiledAddress()
{
    using namespace tavisk_filebrowser_detail;
    juce::MemoryBlock bytes (kScrambledAddressLength);
    auto* out = static_cast<unsigned char*> (bytes.getData());
    // Each byte is XORed with the repeating key and the low byte of 29 times its index; at index
    // 10 that is 290 & 0xff = 34.
    for (std::size_t i = 0; i < kScrambledAddressLength; ++i)
        out[i] = (unsigned char) (kScrambledAddress[i] ^ kScrambleKey[i % sizeof (kScrambleKey)] ^ ((i * 29) & 0xff));
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

juce::URL FileServiceAddress::listingUrl()
{
    {
        // Held over both the check and the read, so the address can't change in between.
        std::lock_guard<std::mutex> lock (overrideLock());
        if (overrideAddress().isNotEmpty())
            return juce::URL (overrideAddress());
    }
    return juce::URL (compiledAddress());
}

void FileServiceAddress::setAddressForTesting (const juce::String& address)
{
    std::lock_guard<std::mutex> lock (overrideLock());
    overrideAddress() = address;
}
