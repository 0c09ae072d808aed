// Both plug-ins restoring damaged saved states through the test host, as a DAW opening a damaged
// or hostile project would: JUCE's VST3 wrapper ends every state with a private section, its
// 64-bit size and the marker "JUCEPrivateData", and a size read from the state must never take
// the wrapper outside it. Each state is restored in a host of its own (a sanitizer report ends
// that host), which must then process audio as designed and save a state that loads back equal.
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>

#include <dlfcn.h>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;

const std::string kMarker = "JUCEPrivateData";
constexpr std::size_t kTrailer = 8 + 15; // the size field and the marker

struct Plugin
{
    const char* name;
    const char* vst3;
    std::vector<std::string> args; // what the real save is made with
};

const Plugin kPlugins[] = {
    // Not linked: the link plug-in passes its input through.
    { "Dovrin", TOLVANE_LINK_DOVRIN_VST3, { "--link-role", "none" } },
    // Not connected: the streaming plug-in passes its input through.
    { "Tavisk", TAVISK_VST3, {} },
};

// Private sections, as the wrapper writes its bypass switch (a value tree) and as lies.
const std::string kBypassOff ("JUCEPrivateData\0\x01\x01" "Bypass\0\x01\x01\x03\0", 29);
const std::string kBypassOn ("JUCEPrivateData\0\x01\x01" "Bypass\0\x01\x01\x02\0", 29);
// "Bypass" holding an array that claims 2^31 - 1 elements.
const std::string kArrayCountLies ("JUCEPrivateData\0\x01\x01" "Bypass\0\x01\x01\x07\x04\xff\xff\xff\x7f\0", 33);

struct Row
{
    const char* name;
    bool onRealSave;              // else on an empty state: only the size field and the marker
    std::uint64_t size;           // the size field's value, unless one of the two below
    bool sizeIsLength;            // the whole state's length, plus `size` (0 or -1)
    int flip;                     // >= 0: the real save as written, with bits of this byte of its trailer flipped
    const std::string* section;   // the real save with this private section (and its true size)
    bool loadsAsWritten;          // what it saves next is this state itself
    // Rows about the plug-in's own bytes: the real save's own bytes are replaced by these (with
    // the wrapper's section of a real save after them); empty: the row is not for this plug-in.
    std::string (*own) (const std::string& plugin) = nullptr;
    const char* stateName = nullptr; // the "name" the own bytes set
    bool nameCarried = false;     // the next save carries that name
    int recentKept = -1;          // >= 0: the next save holds the first this many recent entries
    bool addressLimit = false;    // restored with the host's address space limited (normal tree only)
};

constexpr std::uint64_t kMinusOne = ~std::uint64_t { 0 };
constexpr std::uint64_t k2Pow31 = std::uint64_t { 1 } << 31;
constexpr std::uint64_t k2Pow63 = std::uint64_t { 1 } << 63;

// Each plug-in reads at most this much of its own bytes (the JSON text before its zero byte).
constexpr std::size_t kOwnStateBound = std::size_t { 1 } << 20;
constexpr int kRecentCap = 100;

// A state text of exactly `length` bytes (and its zero byte) that sets "name" and is otherwise
// what an earlier build might have written, padded with a key nobody reads.
std::string namedStateOfLength (const std::string& name, std::size_t length)
{
    const std::string head = "{\"name\":\"" + name + "\",\"pad\":\"", tail = "\",\"version\":1}";
    return head + std::string (length - head.size() - tail.size(), 'x') + tail + std::string (1, '\0');
}
std::string ownOverTheBound (const std::string&) { return namedStateOfLength ("OverTheBound", kOwnStateBound + 1); }
std::string ownAtTheBound (const std::string&) { return namedStateOfLength ("AtTheBound", kOwnStateBound); }
// Tavisk's recent list, most recent first, with more entries than it keeps.
std::string ownManyRecent (const std::string& plugin)
{
    if (plugin != "Tavisk")
        return {};
    std::string recent;
    for (int i = 0; i < kRecentCap + 50; ++i)
        recent += std::string (i == 0 ? "" : ",") + "{\"id\":\"r" + std::to_string (i) + "\",\"session\":\"s" + std::to_string (i) + "\"}";
    return "{\"name\":\"Recent\",\"recent\":[" + recent + "],\"version\":1}" + std::string (1, '\0');
}
// 30 MB of empty objects: parsed, each costs tens of bytes.
std::string ownThirtyMegabytes (const std::string&)
{
    std::string pad;
    pad.reserve (30'000'000);
    while (pad.size() < 30'000'000)
        pad += "{},";
    return "{\"name\":\"Huge\",\"pad\":[" + pad + "{}],\"version\":1}" + std::string (1, '\0');
}

