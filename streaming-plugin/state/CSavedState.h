#pragma once
#include "CSessionSecrets.h"
#include "CTaviskProcess.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>

// The saved session state of one plug-in instance: the engine's session settings as one compact
// JSON object followed by a zero byte, the block a host keeps in its project. Passwords go to the
// secret store, never into the block, under an identity of this instance that the block keeps as
// its "instance" key (made on the first save); blocks of earlier builds that still carry them are
// read and the next save moves them out.
//
// Threads: Save and Restore run on whichever thread the host calls them, one at a time. The
// editor hook always runs on the message thread: a save from another thread takes the message
// manager's lock to read the controls (waiting at most the lock time-out), a restore from another
// thread posts the refresh.
class CSavedState
{
public:
    // Copies the open editor's controls into the engine (true) or sets the controls from the
    // engine (false); does nothing when no editor is open.
    using EditorHook = std::function<void (bool toEngine)>;

    // Works on `engine` (which must outlive this); passwords go to `secrets` (null: kept nowhere).
    CSavedState (CTaviskProcess& engine, std::shared_ptr<secretstore::SecretStore> secrets);
    // Drops any editor refresh still posted.
    ~CSavedState();
    CSavedState (const CSavedState&) = delete;
    CSavedState& operator= (const CSavedState&) = delete;

    // Installs the editor hook; call before the first save or restore.
    void SetEditorHook (EditorHook hook);
    // How long a save off the message thread waits for the message manager's lock before it
    // saves the engine's values as they stand (milliseconds).
    void SetMessageLockTimeout (int milliseconds);

    // getStateInformation: appends the document and its zero byte after what `block` holds.
    void Save (juce::MemoryBlock& block);
    // setStateInformation: reads a document from `size` bytes at `data`. True when the bytes
    // parsed as JSON (the editor is then refreshed, even when the document had no usable
    // version); false, with nothing changed, when they did not or when the text before the zero
    // byte is longer than kMaxDocumentBytes (logged).
    bool Restore (const void* data, int size);

    // A longer document is not read: parsing costs tens of bytes of memory per byte, and a real
    // one is a few hundred bytes plus some tens per recent session.
    static constexpr size_t kMaxDocumentBytes = size_t { 1 } << 20;
    // A restore keeps this many recent sessions of a document's list, the first (most recent)
    // ones; the rest are left out (logged).
    static constexpr size_t kMaxRecentSessions = 100;

    // The document text a save would write now, without its zero byte and without asking the
    // editor; stores the passwords like a save.
    std::string WriteDocument();

private:
    void AskEditor (bool toEngine);
    void PullControlsForSave();

    CTaviskProcess& m_engine;
    CSessionSecrets m_secrets;
    // Identity of this instance's items in the secret store; empty until the first save or a
    // restore of a block that carries one.
    std::string m_identity;
    EditorHook m_hook;
    int m_lockTimeoutMs = 2000;
    // Posted refreshes run only while this is alive.
    std::shared_ptr<int> m_alive = std::make_shared<int> (0);
};
