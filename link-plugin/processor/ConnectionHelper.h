#pragma once
// The products of the link, their sources and how a source is named towards the link service
// and the shared segment.
#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

class ConnectionHelper
{
public:
    // One product: its number, how many sources it offers, its host application's name and
    // whether it has a talkback source beyond them.
    struct Product
    {
        int application = 0;
        int numSources = 0;
        juce::String name;
        bool hasTalkback = false;
    };

    // The three products, Ferrow, Dovrin and Loddin.
    ConnectionHelper();

    // The product with number `application`, or null.
    const Product* find (int application) const noexcept;
    // Every product, in number order.
    const std::vector<Product>& products() const noexcept { return m_products; }

    // Label of the source at letter `index`: "SOURCE A" for 0.
    juce::String GetText (int index) const;

    // Source key of the first source of `application` (0 when it is no product).
    static int baseOffset (int application) noexcept;
    // Source key to link offset for `application`; empty when it is no product.
    static std::map<int, int> sourceOffsets (int application);
    // The keys whose occupancy is tracked: every source and, with talkback, one more.
    static std::vector<int> occupancyKeys (int application);
    // "PVTLLink<Product><offset>", or empty for no product, no source or no role.
    static std::string sessionName (int application, int sourceKey, int connectionType,
                                    const std::map<int, int>& offsets);
    // The host application's name of `application` ("DOVRIN"), empty for none.
    static juce::String applicationName (int application);

private:
    std::vector<Product> m_products;
};

// DAW kind of a track record, from the host's name (first match wins, case ignored).
int dawTypeFromHostName (const juce::String& hostName);
// Plug-in kind of a track record from JUCE's wrapper type number: 0 VST, 1 AU, 2 AAX, -1 other.
int pluginWrapperTypeField (int juceWrapperType);
