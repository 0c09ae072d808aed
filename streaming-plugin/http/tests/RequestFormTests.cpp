// The request form the file service checks: the time text, the signature and its headers, and
// the signing key file.
#include "HttpRequestSigner.h"
#include "IsoTimeText.h"
#include "SigningKeyFile.h"
#include "TestSha256.h"

#include <gtest/gtest.h>
#include <testkit/TempDir.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One row of the table: a broken-down time and the exact text it must give.
struct FormatCase
{
    // In order: year, month, day, hour, minute, second, millisecond and the offset from UTC in
    // minutes, positive to the east. 120 gives "+02:00" and -330 gives "-05:30".
    IsoTimeText::Fields fields;
    const char* expected;
};

TEST (IsoTimeText, FormatsFieldsWithOffsetOrZ)
{
    // Beyond plain times, the rows pin down the edges: offset 0 is written "Z", 5 ms is padded to
    // ".005" and year 999 to "0999". An offset of -30 must give "-00:30", where the minus sign
    // would be lost if it were taken from the hour part, which is 0.
    const FormatCase cases[] = {
        { { 2026, 12, 16, 10, 4, 7, 125, 0 }, "2026-12-16T10:04:07.125Z" },
        { { 2026, 6, 1, 9, 5, 3, 0, 120 }, "2026-06-01T09:05:03.000+02:00" },
        { { 2026, 1, 31, 23, 59, 59, 999, -330 }, "2026-01-31T23:59:59.999-05:30" },
        { { 2026, 3, 2, 0, 0, 0, 5, 345 }, "2026-03-02T00:00:00.005+05:45" },
        { { 2026, 3, 2, 0, 0, 0, 50, -30 }, "2026-03-02T00:00:00.050-00:30" },
        { { 999, 7, 4, 1, 2, 3, 40, -600 }, "0999-07-04T01:02:03.040-10:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (IsoTimeText::format (c.fields), juce::String (c.expected));
}

// Sets TZ for the scope of one test and puts the old value back.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone (const char* zone)
    {
        // The text is copied into a string because the pointer from getenv may stop being valid
        // once setenv changes the variable.
        if (const char* old = std::getenv ("TZ"))
            previous = old, hadPrevious = true;
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        // A variable that was not set before is removed again, since an empty TZ is not the same
        // as none. tzset then makes the C library read the restored zone.
        if (hadPrevious)
            ::setenv ("TZ", previous.c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }

private:
    std::string previous;
    bool hadPrevious = false;
};

TEST (IsoTimeText, NowCarriesTheLocalZoneOffset)
{
    // POSIX zone texts count hours west of UTC, so "XST-2" is two hours east.
    const std::pair<const char*, const char*> zones[] = { { "UTC0", "Z" }, { "XST-2", "+02:00" }, { "XST+5:30", "-05:30" } };
    for (const auto& [zone, suffix] : zones)
    {
        // Made inside the loop, so each zone is undone before the next is set and none leaks into
        // later tests.
        ScopedTimeZone tz (zone);
        const auto text = IsoTimeText::now();
        EXPECT_TRUE (text.endsWith (suffix)) << zone << ": " << text;
        // Read back, the text names the present instant.
        const auto parsed = juce::Time::fromISO8601 (text);
        // The 5 seconds allow for a slow run, yet a wrong offset still fails: two hours would be
        // off by 7,200,000 ms.
        EXPECT_LT (std::abs (parsed.toMilliseconds() - juce::Time::currentTimeMillis()), 5000) << text;
    }
}

TEST (HttpRequestSigner, SignatureIsHexSha256OfKeyTimeAndBody)
{
    // The standard "abc" vector, split over key, time and body.
    EXPECT_EQ (HttpRequestSigner::signature ("a", "b", "c"),
               juce::String ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    // Non-ASCII text is signed as its UTF-8 bytes.
    const auto body = juce::String (juce::CharPointer_UTF8 ("{\"name\":\"\xc3\x85lesund\"}"));
    const std::string key (64, 'k');
    const std::string time = "2026-12-16T10:04:07.125+02:00";
    // The expected value hashes key, time and body joined directly, with no separator, so a
    // changed order or an added byte shows up as a different digest.
    EXPECT_EQ (HttpRequestSigner::signature (key.c_str(), time.c_str(), body).toStdString(),
               testSha256Hex (key + time + "{\"name\":\"\xc3\x85lesund\"}"));
}

TEST (HttpRequestSigner, ExtraHeadersAreExactlyTheThreeInOrder)
{
    // The lines are parted by single newlines and the last one has none.
    EXPECT_EQ (HttpRequestSigner::extraHeaders ("abc123", "2026-12-16T10:04:07.125Z"),
               juce::String ("Content-Type: application/json\nX-Session: abc123\nX-Code: 2026-12-16T10:04:07.125Z"));
}

class SigningKeyFileTest : public ::testing::Test
{
protected:
    testkit::TempDir dir { "tavisk-http-key" };
    const std::string key = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/";

    std::string put (const std::string& name, const std::string& text, mode_t mode)
    {
        const auto path = dir.file (name);
        // The mode is set after writing, so it is exact whatever the umask, and a read-only case
        // such as 0400 can still be filled.
        testkit::writeFile (path, text);
        ::chmod (path.c_str(), mode);
        return path;
    }

    static std::optional<std::string> readAt (const std::string& path)
    {
        return SigningKeyFile (juce::File (path)).read();
    }
};

TEST_F (SigningKeyFileTest, WriteThenReadGivesTheKeyInAPrivateFile)
{
    // Guards the fixture itself: the tests below rely on this key having exactly the accepted
    // length of 64.
    ASSERT_EQ (key.size(), SigningKeyFile::keyLength);
    // Nothing here creates conf/Tavisk first, so write has to make the folders as well.
    const auto path = dir.file ("conf/Tavisk/file-service.key");
    ASSERT_TRUE (SigningKeyFile (juce::File (path)).write (key));
    EXPECT_EQ (readAt (path), key);

    struct stat info {};
    ASSERT_EQ (::stat (path.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (::stat (dir.file ("conf/Tavisk").c_str(), &info), 0);
    // For the folder only the group and other bits must be clear; the owner's bits are left open.
    EXPECT_EQ (info.st_mode & 0077, 0u);
}

TEST_F (SigningKeyFileTest, ReadAcceptsOnlyAWellFormedKeyThatOnlyThisUserCanRead)
{
    struct Case
    {
        const char* name;
        std::string text;
        mode_t mode;
        bool accepted;
    };
    // Each refused row breaks one rule of an otherwise good file. A single "\n" or "\r\n" at the
    // end is tolerated, a second one is not. The lengths tried are 63 and 65, while the row with
    // the space keeps 64 characters, so it can fail only on the character itself.
    const Case cases[] = {
        { "plain", key, 0600, true },
        { "line end", key + "\n", 0600, true },
        { "windows line end", key + "\r\n", 0400, true },
        { "two line ends", key + "\n\n", 0600, false },
        { "group readable", key, 0640, false },
        { "others readable", key, 0604, false },
        { "too short", key.substr (1), 0600, false },
        { "too long", key + "x", 0600, false },
        { "space inside", key.substr (0, 10) + " " + key.substr (11), 0600, false },
        { "empty", "", 0600, false },
    };
    for (const auto& c : cases)
    {
        const auto path = put (std::string ("key-") + c.name, c.text, c.mode);
        EXPECT_EQ (readAt (path).has_value(), c.accepted) << c.name;
        if (c.accepted)
        {
            // An accepted line end must not become part of the key.
            EXPECT_EQ (readAt (path), key) << c.name;
        }
    }
}

TEST_F (SigningKeyFileTest, ReadRefusesMissingFilesFoldersAndLinks)
{
    EXPECT_FALSE (readAt (dir.file ("missing.key")));

    ::mkdir (dir.file ("folder.key").c_str(), 0700);
    EXPECT_FALSE (readAt (dir.file ("folder.key")));

    // The target is acceptable on its own, so the refusal below can come only from reaching it
    // through a link.
    const auto real = put ("real.key", key, 0600);
    ASSERT_EQ (::symlink (real.c_str(), dir.file ("link.key").c_str()), 0);
    EXPECT_FALSE (readAt (dir.file ("link.key")));
}

TEST_F (SigningKeyFileTest, WriteRefusesAMalformedKeyAndKeepsTheOldOne)
{
    const auto path = dir.file ("file-service.key");
    SigningKeyFile file { juce::File (path) };
    ASSERT_TRUE (file.write (key));
    EXPECT_FALSE (file.write ("short"));
    // Has the right length, so it is the characters that are refused here, where "short" fails on
    // length.
    EXPECT_FALSE (file.write (std::string (64, ' ')));
    EXPECT_EQ (file.read(), key);
}

} // namespace
