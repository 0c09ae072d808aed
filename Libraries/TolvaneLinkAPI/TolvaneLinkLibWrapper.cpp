/*
 * Connects the C structs and callback of the API to a service client and a broadcast subscriber.
 * Initialization must come first: it builds both objects, gives the client the subscriber's
 * connection id and authenticates, and only then sets the flag that the other operations test.
 * Requests turn the caller's struct into a TrackInfo and pass it to the client, and the
 * single-record add, update and remove calls copy it back on success. Events travel the other way,
 * through onEvent to the stored callback, one at a time under callbackMutex.
 */
#include "TolvaneLinkLibWrapper.h"

#include "TolvaneLinkServicePathProvider.h"
#include "TrackInfoConverter.h"

using E = TolvaneLinkServiceErrorCode;

TolvaneLinkLibWrapper::TolvaneLinkLibWrapper() = default;

TolvaneLinkLibWrapper::~TolvaneLinkLibWrapper()
{
    // The subscriber was given a raw pointer to the client, so it has to go first.
    subscriber.reset();
    client.reset();
}

E TolvaneLinkLibWrapper::initializeRcfClient (TolvaneLinkAPICallback newCallback, void* newUserData)
{
    if (newCallback == nullptr)
        return E::InvalidParameter;
    // Stored before the client and subscriber exist, so both values are in place by the time an
    // event can arrive.
    callback = newCallback;
    userData = newUserData;
    client = std::make_unique<TolvaneLinkClient> (TolvaneLinkServicePathProvider::getTolvaneLinkServerName(), this);
    subscriber = std::make_unique<AutoTolvaneLinkSubscriber> (TolvaneLinkServicePathProvider::getTolvaneLinkSubscriberName(),
                                                              TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName(),
                                                              client.get());
    // The id has to be set before authenticate runs. Without a subscription both steps are skipped
    // and the method ends with InternalException.
    if (subscriber->tolvaneLinkSubscriber != nullptr)
        client->setConnectionId (subscriber->tolvaneLinkSubscriber->getPublisherConnectionGuid());
    if (subscriber->tolvaneLinkSubscriber != nullptr && client->authenticate (TolvaneLinkService_Interface_Version) == E::Success)
    {
        // The first callback goes out before any broadcast the event thread holds.
        std::lock_guard<std::mutex> lock (callbackMutex);
        // Set under the lock that onEvent takes, so an event is either dropped before this point
        // or waits until the first callback has returned.
        initialized = true;
        callback (userData, 0, 0, 0);
    }
    // The specific code from a failed authenticate is not passed on; the caller sees
    // InternalException.
    return initialized ? E::Success : E::InternalException;
}

E TolvaneLinkLibWrapper::uninitialize (TrackInfo_t* info)
{
    if (! initialized)
        return E::ClientNotInitialized;
    TrackInfo record;
    TrackInfoConverter::convertTrackInfo (info, record);
    // The client type in the caller's record picks the request: DAW closes the DAW, any other type
    // closes an application. Nothing is written back to info.
    return record.clientType == ClientType::DAW ? client->closeDAW (record) : client->closeApplication (record);
}

E TolvaneLinkLibWrapper::addTrackInfo (TrackInfo_t* info)
{
    if (! initialized)
        return E::ClientNotInitialized;
    TrackInfo record;
    TrackInfoConverter::convertTrackInfo (info, record);
    const auto result = client->addTrackInfo (record);
    // On failure the caller's struct keeps the values it came with.
    if (result == E::Success)
        TrackInfoConverter::convertTrackInfoToAPI (record, info);
    return result;
}

E TolvaneLinkLibWrapper::updateTrackInfo (TrackInfo_t* info)
{
    if (! initialized)
        return E::ClientNotInitialized;
    TrackInfo record;
    TrackInfoConverter::convertTrackInfo (info, record);
    const auto result = client->updateTrackInfo (record);
    if (result == E::Success)
        TrackInfoConverter::convertTrackInfoToAPI (record, info);
    return result;
}

E TolvaneLinkLibWrapper::removeTrackInfo (TrackInfo_t* info)
{
    if (! initialized)
        return E::ClientNotInitialized;
    TrackInfo record;
    TrackInfoConverter::convertTrackInfo (info, record);
    const auto result = client->removeTrackInfo (record);
    if (result == E::Success)
        TrackInfoConverter::convertTrackInfoToAPI (record, info);
    return result;
}

E TolvaneLinkLibWrapper::updateTrackInfos (int count, TrackInfo_t* infos)
{
    if (! initialized)
        return E::ClientNotInitialized;
    const auto records = TrackInfoConverter::convertTrackInfos (count, infos);
    // An empty conversion result is rejected here, before the client is asked. Unlike the
    // single-record update, this path writes nothing back.
    if (records.empty())
        return E::InvalidParameter;
    return client->updateTrackInfos (records);
}

E TolvaneLinkLibWrapper::getTrackInfos (int* count, TrackInfo_t** infos)
{
    if (! initialized)
        return E::ClientNotInitialized;
    if (count == nullptr || infos == nullptr)
        return E::InvalidParameter;
    std::vector<TrackInfo> records;
    const auto result = client->getTrackInfos (records);
    // Both outputs are written only on success, so after an error the caller must not read them.
    // The new array belongs to the caller until destroyTrackInfos gets it back.
    if (result == E::Success)
    {
        *count = static_cast<int> (records.size());
        *infos = TrackInfoConverter::createTrackInfos_t (records);
    }
    return result;
}

E TolvaneLinkLibWrapper::destroyTrackInfos (TrackInfo_t** infos)
{
    if (! initialized)
        return E::ClientNotInitialized;
    if (infos == nullptr || *infos == nullptr)
        return E::InvalidParameter;
    // Accepts only an array that getTrackInfos handed out. Clearing the pointer afterwards makes a
    // repeated call return InvalidParameter instead of freeing twice.
    delete[] *infos;
    *infos = nullptr;
    return E::Success;
}

void TolvaneLinkLibWrapper::onEvent (const CallbackInfo& info)
{
    // One callback at a time, also while Initialize makes its first one.
    std::lock_guard<std::mutex> lock (callbackMutex);
    // Events that arrive before initialization has finished are dropped, not queued.
    if (! initialized || callback == nullptr)
        return;
    // The lock is held during the call, so a slow callback delays the events behind it.
    callback (userData, static_cast<int32_t> (info.reason), static_cast<int32_t> (info.subreason), info.value);
}
