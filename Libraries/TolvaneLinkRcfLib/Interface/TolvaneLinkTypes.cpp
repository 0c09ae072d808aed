/*
 * Feeds the fields of each remote-call record to the archive in one fixed order; a single list
 * serves reading and writing, so both ends must share it.
 */
#include "TolvaneLinkTypes.h"

#include "RemoteCall/Archive.h"

void TrackInfo::serialize (rcall::Archive& archive)
{
    archive & clientType & hostName & trackName & applicationName & uuid & offset & dawAttached
        & applicationAttached & numInputChannels & numOutputChannels & inputChannelFormat
        & pluginWrapperType & dawType & sampleRate;
}

void serialize (rcall::Archive& archive, ClientContext& context)
{
    archive & context.signature & context.connectionId;
}

void CallbackInfo::serialize (rcall::Archive& archive)
{
    archive & reason & subreason & value;
}
