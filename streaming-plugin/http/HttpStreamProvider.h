#pragma once
#include "HttpStreamClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct HttpRequestThreadData;

// The plug-in's HTTP client for the file service: every run starts one thread that sends one
// request and reports to the registered owner. Requests still running when the provider is
// destroyed are cancelled and end by themselves without calling anyone.
class HttpStreamProvider : public HttpStreamClient
{
public:
    // Gives the signing key when a request is signed; empty when none is set. Called on request threads.
    using SigningKeySource = std::function<std::optional<std::string>()>;

    // Where the signing key comes from and the caps on running threads and response size.
    struct Options
    {
        SigningKeySource signingKey;          // empty: no request can be signed
        int maxRunningRequests = 16;          // threads still running, cancelled ones included
        size_t maxResponseBytes = 4u << 20;   // larger bodies are reported as too large
    };

    // The answer when no connection opened.
    static constexpr const char* failedToConnectText = "Failed to connect";
    // The answer when a body must be signed and no well-formed signing key is set.
    static constexpr const char* noSigningKeyText = "No signing key";
    // The answer when the response body is larger than the cap.
    static constexpr const char* responseTooLargeText = "Response too large";
    // The answer when the cap on running requests is reached; run reports it before returning.
    static constexpr const char* tooManyRequestsText = "Too many requests";
    // Redirects followed before a request fails.
    static constexpr int maxRedirects = 5;
    // Longest the destructor waits for cancelled request threads to end.
    static constexpr int destructorWaitMs = 2000;

    // A provider that reads the signing key from SigningKeyFile's default place.
    HttpStreamProvider();
    // A provider with the given key source and caps.
    explicit HttpStreamProvider (Options options);
    // Cancels every running request and waits briefly for their threads to end.
    ~HttpStreamProvider() override;

    HttpStreamProvider (const HttpStreamProvider&) = delete;
    HttpStreamProvider& operator= (const HttpStreamProvider&) = delete;

    // Replaces the owner under the owner lock; no callback to the previous one runs after this returns.
    void setHttpStreamResponseOwner (HttpStreamResponseOwner* owner) override;
    // Starts one request thread and tells the owner (true, false) before returning.
    void run (const juce::URL& url, const juce::String& body, const int& timeoutMs,
              std::shared_ptr<HttpStreamResponseContext> context) override;

    // Abandons every running request: none of them calls the owner after this returns.
    void cancelHttpRequests();
    // Request threads still running, cancelled ones included.
    int runningRequestThreads() const;

private:
    struct Shared;
    static void requestThread (std::shared_ptr<Shared> shared, std::shared_ptr<HttpRequestThreadData> data,
                               juce::URL url, juce::String body, int timeoutMs,
                               std::shared_ptr<HttpStreamResponseContext> context);
    static void performRequest (Shared& shared, HttpRequestThreadData& data, const juce::URL& url,
                                const juce::String& body, int timeoutMs,
                                const std::shared_ptr<HttpStreamResponseContext>& context);
    static std::shared_ptr<juce::WebInputStream> createStream (const Shared& shared, const juce::URL& url,
                                                               const juce::String& body, int timeoutMs,
                                                               juce::String& failure);

    std::shared_ptr<Shared> shared;
};
