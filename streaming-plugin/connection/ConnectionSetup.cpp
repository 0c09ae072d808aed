/*
 * Turns a link text into a relay address and the role it stands for. ApplyLink classifies the
 * text, fills the fields that form decides and returns the role; the address comes from
 * GetHubServerUrl, except for a WebSocket URL, which is used as given. Hub names from the lookup
 * and from links pass the same character check before they become part of a host name.
 */
#include "ConnectionSetup.h"

#include "LogText.h"
#include "SessionId.h"

namespace
{
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// Plain range checks do not depend on the locale, and the bytes of a multi-byte UTF-8 character
// fall outside all of them.
bool isHubCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isHubName (const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (! isHubCharacter (c))
            return false;
    return true;
}

// The value of query key `key` of `url` (the first one when repeated).
juce::String parameter (const juce::URL& url, const char* key)
{
    // Names and values are parallel lists, so the position of a name is also that of its value; a
    // missing name gives -1 and thus an empty string.
    const auto index = url.getParameterNames().indexOf (key);
    return index >= 0 ? url.getParameterValues()[index] : juce::String();
}
} // namespace

ConnectionSetup::ConnectionSetup (const ConnectionSettings& settings) : m_settings (settings), m_lookup (settings) {}

void ConnectionSetup::SetSettings (const ConnectionSettings& settings)
{
    m_settings = settings;
    // The lookup keeps its own copy of the settings, so both have to be replaced together.
    m_lookup.SetSettings (settings);
}

bool ConnectionSetup::IsHubName (const juce::String& text)
{
    return isHubName (text.toStdString());
}

juce::String ConnectionSetup::GetHubServerUrl (const juce::String& hub)
{
    // An empty argument may start a blocking lookup here.
    const auto name = hub.isEmpty() ? GetHub() : hub;
    if (name.isEmpty())
        return {};
    // The hub becomes the host name: anything but a plain name could point the connection
    // (with its password and machine id) at another host.
    if (! IsHubName (name))
    {
        LogText ("Connect", "hub is not a plain hub name; no relay address");
        return {};
    }
    const auto& domain = name == m_settings.makerHub ? m_settings.makerDomain : m_settings.relayDomain;
    return "wss://" + name + "." + domain + ":" + juce::String (m_settings.relayPort);
}

ConnectionSetup::LinkForm ConnectionSetup::ClassifyLink (const std::string& link)
{
    if (link.empty())
        return LinkForm::empty;
    // A zero byte would cut the text short below and hide the rest of the link.
    if (link.find ('\0') != std::string::npos)
        return LinkForm::unusable;

    const juce::URL url (fromUtf8 (link));
    const auto& names = url.getParameterNames();
    // Tested before the scheme, so a "wss" URL that carries both keys counts as an invitation.
    if (names.contains ("id") && names.contains ("hub"))
        return LinkForm::invitation;
    const auto scheme = url.getScheme();
    // getPort gives 0 when the URL names no port. Such a URL then fails the hub name test on its
    // ':' and ends up unusable.
    if ((scheme == "wss" || scheme == "ws") && url.getPort() > 0)
        return LinkForm::webSocketUrl;
    if (isHubName (link))
        return LinkForm::hubName;
    return LinkForm::unusable;
}

EConnectionRole ConnectionSetup::ImpliedRole (LinkForm form)
{
    switch (form)
    {
        case LinkForm::empty:
        case LinkForm::webSocketUrl:
        case LinkForm::hubName:
            return EConnectionRole::owner;
        case LinkForm::invitation:
            return EConnectionRole::client;
        case LinkForm::unusable:
            break;
    }
    return EConnectionRole::none;
}

EConnectionRole ConnectionSetup::ApplyLink (const std::string& link, ConnectionFields& fields)
{
    const auto form = ClassifyLink (link);
    switch (form)
    {
        case LinkForm::empty:
        {
            PrepareID (fields.id);
            // One lookup per attempt: a failing one blocks for its time-out each time it is asked.
            const auto hub = GetHub();
            // GetHubServerUrl takes an empty hub as a request to look one up, so passing a failed
            // answer on would ask a second time.
            fields.serverUrl = hub.isEmpty() ? juce::String() : GetHubServerUrl (hub);
            fields.hub = hub;
            break;
        }
        case LinkForm::invitation:
        {
            const juce::URL url (fromUtf8 (link));
            const auto hub = parameter (url, "hub");
            fields.clientId = parameter (url, "id");
            // A "hub" key with an empty value still makes an invitation; the address is then built
            // from the looked-up hub.
            fields.serverUrl = GetHubServerUrl (hub);
            fields.hub = hub;
            break;
        }
        case LinkForm::webSocketUrl:
            PrepareID (fields.id);
            fields.serverUrl = fromUtf8 (link);
            // A direct URL has no hub name, so one left from an earlier attempt must not stay.
            fields.hub.clear();
            break;
        case LinkForm::hubName:
            PrepareID (fields.id);
            fields.serverUrl = GetHubServerUrl (fromUtf8 (link));
            fields.hub = fromUtf8 (link);
            break;
        // The fields keep their earlier values here, so a caller has to look at the returned role
        // before using them.
        case LinkForm::unusable:
            break;
    }
    return ImpliedRole (form);
}
