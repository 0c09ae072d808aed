/*
 * Gives a test a directory of its own that disappears with the object, and small helpers to write
 * and read whole files.
 */
#include "testkit/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace testkit {

TempDir::TempDir (const std::string& prefix)
{
    const char* base = std::getenv ("TMPDIR");
    // An empty TMPDIR counts as unset. Prefix "snapshot" then gives "/tmp/snapshot-XXXXXX", and
    // mkdtemp overwrites the six X in place.
    std::string pattern = std::string (base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed for " + pattern);
    dirPath = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::filesystem::remove_all (dirPath, ec);
}

std::string TempDir::uniqueName (const std::string& stem) const
{
    static std::atomic<int> counter { 0 };
    const auto tail = dirPath.substr (dirPath.size() - 6);   // mkdtemp's random characters
    // The counter separates calls within a process, the pid and the random tail separate processes
    // running at once.
    return stem + tail + std::to_string (::getpid()) + "_" + std::to_string (counter++);
}

bool writeFile (const std::string& path, const std::string& text)
{
    std::ofstream f (path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool> (f);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace testkit
