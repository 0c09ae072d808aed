#pragma once
#include "PublisherInterfaces.h"
#include "SafeQueue.h"
#include "TolvaneLinkInterface.h"
#include "TolvaneLinkThreadBase.h"

#include "RemoteCall/Publisher.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

// The service's broadcast worker: its thread owns the publisher server and sends every queued
// item's CallbackInfo to all subscribers with one one-way call, in queue order.
class TolvaneLinkPublisher : public TolvaneLinkThreadBase, public Publisher, public SessionManagerClient
{
public:
    // Items kept while nothing sends them; later ones are dropped with a log line.
    static constexpr std::size_t maxQueuedItems = 10000;

    // A publisher for the socket at `path`.
    explicit TolvaneLinkPublisher (const std::string& path);
    // Stops the thread.
    ~TolvaneLinkPublisher() override;

    // Requests the stop, wakes the thread and joins it.
    bool stop() override;
    // The thread's body: server, publisher, serving loop.
    void threadMainLoop() override;

    void pushItem (const SubscriberInfo& item) override;
    void pushItems (const std::vector<SubscriberInfo>& items) override;
    bool isSubscriptionLive (const std::string& connectionId) override;
    void setSessionManager (SessionManager* manager) override;

    // Sends one broadcast: 0, or -7 on a transport failure.
    TolvaneLinkServiceErrorCode publish (const CallbackInfo& info);
    // Number of items waiting.
    std::size_t getQueueSize() { return queue.size(); }
    // Why the thread could not serve (the remote-call error), empty while it serves or never failed.
    std::string getErrorText();

private:
    void processQueueItems();
    void waitForItem();
    bool enqueue (const SubscriberInfo& item);
    bool onSubscriberConnect (rcall::Session& session, const std::string& topic);
    void onSubscriberDisconnect (rcall::Session& session, const std::string& topic);

    const std::string path;
    std::mutex publisherMutex;
    std::shared_ptr<rcall::Publisher<I_TolvaneLinkCallbackService>> publisher;
    SafeQueue<SubscriberInfo> queue;
    std::mutex waitMutex;
    std::condition_variable waitCondition;
    std::mutex managerMutex;   // held while a report runs, so a manager can be unset safely
    SessionManager* sessionManager = nullptr;
    std::atomic<bool> overflowLogged { false };
    std::mutex errorTextMutex;
    std::string errorText;
};
