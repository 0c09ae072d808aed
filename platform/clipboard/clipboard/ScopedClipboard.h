#pragma once
#include "clipboard/Clipboard.h"

namespace clipboard
{

// Installs a clipboard for the lifetime of this object and puts the previous one back.
class ScopedClipboard
{
public:
    // Makes `replacement` (not owned, must outlive this object) the clipboard in use.
    explicit ScopedClipboard (Clipboard& replacement) : m_previous (Clipboard::Install (&replacement)) {}
    // Reinstalls the clipboard that was in use before.
    ~ScopedClipboard() { Clipboard::Install (m_previous); }
    ScopedClipboard (const ScopedClipboard&) = delete;
    ScopedClipboard& operator= (const ScopedClipboard&) = delete;

private:
    Clipboard* m_previous;
};

} // namespace clipboard
