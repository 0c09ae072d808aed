/*
 * Routes every caller to one process-wide clipboard: an installed override held in an atomic
 * pointer, or else a desktop clipboard built on first use.
 */
#include "clipboard/Clipboard.h"

#include "clipboard/DesktopClipboard.h"

#include <atomic>

namespace clipboard
{

namespace
{
std::atomic<Clipboard*> s_installed { nullptr };
}

Clipboard& Clipboard::Current()
{
    if (auto* installed = s_installed.load())
        return *installed;
    static DesktopClipboard s_desktop;
    return s_desktop;
}

Clipboard* Clipboard::Install (Clipboard* replacement)
{
    return s_installed.exchange (replacement);
}

} // namespace clipboard