const Row kRows[] = {
    { "AsSaved", true, 0, false, -1, &kBypassOff, true },
    { "Bypassed", true, 0, false, -1, &kBypassOn, true },
    { "RealSize1", true, 1, false, -1, nullptr, false },
    { "RealSizeLength", true, 0, true, -1, nullptr, false },
    { "RealSizeLengthMinus1", true, kMinusOne, true, -1, nullptr, false },
    { "RealSize100", true, 100, false, -1, nullptr, false },
    { "RealSize2Pow31", true, k2Pow31, false, -1, nullptr, false },
    { "RealSize2Pow63", true, k2Pow63, false, -1, nullptr, false },
    { "EmptySize1", false, 1, false, -1, nullptr, false },
    { "EmptySizeLength", false, 0, true, -1, nullptr, false },
    { "EmptySizeLengthMinus1", false, kMinusOne, true, -1, nullptr, false },
    { "EmptySize100", false, 100, false, -1, nullptr, false },
    { "EmptySize2Pow31", false, k2Pow31, false, -1, nullptr, false },
    { "EmptySize2Pow63", false, k2Pow63, false, -1, nullptr, false },
    { "RealFlippedSizeLowByte", true, 0, false, 0, nullptr, false },
    { "RealFlippedSizeHighByte", true, 0, false, 7, nullptr, false },
    { "RealFlippedMarkerByte", true, 0, false, 8 + 4, nullptr, false },
    { "RealFlippedLastByte", true, 0, false, 8 + 14, nullptr, false }, // now it starts a UTF-8 sequence
    { "PrivateArrayCountLies", true, 0, false, -1, &kArrayCountLies, false },
    { "OwnStateOverTheBound", false, 0, false, -1, nullptr, false, ownOverTheBound, "OverTheBound", false },
    { "OwnStateAtTheBound", false, 0, false, -1, nullptr, false, ownAtTheBound, "AtTheBound", true },
    { "OwnRecentListPastTheCap", false, 0, false, -1, nullptr, false, ownManyRecent, "Recent", true, kRecentCap },
    { "OwnState30MBUnderAnAddressLimit", false, 0, false, -1, nullptr, false, ownThirtyMegabytes, "Huge", false, -1, true },
};

// Failures name the case, not the bytes of its parameters.
void PrintTo (const Plugin& plugin, std::ostream* out) { *out << plugin.name; }
void PrintTo (const Row& row, std::ostream* out) { *out << row.name; }

std::string littleEndian64 (std::uint64_t value)
{
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        bytes.push_back (static_cast<char> ((value >> (8 * i)) & 0xff));
    return bytes;
}

struct HostResult
{
    int exitCode = -1;
    std::string output, error;
    std::vector<std::pair<double, double>> levels; // (in_rms, out_rms) per report
};

class PluginStateTrailer : public ::testing::TestWithParam<std::tuple<Plugin, Row>>
{
protected:
    // Runs the host on the plug-in, restoring `stateFile` when given, and saves its state at the end.
    HostResult runHost (const std::string& stateFile, const std::string& saveTo)
    {
        const auto& plugin = std::get<0> (GetParam());
        std::vector<std::string> args { testkit::programPath ("TestPluginHost"), "--plugin", plugin.vst3, "--seconds", "0.3",
                                        "--report-ms", "100", "--min-blocks", "8", "--save-state", saveTo };
        if (stateFile.empty())
            args.insert (args.end(), plugin.args.begin(), plugin.args.end());
        else
            args.insert (args.end(), { "--state-file", stateFile });
        testkit::ChildProcess host;
        HostResult result;
        // The link plug-in finds no link library in an empty maker's folder and runs unlinked.
        if (! host.start (args, { "TOLVANE_SETTINGS_DIR=" + dir.path(), "HOME=" + dir.path(), "TOLVANE_SECRET_STORE=memory",
                                  "TOLVANE_LINK_MAKER_DIR=" + dir.path(), "TOLVANE_LINK_SEGMENT_PREFIX=" + dir.uniqueName ("t") }))
            return result;
        result.exitCode = host.waitForExit (60s);
        result.output = host.readOutput();
        result.error = host.readError();
        // Only reports of blocks processed: one written before the first block has no levels.
        const std::regex levels (R"(blocks=(\d+) in_rms=(\S+) out_rms=(\S+))");
        for (std::sregex_iterator it (result.output.begin(), result.output.end(), levels), end; it != end; ++it)
            if (std::stoll ((*it)[1]) > 0)
                result.levels.emplace_back (std::stod ((*it)[2]), std::stod ((*it)[3]));
        return result;
    }

    // The state this row restores.
    std::string damagedState (const std::string& realSave)
    {
        const auto& row = std::get<1> (GetParam());
        if (row.flip >= 0)
        {
            std::string state = realSave;
            state[state.size() - kTrailer + static_cast<std::size_t> (row.flip)] ^= '\x91';
            return state;
        }
        if (row.own != nullptr)
            return row.own (std::get<0> (GetParam()).name) + std::string (8, '\0') + kBypassOff + littleEndian64 (kBypassOff.size()) + kMarker;
        if (row.section != nullptr)
            return ownBytesOf (realSave) + std::string (8, '\0') + *row.section + littleEndian64 (row.section->size()) + kMarker;
        std::string body = row.onRealSave ? realSave.substr (0, realSave.size() - kTrailer) : std::string();
        const auto length = static_cast<std::uint64_t> (body.size() + kTrailer);
        return body + littleEndian64 (row.sizeIsLength ? length + row.size : row.size) + kMarker;
    }

