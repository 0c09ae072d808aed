#include "InitScreenRig.h"

#include <guikit/AppProperties.h>
#include <tavisk_gui/Artwork.h>
#include <testkit/JuceTestSupport.h>

InitScreenRig::InitScreenRig (bool recordConnects)
{
    CAppProperties::Location location;
    location.applicationName = "Tavisk";
    location.userFolder = juce::File (dir.file ("user"));
    location.allUsersFolder = juce::File (dir.file ("common"));
    location.allUsersMayBeWritten = false;
    CAppProperties::Configure (location);

    VideoBridgeSettings video;
    video.folder = dir.path() + "/";
    video.infoFile = dir.file ("info");
    video.launchCommand = { "/bin/true" };
    engine = std::make_unique<CTaviskProcess> (&host, video);
    CreateScreen (recordConnects);
}

void InitScreenRig::CreateScreen (bool recordConnects)
{
    screen = std::make_unique<TestInitScreen> (Artwork::CreateDrawable ("resource_CCommonComponent_message_bubble_svg"),
                                               Artwork::CreateDrawable ("resource_CCustomLookAndFeel_slider_thumb_svg"),
                                               &http);
    if (recordConnects)
    {
        screen->SetConnectFunction ([this] (const std::string& link, EConnectionRole role, bool broadcast) {
            connects.push_back ({ link, role, broadcast, engine->sessionName, engine->id, engine->ownerPassword,
                                  engine->clientPassword });
            return connectResult;
        });
    }
    screen->SetProcess (engine.get());
    screen->UpdateRecentList();
    screen->UpdateUserData (false);
    engine->AddListener (screen.get());
    Settle();
}

InitScreenRig::~InitScreenRig()
{
    DestroyScreen();
    engine.reset();
    CAppProperties::Configure ({});
}

void InitScreenRig::DestroyScreen()
{
    screen.reset();
}

void InitScreenRig::SetRecent (const std::vector<CTaviskProcess::CRecent>& entries)
{
    engine->recentList = entries;
    screen->UpdateRecentList();
}

std::vector<InitScreenRig::Item> InitScreenRig::SessionItems()
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (*screen->GetSessionField().getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.text, item.itemID, item.isEnabled });
    }
    return items;
}

void InitScreenRig::Settle()
{
    testkit::runMessageLoopFor (std::chrono::milliseconds (30));
}
