#pragma once
#include "TestEnvironment.h"

#include <TaviskPluginProcessor.h>

#include <memory>

class TestCommandChannel;

// The processor of the plug-in's test variant: the product's processor set up from the
// TAVISK_TEST_* variables (TestEnvironment), plus the editor command channel when one is named.
// Only the test variant TaviskTest.vst3 makes it; the shipped Tavisk never does.
class TaviskTestProcessor : public TaviskPluginProcessor
{
public:
    // A processor with the settings `environment` gives.
    explicit TaviskTestProcessor (const TestEnvironment& environment);
    // Ends the command channel before the processor goes.
    ~TaviskTestProcessor() override;

private:
    std::unique_ptr<TestCommandChannel> m_commands;
};
