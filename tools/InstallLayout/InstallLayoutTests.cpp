// Installs this build tree the way a packager does (`cmake --install <build> --prefix <p>`, with
// DESTDIR so that nothing leaves the test's folder) and looks for every deliverable where the
// README's "Where things land" table puts it. The staged Tavisk must hold no test hook: no text
// naming a TAVISK_TEST_ variable, and with all of them set it behaves as without them, while the
// test variant TaviskTest.vst3 (never installed) obeys them in the same host.
#include <TolvaneBuildConfig.h>
#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
bool IsExecutableFile (const fs::path& p)
{
    std::error_code ec;
    const auto status = fs::status (p, ec);
    return ! ec && fs::is_regular_file (status) && (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// The files under `root` (or `root` itself) whose bytes contain `text`.
std::vector<std::string> FilesContaining (const fs::path& root, const std::string& text)
{
    std::vector<fs::path> files;
    if (fs::is_directory (root))
    {
        for (const auto& entry : fs::recursive_directory_iterator (root))
            if (entry.is_regular_file())
                files.push_back (entry.path());
    }
    else
        files.push_back (root);
    std::vector<std::string> found;
    for (const auto& file : files)
    {
        std::ifstream in (file, std::ios::binary);
        const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        if (bytes.find (text) != std::string::npos)
            found.push_back (file.string());
    }
    return found;
}

struct HostRun
{
    int exitCode = -1;
    std::string output, error;
};

// `host` runs `plugin` for a short while with every TAVISK_TEST_ variable set: a relay on a port
// where none listens, a CA file, a private video folder and a command file that asks for a click.
HostRun RunWithTestVariables (const testkit::TempDir& dir, const std::string& name, const std::string& host,
                              const std::string& plugin)
{
    const auto home = dir.file (name);
    fs::create_directories (home + "/video");
    testkit::writeFile (home + "/commands", "click Start\n");
    testkit::writeFile (home + "/ca.pem", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    testkit::ChildProcess child;
    HostRun run;
    if (! child.start ({ host, "--plugin", plugin, "--seconds", "0.6", "--report-ms", "200" },
                       { "HOME=" + home, "TOLVANE_SETTINGS_DIR=" + home, "TOLVANE_SECRET_STORE=memory",
                         "TAVISK_TEST_STREAM_SITE=http://127.0.0.1:9/", "TAVISK_TEST_RELAY_DOMAIN=0.0.1",
                         "TAVISK_TEST_RELAY_PORT=9", "TAVISK_TEST_CA_FILE=" + home + "/ca.pem",
                         "TAVISK_TEST_VIDEO_DIR=" + home + "/video", "TAVISK_TEST_COMMANDS=" + home + "/commands" }))
        return run;
    run.exitCode = child.waitForExit (60s);
    run.output = child.readOutput();
    run.error = child.readError();
    return run;
}
} // namespace

TEST (InstallLayout, EveryDeliverableLandsWhereTheReadmeSaysAndTheStagedTaviskHasNoTestHook)
{
    testkit::TempDir dir ("install-layout");
    const fs::path destdir = dir.file ("root");
    const std::string prefixText = dir.file ("prefix");
    {
        testkit::ChildProcess install;
        ASSERT_TRUE (install.start ({ CMAKE_PROGRAM, "--install", BUILD_TREE, "--prefix", prefixText },
                                    { "DESTDIR=" + destdir.string() }));
        const int rc = install.waitForExit (240s);
        ASSERT_EQ (rc, 0) << install.readOutput() << install.readError();
    }
    // What the table calls <prefix>, and the maker's folder (an absolute CMake setting, compiled
    // into the plug-ins), both as staged under DESTDIR.
    const fs::path prefix = destdir / fs::path (prefixText).relative_path();
    const fs::path maker = destdir / fs::path (TOLVANE_MAKER_DIR).relative_path();

    SCOPED_TRACE ("staged under " + destdir.string());
    // VST3 plug-ins in <prefix>/lib/vst3/<Name>.vst3, Standalones and TestPluginHost in <prefix>/bin.
    for (const std::string name : { "Tavisk", "TolvaneLinkDovrin" })
    {
        EXPECT_TRUE (fs::is_regular_file (prefix / "lib/vst3" / (name + ".vst3") / "Contents/x86_64-linux" / (name + ".so")))
            << name;
        EXPECT_TRUE (IsExecutableFile (prefix / "bin" / name)) << name << " Standalone";
    }
    EXPECT_TRUE (IsExecutableFile (prefix / "bin/TestPluginHost"));
    // The link library and the service in the maker's folder.
    EXPECT_TRUE (fs::exists (maker / "libTolvaneLinkAPI.so")) << maker;
    EXPECT_TRUE (fs::is_regular_file (maker / "libTolvaneLinkAPI.so.1.0.0")) << maker;
    EXPECT_TRUE (IsExecutableFile (maker / "TolvaneLinkService")) << maker;
    // Driver bundles in the maker's folder, their platform libraries in <prefix>/lib.
    for (const std::string name : { "DOVRIN32", "TolvaneVideoChat", "TolvaneDovrinDynamicDriver" })
    {
        const auto contents = maker / "Drivers" / (name + ".driver") / "Contents";
        EXPECT_TRUE (fs::is_regular_file (contents / "Info.plist")) << name;
        EXPECT_TRUE (fs::is_regular_file (contents / "Linux" / name)) << name;
    }
    EXPECT_TRUE (fs::exists (prefix / "lib/libtolvane_cf.so"));
    EXPECT_TRUE (fs::exists (prefix / "lib/libtolvane_system.so"));

    // The test variant is never staged, and nothing staged names a test variable.
    for (const auto& entry : fs::recursive_directory_iterator (destdir))
        EXPECT_EQ (entry.path().filename().string().find ("TaviskTest"), std::string::npos) << entry.path();
    EXPECT_EQ (FilesContaining (prefix / "lib/vst3/Tavisk.vst3", "TAVISK_TEST_"), std::vector<std::string> {});
    EXPECT_EQ (FilesContaining (prefix / "bin/Tavisk", "TAVISK_TEST_"), std::vector<std::string> {});
    // The search itself finds the variables where they are read.
    EXPECT_FALSE (FilesContaining (TAVISK_TEST_VARIANT_VST3, "TAVISK_TEST_CA_FILE").empty());

    // In the staged test host, with every test variable set: the staged Tavisk reads none (no test
    // log line, its editor gets no click), the test variant reads them all.
    const auto host = (prefix / "bin/TestPluginHost").string();
    const auto shipped = RunWithTestVariables (dir, "shipped", host, (prefix / "lib/vst3/Tavisk.vst3").string());
    EXPECT_EQ (shipped.exitCode, 0) << shipped.error;
    EXPECT_NE (shipped.output.find ("TestPluginHost: running Tavisk"), std::string::npos) << shipped.output;
    EXPECT_EQ (shipped.error.find ("[Test]"), std::string::npos) << shipped.error;

    const auto variant = RunWithTestVariables (dir, "variant", host, TAVISK_TEST_VARIANT_VST3);
    EXPECT_EQ (variant.exitCode, 0) << variant.error;
    for (const char* line : { "[Test] relay settings from the environment: http://127.0.0.1:9/, domain 0.0.1, port 9",
                              "[Test] trusting only the CA in ", "[Test] reading commands from ",
                              "[Test] no shown button Start" })
        EXPECT_NE (variant.error.find (line), std::string::npos) << line << "\n" << variant.error;
}
