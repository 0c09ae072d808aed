/*
 * Builds the plug-in's processor from environment settings and adds a command channel when a
 * command file is named.
 */
#include "TaviskTestProcessor.h"

#include "TestCommandChannel.h"

namespace
{
TaviskPluginProcessor::Options OptionsFrom (const TestEnvironment& env)
{
    TaviskPluginProcessor::Options options;
    // Video settings are not optional in the target, so the defaults stay unless a folder was
    // given.
    if (env.video)
        options.video = *env.video;
    options.connection = env.connection;
    options.transport = env.transport;
    return options;
}
} // namespace

TaviskTestProcessor::TaviskTestProcessor (const TestEnvironment& environment)
    : TaviskPluginProcessor (OptionsFrom (environment))
{
    if (! environment.commandFile.empty())
        m_commands = std::make_unique<TestCommandChannel> (*this, GetProcess(), environment.commandFile);
}

TaviskTestProcessor::~TaviskTestProcessor()
{
    // The channel refers to the engine, so it must end before the base class destroys that.
    m_commands.reset();
}
