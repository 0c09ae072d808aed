#pragma once
#include <juce_core/juce_core.h>

#include <functional>

// The named pipe pair of the bridge and its "pipe" reader thread. The pair is `<base>_in`, which
// the application writes and this side reads, and `<base>_out`, which this side writes.
//
// The reader hands every byte to the data callback on its own thread. Stop it by asking the
// thread to exit and then closing the pipe (which wakes a pending read), then wait for it.
class CMyJucePipe : public juce::Thread
{
public:
    // Called on the reader thread with the bytes read and their count.
    using DataCallback = std::function<void (const void*, unsigned long)>;

    // A closed pipe and a reader thread that is not started.
    CMyJucePipe();
    // Stops the reader (if running) and closes the pipe.
    ~CMyJucePipe() override;

    // Sets the data callback; only while the reader thread is not running.
    void setOnData (DataCallback callback);

    // Opens the pair at `basePath` (its FIFOs are made first, or reused); closes any previous one.
    bool create (const juce::String& basePath);
    // True when the pair has been created and not closed since.
    bool isOpen() const;
    // Closes the pair and wakes a pending read.
    void close();
    // Writes to `<base>_out` until `timeoutMs` passes; returns bytes written, or -1 on failure.
    int write (const void* data, int size, int timeoutMs);

private:
    void run() override;

    juce::NamedPipe m_namedPipe;
    DataCallback m_onData;
};
