/*
 * Keeps one signing key in a small text file, applying the same format check before writing and
 * after reading. Reading opens the file first and then examines the open descriptor, so the checks
 * and the bytes concern the same file. Writing fills a temporary file beside the target and
 * renames it into place. Failures come back as nullopt or false without a reason.
 */
#include "SigningKeyFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A key file is a few dozen bytes; anything much larger is not one.
constexpr off_t maxKeyFileBytes = 1024;

// Closes the descriptor on every return path; copying is deleted because two owners would close it
// twice.
struct FileDescriptor
{
    explicit FileDescriptor (int descriptor) : fd (descriptor) {}
    ~FileDescriptor() { if (fd >= 0) ::close (fd); }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;
    int fd;
};

// write may accept fewer bytes than asked, so done marks where the next call resumes.
bool writeAll (int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t> (n);
    }
    return true;
}

} // namespace

SigningKeyFile::SigningKeyFile (juce::File keyFile) : file (std::move (keyFile)) {}

juce::File SigningKeyFile::defaultLocation()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tavisk")
        .getChildFile ("file-service.key");
}

bool SigningKeyFile::isWellFormed (const std::string& key)
{
    if (key.size() != keyLength)
        return false;
    // Bytes above 0x7f fail whether char is signed (negative, below 0x21) or unsigned (above
    // 0x7e).
    for (const char c : key)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

std::optional<std::string> SigningKeyFile::read() const
{
    // O_NOFOLLOW: a link planted in place of the key file is refused rather than followed.
    FileDescriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (in.fd < 0)
        return std::nullopt;

    struct stat info {};
    // Mode 0600 passes and 0640 fails, as any group or other permission bit rejects the file.
    if (::fstat (in.fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_size > maxKeyFileBytes)
        return std::nullopt;

    std::string text;
    char buffer[256];
    for (;;)
    {
        const auto n = ::read (in.fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append (buffer, static_cast<size_t> (n));
        // Checked again while reading, since the file can grow after fstat.
        if (text.size() > static_cast<size_t> (maxKeyFileBytes))
            return std::nullopt;
    }

    // Removes one line ending, "\n" or "\r\n"; a second newline stays and fails the format check.
    if (! text.empty() && text.back() == '\n')
        text.pop_back();
    if (! text.empty() && text.back() == '\r')
        text.pop_back();

    if (! isWellFormed (text))
        return std::nullopt;
    return text;
}

bool SigningKeyFile::write (const std::string& key) const
{
    if (! isWellFormed (key))
        return false;

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
    {
        if (! folder.getParentDirectory().createDirectory())
            return false;
        // EEXIST is accepted because another process may create the folder after the isDirectory
        // check.
        if (::mkdir (folder.getFullPathName().toRawUTF8(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
    }

    // mkstemp creates the file readable and writable by this user only; the rename then
    // replaces the key in one step.
    std::string temporary = (file.getFullPathName() + ".XXXXXX").toStdString();
    // mkstemp writes the chosen name into temporary, which the rename and unlink below rely on.
    FileDescriptor out (::mkstemp (temporary.data()));
    if (out.fd < 0)
        return false;

    // fsync comes before the rename so the final name is not given to data still unwritten.
    const bool written = ::fchmod (out.fd, S_IRUSR | S_IWUSR) == 0 && writeAll (out.fd, key + "\n") && ::fsync (out.fd) == 0;
    if (! written || ::rename (temporary.c_str(), file.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporary.c_str());
        return false;
    }
    return true;
}
