#pragma once
// Who owns a sender record: a process, named by its id and its start time so that a later
// process that happens to get the same id is not taken for it. The word lives in the record's
// descriptor; 0 means the owner is not known (records claimed by earlier builds).
#include <cstdint>

namespace tolvane::link {

class RecordOwner
{
public:
    // This process's owner word (never 0; without a readable start time, the id alone).
    static std::uint64_t self() noexcept;
    // True when no process has that id and start time any more (a zombie whose threads have all
    // ended counts as gone; one whose other threads run does not). An unknown owner (0), one
    // written without its start time (a process with that id is taken for it), or one that
    // cannot be looked at, is never gone.
    static bool isGone (std::uint64_t owner) noexcept;
    // The owner word of process `pid`, 0 when it cannot be read.
    static std::uint64_t of (int pid) noexcept;
};

} // namespace tolvane::link
