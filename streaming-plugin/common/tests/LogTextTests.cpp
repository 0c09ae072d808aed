/*
 * Checks the log line from its prefix alone up to whole lines written by two threads at once. Two
 * helpers turn what a function writes to a stream into a string, one through memory and one
 * through a temporary file. Tests with a fixed time compare the exact text; those stamped with the
 * current time look only at what follows it.
 */
#include "LogText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
std::string prefix (const LogTimeOfDay& t, long long thread, const char* category)
{
    char buffer[256];
    const auto n = FormatLogPrefix (buffer, sizeof (buffer), t, thread, category);
    // Holds the returned length to the position of the terminating zero, so each row of the table
    // checks both.
    EXPECT_EQ (n, std::strlen (buffer));
    return buffer;
}

// Captures what a function writes into a FILE*.
template <typename Fn>
std::string capture (Fn&& write)
{
    char* data = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream (&data, &size);
    write (stream);
    // Closing flushes the stream and brings data and size up to date, so neither is read earlier.
    // The buffer belongs to the caller and has to be released with free.
    std::fclose (stream);
    std::string text (data, size);
    std::free (data);
    return text;
}
// Captures what a function writes into a real file (one with a descriptor, like stderr).
template <typename Fn>
std::string captureFile (Fn&& write)
{
    std::FILE* stream = std::tmpfile();
    write (stream);
    // A stream open for both writing and reading needs a flush or a reposition between the two;
    // the rewind also moves reading back to the first byte.
    std::fflush (stream);
    std::rewind (stream);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread (buffer, 1, sizeof (buffer), stream)) > 0)
        text.append (buffer, n);
    std::fclose (stream);
    return text;
}
} // namespace

TEST (LogText, PrefixFormatTable)
{
    struct Case
    {
        LogTimeOfDay time;
        long long thread;
        const char* category;
        const char* expected;
    };
    // The rows pin the padding: minutes and seconds take two digits, hours and milliseconds none,
    // so 9, 5, 7, 42 gives "9:05:07:42". A negative and a zero thread id are printed as they are.
    const Case cases[] = {
        { { 9, 5, 7, 42 }, 140234, "Info", "9:05:07:42 {140234} [Info] " },
        { { 12, 30, 59, 999 }, 1, "Connect", "12:30:59:999 {1} [Connect] " },
        { { 0, 0, 0, 0 }, 7, "Disconnect", "0:00:00:0 {7} [Disconnect] " },
        { { 23, 10, 9, 5 }, -3, "clientpp", "23:10:09:5 {-3} [clientpp] " },
        { { 1, 9, 10, 100 }, 0, "CMyThread", "1:09:10:100 {0} [CMyThread] " },
    };
    for (const auto& c : cases)
        EXPECT_EQ (prefix (c.time, c.thread, c.category), c.expected) << c.expected;
}

TEST (LogText, WholeLineEndsWithLineFeed)
{
    const auto text = capture ([] (std::FILE* f) { WriteLogLine (f, { 9, 5, 7, 42 }, 5, "Info", "SetState(connected)"); });
    EXPECT_EQ (text, "9:05:07:42 {5} [Info] SetState(connected)\n");
}

TEST (LogText, FormatsValuesWithCurrentThread)
{
    const auto text = capture ([] (std::FILE* f) { LogTextTo (f, "Info", "[%d]: %s", 8, "hello"); });
    // The expected text starts at the brace because the time before it cannot be predicted.
    const auto thread = "{" + std::to_string (static_cast<long long> (pthread_self())) + "} [Info] [8]: hello\n";
    EXPECT_NE (text.find (thread), std::string::npos) << text;
    EXPECT_EQ (text.back(), '\n');
}

TEST (LogText, LongTextIsCutAtTheBufferAndKeepsItsLineFeed)
{
    const std::string longText (10000, 'x');
    const auto text = captureFile ([&] (std::FILE* f) { LogTextTo (f, "Info", "%s", longText.c_str()); });
    const auto start = text.find ("[Info] ") + 7;
    ASSERT_NE (start, std::string::npos);
    EXPECT_EQ (text.size() - start, kLogTextBufferSize - 1 + 1); // 4195 characters, then the line feed
    EXPECT_EQ (text.back(), '\n');
    // The first line feed is also the last character, so the long text stayed on one line.
    EXPECT_EQ (text.find ('\n'), text.size() - 1);
}

TEST (LogText, ConcurrentLinesStayWhole)
{
    const auto text = captureFile ([] (std::FILE* f) {
        std::thread a ([f] { for (int i = 0; i < 200; ++i) LogTextTo (f, "A", "%s", "aaaaaaaaaaaaaaaa"); });
        std::thread b ([f] { for (int i = 0; i < 200; ++i) LogTextTo (f, "B", "%s", "bbbbbbbbbbbbbbbb"); });
        // Both writers are joined inside the lambda, so the helper reads the file only after the
        // last line was written.
        a.join();
        b.join();
    });
    size_t lines = 0, pos = 0;
    while (pos < text.size())
    {
        const auto end = text.find ('\n', pos);
        ASSERT_NE (end, std::string::npos);
        const auto line = text.substr (pos, end - pos);
        // The prefix holds only digits and punctuation besides the category, so a 'b' in an A line
        // can come only from the other thread's text. A B line is checked for a stray "[A]"
        // instead.
        const bool isA = line.find ("[A] aaaaaaaaaaaaaaaa") != std::string::npos && line.find ('b') == std::string::npos;
        const bool isB = line.find ("[B] bbbbbbbbbbbbbbbb") != std::string::npos && line.find ("[A]") == std::string::npos;
        EXPECT_TRUE (isA || isB) << line;
        ++lines;
        pos = end + 1;
    }
    // 200 lines from each thread; a lost or split line would change the count even if the rest
    // looked whole.
    EXPECT_EQ (lines, 400u);
}
