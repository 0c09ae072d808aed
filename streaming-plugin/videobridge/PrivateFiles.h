#pragma once
#include <string>

// Files that only this user may use: the FIFOs of the bridge and its info file, made so that a
// file planted under a predictable name in a shared folder is never followed or reused.
namespace privatefiles {

// What createPrivateFifo found or did.
enum class FifoResult
{
    created,  // a new FIFO of this user, mode 0600
    taken,    // something already has the name (a file, a symlink, any FIFO): never reused
    failed    // the FIFO could not be made for another reason (missing folder, no space...)
};

// Makes a new FIFO at `path`, readable and writable by this user only, and checks with lstat
// that what the path names afterwards is exactly that.
FifoResult createPrivateFifo (const std::string& path);

// Writes `content` to a hidden temporary file beside `path` (mode 0600) and renames it over
// `path`, so a reader sees the old or the new content whole and a symlink at `path` is replaced,
// not followed. Returns false (and leaves no temporary file) when that fails.
bool writePrivateFile (const std::string& path, const std::string& content);

} // namespace privatefiles
