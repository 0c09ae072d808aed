#pragma once

// What the engine needs of the audio processor that owns it. The plug-in's processor implements
// it; tests give a small stand-in, so the engine builds without the plug-in framework.
class CProcessHost
{
public:
    virtual ~CProcessHost() = default;
    // Stops (true) or resumes (false) the processor's render calls; while suspended none runs.
    virtual void SuspendProcessing (bool suspend) = 0;
    // Channels of the processor's main input bus; 0 when it has none.
    virtual int GetMainInputChannels() const = 0;
    // The companion application said "ready": hide the video spinner of the active editor, if it
    // is one of ours. Called on the message thread.
    virtual void OnVideoReady() {}
    // Channels of the processor's main output bus; 0 when it has none. Message thread.
    virtual int GetMainOutputChannels() const { return 0; }
};