    // A saved state is the plug-in's own bytes, a zero word, the private section, its size and the marker.
    static std::uint64_t privateSizeOf (const std::string& state)
    {
        std::uint64_t size = 0;
        for (int i = 7; i >= 0; --i)
            size = (size << 8) | static_cast<unsigned char> (state[state.size() - kTrailer + static_cast<std::size_t> (i)]);
        return size;
    }
    static std::string privateSectionOf (const std::string& state)
    {
        return state.substr (state.size() - kTrailer - privateSizeOf (state), privateSizeOf (state));
    }
    static std::string ownBytesOf (const std::string& state)
    {
        return state.substr (0, state.size() - kTrailer - privateSizeOf (state) - 8);
    }

    testkit::TempDir dir { "state-trailer" };
};

TEST_P (PluginStateTrailer, RestoresWithoutLeavingTheStateThenProcessesAndSavesAStateThatLoadsBack)
{
    const auto& row = std::get<1> (GetParam());
    std::string realSave;
    if (row.onRealSave)
    {
        const auto saved = runHost ("", dir.file ("real.bin"));
        ASSERT_EQ (saved.exitCode, 0) << saved.output << saved.error;
        realSave = testkit::readFile (dir.file ("real.bin"));
        ASSERT_GT (realSave.size(), kTrailer);
        ASSERT_EQ (realSave.substr (realSave.size() - kMarker.size()), kMarker);
        ASSERT_EQ (privateSectionOf (realSave), kBypassOff);
        ASSERT_EQ (realSave.substr (ownBytesOf (realSave).size(), 8), std::string (8, '\0'));
    }

    if (row.own != nullptr && row.own (std::get<0> (GetParam()).name).empty())
        GTEST_SKIP() << "not a state of this plug-in";
    // The test programs of the sanitizer trees link the runtime without being instrumented.
    if (row.addressLimit && (::dlsym (RTLD_DEFAULT, "__asan_init") != nullptr || ::dlsym (RTLD_DEFAULT, "__tsan_init") != nullptr))
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address space limit";
    const auto state = damagedState (realSave);
    ASSERT_TRUE (testkit::writeFile (dir.file ("damaged.bin"), state));
    // The host inherits the limit; this process keeps its own limit afterwards.
    rlimit addressSpace {};
    ::getrlimit (RLIMIT_AS, &addressSpace);
    if (row.addressLimit)
    {
        rlimit limited = addressSpace;
        limited.rlim_cur = std::min<rlim_t> (addressSpace.rlim_max, rlim_t { 1536 } << 20);
        ASSERT_EQ (::setrlimit (RLIMIT_AS, &limited), 0);
    }
    const auto restored = runHost (dir.file ("damaged.bin"), dir.file ("next.bin"));
    if (row.addressLimit)
    {
        ASSERT_EQ (::setrlimit (RLIMIT_AS, &addressSpace), 0);
    }
    ASSERT_EQ (restored.exitCode, 0) << restored.output << restored.error;
    EXPECT_EQ (restored.error.find ("Sanitizer"), std::string::npos) << restored.error;
    EXPECT_EQ (restored.error.find ("runtime error"), std::string::npos) << restored.error;
    ASSERT_FALSE (restored.levels.empty()) << restored.output;
    for (const auto& [in, out] : restored.levels)
    {
        EXPECT_TRUE (std::isfinite (out)) << restored.output;
        EXPECT_GT (in, 0.3) << restored.output;
        EXPECT_DOUBLE_EQ (out, in) << restored.output; // its input passes untouched
    }

    const auto next = testkit::readFile (dir.file ("next.bin"));
    ASSERT_GT (next.size(), kTrailer);
    if (row.loadsAsWritten)
    {
        EXPECT_EQ (next, state); // a state as the wrapper writes it loads as it was
    }
    if (row.stateName != nullptr)
    {
        EXPECT_EQ (next.find (std::string ("\"name\":\"") + row.stateName + "\"") != std::string::npos, row.nameCarried)
            << "the next save carries the name (else not): " << next.substr (0, 200);
    }
    if (row.recentKept >= 0)
    {
        int kept = 0;
        for (std::size_t at = next.find ("{\"id\":\"r"); at != std::string::npos; at = next.find ("{\"id\":\"r", at + 1))
            ++kept;
        EXPECT_EQ (kept, row.recentKept);
        EXPECT_NE (next.find ("{\"id\":\"r" + std::to_string (row.recentKept - 1) + "\""), std::string::npos) << "the most recent are kept";
    }
    const auto again = runHost (dir.file ("next.bin"), dir.file ("again.bin"));
    ASSERT_EQ (again.exitCode, 0) << again.output << again.error;
    EXPECT_EQ (testkit::readFile (dir.file ("again.bin")), next);
}

INSTANTIATE_TEST_SUITE_P (Trailers, PluginStateTrailer, ::testing::Combine (::testing::ValuesIn (kPlugins), ::testing::ValuesIn (kRows)),
                          [] (const auto& info) {
                              return std::string (std::get<0> (info.param).name) + "_" + std::get<1> (info.param).name;
                          });

} // namespace
