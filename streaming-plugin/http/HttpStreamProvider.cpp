#include "HttpStreamProvider.h"

#include "HttpRequestSigner.h"
#include "HttpRequestThreadData.h"
#include "IsoTimeText.h"
#include "SigningKeyFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

// Everything a request thread touches. The provider and every running request thread hold it,
// so a thread never touches a destroyed provider.
struct HttpStreamProvider::Shared
{
    explicit Shared (Options o) : options (std::move (o)) {}

    const Options options;

    std::mutex ownerMutex;                       // guards owner; every owner callback runs under it
    HttpStreamResponseOwner* owner = nullptr;    // not owned
    std::atomic<bool> closing { false };         // set by the provider's destructor

    std::mutex requestsMutex;                    // guards requests, each request's stream and runningThreads
    std::map<HttpRequestThreadData*, std::shared_ptr<HttpRequestThreadData>> requests;
    int runningThreads = 0;
    std::condition_variable threadsEnded;
    // Requests that left the table (finished or cancelled) whose thread is still to be joined.
    std::vector<std::shared_ptr<HttpRequestThreadData>> leftRequests;

    // Joins the threads that have ended; they are past their last step, so this does not block.
    void joinEndedThreads()
    {
        auto ended = [] (const std::shared_ptr<HttpRequestThreadData>& d) {
            if (! d->m_ended)
                return false;
            d->m_thread.join();
            return true;
        };
        leftRequests.erase (std::remove_if (leftRequests.begin(), leftRequests.end(), ended), leftRequests.end());
    }
};

namespace {

// Calls fn with the owner under the owner lock, unless the request was cancelled or no owner is set.
template <typename SharedState, typename Fn>
void tellOwner (SharedState& shared, const HttpRequestThreadData& data, Fn&& fn)
{
    std::lock_guard<std::mutex> ownerLock (shared.ownerMutex);
    if (data.m_cancelled.load() || shared.owner == nullptr)
        return;
    fn (*shared.owner);
}

enum class BodyResult { complete, tooLarge, cancelled };

// Reads the stream to its end into text, within the size cap, stopping early once cancelled.
BodyResult readBody (juce::InputStream& stream, const std::atomic<bool>& cancelled, size_t maxBytes, juce::String& text)
{
    const auto announced = stream.getTotalLength();
    if (announced > 0 && static_cast<juce::uint64> (announced) > maxBytes)
        return BodyResult::tooLarge;

    juce::MemoryOutputStream bytes;
    char buffer[16384];
    for (;;)
    {
        if (cancelled.load())
            return BodyResult::cancelled;
        const int n = stream.read (buffer, static_cast<int> (sizeof (buffer)));
        if (n <= 0)
            break;
        if (bytes.getDataSize() + static_cast<size_t> (n) > maxBytes)
            return BodyResult::tooLarge;
        bytes.write (buffer, static_cast<size_t> (n));
    }
    // The same decoding as InputStream::readEntireStreamAsString (UTF-8, or UTF-16 with a mark).
    text = bytes.toString();
    return BodyResult::complete;
}

} // namespace

HttpStreamProvider::HttpStreamProvider()
    : HttpStreamProvider (Options { [] { return SigningKeyFile (SigningKeyFile::defaultLocation()).read(); } })
{
}

HttpStreamProvider::HttpStreamProvider (Options options)
    : shared (std::make_shared<Shared> (std::move (options)))
{
}

HttpStreamProvider::~HttpStreamProvider()
{
    shared->closing = true;
    cancelHttpRequests();

    // Cancelled threads end at their next step. Waiting for and joining them keeps the plug-in's
    // code from running on after the host unloads it; a thread that takes longer is detached and
    // still ends safely, as everything it touches is shared with it.
    std::unique_lock<std::mutex> lock (shared->requestsMutex);
    shared->threadsEnded.wait_for (lock, std::chrono::milliseconds (destructorWaitMs),
                                   [this] { return shared->runningThreads == 0; });
    shared->joinEndedThreads();
    for (auto& data : shared->leftRequests)
        data->m_thread.detach();
    shared->leftRequests.clear();
}

void HttpStreamProvider::setHttpStreamResponseOwner (HttpStreamResponseOwner* owner)
{
    std::lock_guard<std::mutex> ownerLock (shared->ownerMutex);
    shared->owner = owner;
}

void HttpStreamProvider::run (const juce::URL& url, const juce::String& body, const int& timeoutMs,
                              std::shared_ptr<HttpStreamResponseContext> context)
{
    auto data = std::make_shared<HttpRequestThreadData>();

    // Holding the owner lock makes this request's own callbacks come after the first one.
    std::lock_guard<std::mutex> ownerLock (shared->ownerMutex);
    bool refused = false;
    {
        std::lock_guard<std::mutex> requestsLock (shared->requestsMutex);
        shared->joinEndedThreads();
        if (shared->runningThreads >= shared->options.maxRunningRequests)
        {
            refused = true;
        }
        else
        {
            const auto entry = shared->requests.emplace (data.get(), data).first;
            ++shared->runningThreads;
            try
            {
                data->m_thread = std::thread (&HttpStreamProvider::requestThread, shared, data, url, body, timeoutMs, context);
            }
            catch (...)
            {
                shared->requests.erase (entry);
                --shared->runningThreads;
                throw;
            }
        }
    }

    if (shared->owner == nullptr)
        return;
    shared->owner->onUpdate (true, false, context);
    if (refused)
    {
        shared->owner->onUpdate (false, true, context);
        shared->owner->onResponse (tooManyRequestsText, context);
    }
}

