/*
 * Runs one connection attempt as a row of gates: only an idle session and a link matching the
 * asked role get as far as the audio rebuild and the hand-over to the transport.
 */
#include "SessionConnector.h"

#include "CMyWebSocket.h"
#include "LogText.h"

#include <exception>

bool ConnectSession (CMyRtc& rtc, ConnectionSetup& setup, ConnectionFields& fields, const std::string& link,
                     EConnectionRole role, bool broadcast, const SessionConnectorHooks& hooks)
{
    LogText ("Connect", "[01] CTaviskProcess::Connect");
    // Comes before ApplyLink so that the fields of a session in use are not overwritten.
    if (rtc.GetState() != kSessionNone)
        return false;
    try
    {
        const auto implied = setup.ApplyLink (link, fields);
        // ApplyLink has already filled the fields by now: an invitation opened with role owner
        // returns false but leaves its client id and server URL behind. The test for none also
        // covers a caller that passes none as role.
        if (implied == EConnectionRole::none || implied != role)
            return false;

        if (hooks.rebuildAudioPath)
            hooks.rebuildAudioPath();
        // A missing transport is refused by the session like a refused URL (reason 6).
        auto transport = hooks.makeTransport ? hooks.makeTransport() : std::make_shared<CMyWebSocket>();

        const bool client = role == EConnectionRole::client;
        return rtc.InitTransportLayer (std::move (transport), role, fields.name.toStdString(),
                                       fields.sessionName.toStdString(),
                                       (client ? fields.clientId : fields.id).toStdString(),
                                       (client ? fields.clientPassword : fields.ownerPassword).toStdString(),
                                       broadcast, fields.serverUrl.toStdString());
    }
    catch (const std::exception& e)
    {
        LogText ("Connect", "connection set-up failed: %s", e.what());
        return false;
    }
}
