/*
 * Maps a product number and a source key to the names and numbers used towards the link service.
 * The product table set up in the constructor drives the static functions: each builds a temporary
 * helper, looks the product up with find and derives keys from its base offset. Keys identify
 * sources on this side, while link offsets go into session names, and sourceOffsets is the bridge
 * between the two. Two free functions at the end turn host and wrapper types into track record
 * numbers.
 */
#include "processor/ConnectionHelper.h"

ConnectionHelper::ConnectionHelper()
    : m_products { { 1, 4, "FERROW", true }, { 2, 12, "DOVRIN", true }, { 3, 4, "LODDIN", false } }
{
}

const ConnectionHelper::Product* ConnectionHelper::find (int application) const noexcept
{
    for (const auto& product : m_products)
        if (product.application == application)
            return &product;
    return nullptr;
}

juce::String ConnectionHelper::GetText (int index) const
{
    // The index is not range-checked; 2 gives "SOURCE C".
    return juce::String ("SOURCE ") + juce::String::charToString (static_cast<juce::juce_wchar> ('A' + index));
}

int ConnectionHelper::baseOffset (int application) noexcept
{
    static constexpr int bases[] { 0, 1000, 0, 2000 };
    // Distinct bases keep the products' keys apart: Dovrin uses 0 to 12 with talkback, Ferrow
    // starts at 1000 and Loddin at 2000.
    return application >= 0 && application < 4 ? bases[application] : 0;
}

std::map<int, int> ConnectionHelper::sourceOffsets (int application)
{
    std::map<int, int> offsets;
    const ConnectionHelper helper;
    const auto* product = helper.find (application);
    if (product == nullptr)
        return offsets;

    const auto base = baseOffset (application);
    // Keys and offsets start out equal, so Ferrow maps 1000 to 1003 onto themselves. For Dovrin,
    // keys 8 to 11 are then overwritten with 9 to 12.
    for (int i = 0; i < product->numSources; ++i)
        offsets[base + i] = base + i;

    // Dovrin never uses link offset 8: its last four sources sit one higher.
    if (application == 2)
        for (int key = 8; key < 12; ++key)
            offsets[key] = key + 1;

    return offsets;
}

std::vector<int> ConnectionHelper::occupancyKeys (int application)
{
    std::vector<int> keys;
    const ConnectionHelper helper;
    if (const auto* product = helper.find (application))
    {
        const auto base = baseOffset (application);
        // The talkback key follows the last source, 1004 for Ferrow, and has no entry in
        // sourceOffsets.
        const auto count = product->numSources + (product->hasTalkback ? 1 : 0);
        for (int i = 0; i < count; ++i)
            keys.push_back (base + i);
    }
    return keys;
}

std::string ConnectionHelper::sessionName (int application, int sourceKey, int connectionType,
                                           const std::map<int, int>& offsets)
{
    // The range check must precede the prefixes lookup, which application indexes directly. The
    // connection type is only validated and does not enter the name. Dovrin's key 8 has offset 9,
    // giving "PVTLLinkDovrin9".
    if (application < 1 || application > 3 || sourceKey < 0 || (connectionType != 0 && connectionType != 1))
        return {};

    const auto found = offsets.find (sourceKey);
    const int offset = found != offsets.end() ? found->second : -1;
    static const char* const prefixes[] { "", "PVTLLinkFerrow", "PVTLLinkDovrin", "PVTLLinkLoddin" };
    return prefixes[application] + std::to_string (offset);
}

juce::String ConnectionHelper::applicationName (int application)
{
    const ConnectionHelper helper;
    const auto* product = helper.find (application);
    return product != nullptr ? product->name : juce::String();
}

int dawTypeFromHostName (const juce::String& hostName)
{
    // Order matters for a name that contains several of these words, as the first match returns.
    if (hostName.containsIgnoreCase ("Reaper")) return 1;
    if (hostName.containsIgnoreCase ("Nuendo")) return 2;
    if (hostName.containsIgnoreCase ("Cubase")) return 3;
    if (hostName.containsIgnoreCase ("ProTools")) return 4;
    if (hostName.containsIgnoreCase ("Apple Logic") || hostName.containsIgnoreCase ("AUHostingServiceXPC_arrow")
        || hostName.containsIgnoreCase ("AUHostingService"))
        return 5;
    return 0;
}

int pluginWrapperTypeField (int juceWrapperType)
{
    switch (juceWrapperType)
    {
        case 1: case 2: return 0; // VST, VST3
        case 3: case 4: return 1; // AudioUnit, AudioUnitv3
        case 5:         return 2; // AAX
        default:        return -1;
    }
}
