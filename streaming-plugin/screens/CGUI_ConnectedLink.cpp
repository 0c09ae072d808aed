#include "CGUI_ConnectedLink.h"

#include <filesystem>
#include <system_error>

namespace CGUI_ConnectedLink
{

juce::String BaseAddress (const juce::String& makerFolder, const juce::String& regularAddress,
                          const juce::String& betaAddress)
{
    if (makerFolder.isEmpty())
        return regularAddress;
    // Only a regular file marks the beta: a folder of that name does not.
    std::error_code error;
    const auto marker = std::filesystem::path (makerFolder.toStdString()) / "TK_BETA.txt";
    return std::filesystem::is_regular_file (marker, error) ? betaAddress : regularAddress;
}

juce::String Build (const juce::String& base, const juce::String& hub, const juce::String& id)
{
    return juce::URL (base).withParameter ("hub", hub).withParameter ("id", id).toString (true);
}

} // namespace CGUI_ConnectedLink
