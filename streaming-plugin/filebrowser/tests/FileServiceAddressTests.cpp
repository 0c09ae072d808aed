// The compiled-in folder-listing address: unscrambled intact, never stored as plain text, and
// replaceable by tests.
#include "filebrowser/FileServiceAddress.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

TEST (FileServiceAddress, UnscramblesToTheConfiguredAddress)
{
    EXPECT_EQ (FileServiceAddress::compiledAddress(), juce::String (FILEBROWSER_COMPILED_ADDRESS));
    EXPECT_EQ (FileServiceAddress::listingUrl().toString (true), juce::String (FILEBROWSER_COMPILED_ADDRESS));
   #ifdef NDEBUG
    // Checked only where NDEBUG is defined; other builds may be configured with an address of
    // another scheme.
    EXPECT_TRUE (FileServiceAddress::compiledAddress().startsWith ("https://"));
   #endif
}

TEST (FileServiceAddress, IsNotStoredAsPlainText)
{
    // Reads the built library archive as raw bytes and looks for the address in it.
    std::ifstream archive (FILEBROWSER_CORE_ARCHIVE, std::ios::binary);
    ASSERT_TRUE (archive.good()) << FILEBROWSER_CORE_ARCHIVE;
    const std::string bytes ((std::istreambuf_iterator<char> (archive)), std::istreambuf_iterator<char>());
    const std::string address (FILEBROWSER_COMPILED_ADDRESS);
    // Keeps the shortened search below meaningful: after eight characters are cut off, at least
    // five remain to look for.
    ASSERT_GT (address.size(), 12u);
    EXPECT_EQ (bytes.find (address), std::string::npos);
    EXPECT_EQ (bytes.find (address.substr (8)), std::string::npos);   // nor without its scheme
}

TEST (FileServiceAddress, TestsCanPointItElsewhereAndBack)
{
    FileServiceAddress::setAddressForTesting ("http://127.0.0.1:4567/list");
    EXPECT_EQ (FileServiceAddress::listingUrl().toString (true), "http://127.0.0.1:4567/list");
    // The override is shared by the whole process, so it must be undone before other tests run.
    FileServiceAddress::setAddressForTesting ({});
    EXPECT_EQ (FileServiceAddress::listingUrl().toString (true), FileServiceAddress::compiledAddress());
}

} // namespace
