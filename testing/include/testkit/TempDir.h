#pragma once
#include <string>

namespace testkit {

// A private folder (mode 0700) for one test, removed with everything in it when destroyed.
class TempDir
{
public:
    // Creates a new folder under $TMPDIR (or /tmp) whose name starts with `prefix`.
    explicit TempDir (const std::string& prefix = "tolvane-test");
    ~TempDir();
    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

    // The folder's absolute path, without a trailing slash.
    const std::string& path() const { return dirPath; }
    // Path of `name` inside the folder.
    std::string file (const std::string& name) const { return dirPath + "/" + name; }
    // A short name that is unique to this folder, for shared-memory objects and similar.
    std::string uniqueName (const std::string& stem) const;

private:
    std::string dirPath;
};

// Writes `text` to `path`, replacing it; returns false on failure.
bool writeFile (const std::string& path, const std::string& text);
// Reads a whole file; empty when it cannot be read.
std::string readFile (const std::string& path);

} // namespace testkit
