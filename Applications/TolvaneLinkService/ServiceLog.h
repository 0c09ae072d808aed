#pragma once
#include <string>
#include <sys/types.h>

// The service's log when it was started detached: its standard output and error are then the
// log file that the process helper opened in the user's state folder. A redirect cannot bound a
// file, so the service does: past `capBytes` the file is moved aside to "<log>.1" (replacing the
// previous one) and a fresh one takes its place. Output to a terminal, a pipe or a file of the
// user's own choosing is left alone.
class ServiceLog
{
public:
    // Adopts `logPath` when standard output is that file.
    ServiceLog (const std::string& logPath, off_t capBytes);

    // True when standard output is the log file, so the cap applies.
    bool isAdopted() const { return adopted; }
    // Moves the log aside and starts a fresh one when it has reached the cap.
    void enforceCap();
    // Writes `line` and a line end to standard error, and to standard output when that is a
    // different file, so that it reaches both a terminal and the log.
    static void writeToAll (const std::string& line);

private:
    std::string path;
    off_t cap = 0;
    bool adopted = false;
};