void HttpStreamProvider::cancelHttpRequests()
{
    // The owner lock makes the cancellation atomic with respect to callbacks: once this returns,
    // no callback of a cancelled request is running or will start.
    std::lock_guard<std::mutex> ownerLock (shared->ownerMutex);
    std::lock_guard<std::mutex> requestsLock (shared->requestsMutex);
    for (auto& entry : shared->requests)
    {
        auto& data = *entry.second;
        data.m_cancelled = true;
        if (auto* web = dynamic_cast<juce::WebInputStream*> (data.m_stream.get()))
            web->cancel();   // makes a pending connect or read return
        shared->leftRequests.push_back (entry.second);
    }
    shared->requests.clear();
}

int HttpStreamProvider::runningRequestThreads() const
{
    std::lock_guard<std::mutex> requestsLock (shared->requestsMutex);
    return shared->runningThreads;
}

void HttpStreamProvider::requestThread (std::shared_ptr<Shared> shared, std::shared_ptr<HttpRequestThreadData> data,
                                        juce::URL url, juce::String body, int timeoutMs,
                                        std::shared_ptr<HttpStreamResponseContext> context)
{
    // Nothing may leave a thread function; a failure here ends the request without a callback.
    try
    {
        performRequest (*shared, *data, url, body, timeoutMs, context);
    }
    catch (...)
    {
    }

    std::lock_guard<std::mutex> requestsLock (shared->requestsMutex);
    data->m_stream.reset();
    if (! shared->closing)
    {
        const auto entry = shared->requests.find (data.get());
        if (entry != shared->requests.end())
        {
            shared->leftRequests.push_back (entry->second);
            shared->requests.erase (entry);
        }
    }
    data->m_ended = true;
    --shared->runningThreads;
    shared->threadsEnded.notify_all();
}

void HttpStreamProvider::performRequest (Shared& shared, HttpRequestThreadData& data, const juce::URL& url,
                                         const juce::String& body, int timeoutMs,
                                         const std::shared_ptr<HttpStreamResponseContext>& context)
{
    juce::String text;
    auto stream = createStream (shared, url, body, timeoutMs, text);

    if (stream != nullptr)
    {
        // The stream is in the table before it connects, so a cancel can end the attempt too.
        {
            std::lock_guard<std::mutex> requestsLock (shared.requestsMutex);
            if (data.m_cancelled)
                return;
            data.m_stream = stream;
        }

        const bool connected = stream->connect (nullptr);

        std::lock_guard<std::mutex> requestsLock (shared.requestsMutex);
        if (data.m_cancelled)
            return;
        // isError reads state that a cancel changes, so it is asked under the table's lock.
        if (! connected || stream->isError())
        {
            data.m_stream.reset();
            stream.reset();
            text = failedToConnectText;
        }
    }

    tellOwner (shared, data, [&] (HttpStreamResponseOwner& owner) { owner.onUpdate (false, true, context); });

    if (stream != nullptr)
    {
        if (readBody (*stream, data.m_cancelled, shared.options.maxResponseBytes, text) == BodyResult::tooLarge)
            text = responseTooLargeText;
        std::lock_guard<std::mutex> requestsLock (shared.requestsMutex);
        data.m_stream.reset();
    }

    tellOwner (shared, data, [&] (HttpStreamResponseOwner& owner) { owner.onResponse (text, context); });
}

std::shared_ptr<juce::WebInputStream> HttpStreamProvider::createStream (const Shared& shared, const juce::URL& url,
                                                                        const juce::String& body, int timeoutMs,
                                                                        juce::String& failure)
{
    std::shared_ptr<juce::WebInputStream> stream;
    if (body.isEmpty())
    {
        stream = std::make_shared<juce::WebInputStream> (url, false);
    }
    else
    {
        // The key is read for each signed request, so a changed setting takes effect at once.
        const auto key = shared.options.signingKey ? shared.options.signingKey() : std::nullopt;
        if (! key || ! SigningKeyFile::isWellFormed (*key))
        {
            failure = noSigningKeyText;
            return nullptr;
        }
        const auto time = IsoTimeText::now();
        const auto signature = HttpRequestSigner::signature (juce::String (key->c_str()), time, body);
        stream = std::make_shared<juce::WebInputStream> (url.withPOSTData (body), false);
        stream->withExtraHeaders (HttpRequestSigner::extraHeaders (signature, time));
    }

    if (timeoutMs != 0)
        stream->withConnectionTimeout (timeoutMs);
    stream->withNumRedirectsToFollow (maxRedirects);
    return stream;
}
