#include "CMyWebSocket.h"

#include "CMyThread.h"
#include "CMyTimer.h"
#include "LogRedaction.h"
#include "LogText.h"
#include "ShortShutdownConfig.h"
#include "WebSocketLibraryInit.h"

#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>
#include <asio/ssl/host_name_verification.hpp>

#include <openssl/ssl.h>

#include <mutex>
#include <unordered_map>

namespace
{
// A relay that neither answers the TLS shutdown nor closes TCP holds the connection a second.
using ClientConfig = ShortShutdownConfig<websocketpp::config::asio_tls_client, 1000>;
using Client = websocketpp::client<ClientConfig>;
using ConnectionPtr = Client::connection_ptr;
using SslContext = websocketpp::lib::asio::ssl::context;
constexpr int kLogLevel = 8;
// How long a close waits for the relay's answer (and, after it, for the relay to drop TCP).
constexpr long kCloseHandshakeTimeoutMs = 1000;

// What the senders and the event loop share about the send queue. The library keeps the queue's
// size without a lock of its own for readers, so only the loop touches the queue: every send is
// posted there, and the loop publishes the size it sees. Shared, so a posted send never outlives it.
struct SendQueue
{
    std::atomic<size_t> loopSeenBytes { 0 };    // queue size the loop saw after its last send
    std::atomic<size_t> postedBytes { 0 };      // bytes posted to the loop and not yet queued
    std::atomic<uint64_t> dropped { 0 };        // binary messages refused for back-pressure
    std::atomic<bool> refreshPosted { false };  // a size refresh is on its way to the loop
};

uint64_t connectionKey (const websocketpp::connection_hdl& hdl)
{
    const auto locked = hdl.lock();
    return reinterpret_cast<uint64_t> (locked.get());
}
} // namespace

struct CMyWebSocket::Impl
{
    explicit Impl (Options o) : options (std::move (o)), client (std::make_shared<Client>()) {}

    // Copies of both shared references, taken under the lock (they are replaced on the
    // message thread while other threads use them). The connection is released before the
    // client: a connection must never outlive the client's event loop.
    struct Refs
    {
        std::shared_ptr<Client> client;
        ConnectionPtr connection;
    };
    Refs getRefs() const
    {
        std::lock_guard<std::mutex> lock (refsMutex);
        return { client, connection };
    }
    bool hasConnection() const
    {
        std::lock_guard<std::mutex> lock (refsMutex);
        return connection != nullptr;
    }
    std::shared_ptr<Client> getClient() const
    {
        std::lock_guard<std::mutex> lock (refsMutex);
        return client;
    }
    // Once the connection is closed or failed nothing on the loop matters any more: its socket is
    // closed and the loop stopped, whatever the relay still does with TCP (a read it never
    // answers, a pong deadline), so that the driver task ends now. Driver thread.
    void endLoop (const websocketpp::connection_hdl& hdl)
    {
        std::shared_ptr<Client> loop;
        {
            std::lock_guard<std::mutex> lock (refsMutex);
            loop = loopClient.lock();
        }
        if (loop == nullptr)
            return;
        websocketpp::lib::error_code ec;
        if (auto con = loop->get_con_from_hdl (hdl, ec))
            con->get_socket().lowest_layer().close (ec);
        loop->stop();
    }

    Options options;
    mutable std::mutex refsMutex;
    std::shared_ptr<Client> client;
    ConnectionPtr connection;
    std::string url;
    std::atomic<bool> failed { false };
    std::atomic<bool> open { false };
    std::shared_ptr<SendQueue> sendQueue = std::make_shared<SendQueue>();
    std::weak_ptr<Client> loopClient; // set on the message thread before the loop starts
    CMyThread driver { "driver" };
    std::unordered_map<uint64_t, std::unique_ptr<CMyTimer>> timers; // driver thread and destructor only
};

CMyWebSocket::CMyWebSocket() : CMyWebSocket (Options {}) {}

CMyWebSocket::CMyWebSocket (Options options) : m (std::make_unique<Impl> (std::move (options)))
{
    PrimeWebSocketLibrary();
    m->timers.max_load_factor (1.0f);
}

CMyWebSocket::~CMyWebSocket()
{
    callback = nullptr;
    Disconnect (true);
    // A loop left running by an earlier asynchronous disconnect still calls our handlers.
    if (m->driver.isThreadRunning())
        m->driver.Exit (true);
    for (auto& t : m->timers)
        t.second->Stop();
    m->timers.clear();
}

bool CMyWebSocket::Init (std::string url)
{
    LogText ("Connect", "[03] CMyWebSocket::InitWebSocket");
    if (IsConnected())
        Disconnect (true);
    m->url = std::move (url);

    auto client = m->getClient();
    if (client == nullptr)
        return false;
    try
    {
        client->set_access_channels (websocketpp::log::alevel::all);
        client->set_error_channels (websocketpp::log::elevel::all);
        client->clear_access_channels (websocketpp::log::alevel::frame_header | websocketpp::log::alevel::frame_payload);
        client->init_asio();
    }
    catch (const std::exception& e)
    {
        LogText ("Connect", "init_asio failed: %s", e.what());
        return false;
    }

    Impl* impl = m.get();
    client->set_open_handler ([this, impl] (websocketpp::connection_hdl hdl) {
        LogText ("Connect", "[08] clientpp: on open");
        {
            // Audio packets must not wait for the previous one's acknowledgement (Nagle).
            websocketpp::lib::error_code ec;
            if (auto client = impl->getClient())
                if (auto con = client->get_con_from_hdl (hdl, ec))
                    con->get_socket().lowest_layer().set_option (websocketpp::lib::asio::ip::tcp::no_delay (true), ec);
        }
        impl->open = true;
        auto timer = std::make_unique<CMyTimer>();
        std::weak_ptr<Client> weakClient = impl->getClient();
        timer->Start (impl->options.pingIntervalMs, [weakClient, hdl] {
            // The ping of this connection; the library arms the pong deadline.
            // Run on the event loop: the library's pong deadline timer is not guarded by
            // its connection lock, so the ping must come from the loop's own thread.
            if (auto c = weakClient.lock())
                websocketpp::lib::asio::post (c->get_io_service(), [weakClient, hdl] {
                    if (auto loopClient = weakClient.lock())
                    {
                        websocketpp::lib::error_code ec;
                        loopClient->ping (hdl, "", ec);
                    }
                });
        });
        const auto key = connectionKey (hdl);
        auto& slot = impl->timers[key];
        if (slot)
            slot->Stop();
        slot = std::move (timer);
        if (auto* cb = callback.load())
        {
            cb->OnConnectionState (IsConnected(), impl->failed.load());
            cb->Log ("WebSocket connected, signaling ready", kLogLevel);
        }
    });
    auto removeTimer = [impl] (const websocketpp::connection_hdl& hdl) {
        const auto it = impl->timers.find (connectionKey (hdl));
        if (it != impl->timers.end())
        {
            it->second->Stop();
            impl->timers.erase (it);
        }
    };
    client->set_close_handler ([this, impl, removeTimer] (websocketpp::connection_hdl hdl) {
        LogText ("clientpp", "on close");
        impl->open = false;
        removeTimer (hdl);
        if (auto* cb = callback.load())
        {
            cb->OnConnectionState (IsConnected(), impl->failed.load());
            cb->Log ("WebSocket closed", kLogLevel);
        }
        impl->endLoop (hdl);
    });
    client->set_fail_handler ([this, impl, removeTimer] (websocketpp::connection_hdl hdl) {
        impl->failed = true;
        impl->open = false;
        LogText ("clientpp", "on fail");
        removeTimer (hdl);
        if (auto* cb = callback.load())
        {
            cb->OnConnectionState (IsConnected(), impl->failed.load());
            cb->Log ("WebSocket error", kLogLevel);
        }
        impl->endLoop (hdl);
    });
    client->set_message_handler ([this] (websocketpp::connection_hdl, Client::message_ptr msg) {
        auto* cb = callback.load();
        const auto& payload = msg->get_payload();
        if (msg->get_opcode() == websocketpp::frame::opcode::binary)
        {
            if (cb != nullptr)
                cb->OnData (std::vector<uint8_t> (payload.begin(), payload.end()));
            return;
        }
        LogText ("clientpp", "on message: %s", RedactForLog (payload).c_str());
        if (cb != nullptr)
            cb->OnData (std::string (payload));
    });
    client->set_ping_handler ([] (websocketpp::connection_hdl, std::string) {
        LogText ("clientpp", "on ping");
        return true; // the library answers with a pong
    });
    client->set_pong_timeout_handler ([this, impl] (websocketpp::connection_hdl, std::string) {
        impl->failed = true;
        if (auto* cb = callback.load())
            cb->RequestDisconnect();
    });
    client->set_tls_init_handler ([impl] (websocketpp::connection_hdl) -> std::shared_ptr<SslContext> {
        try
        {
            auto ctx = std::make_shared<SslContext> (SslContext::sslv23);
            ctx->set_options (SslContext::default_workarounds | SslContext::no_sslv2 | SslContext::no_sslv3
                              | SslContext::single_dh_use | SslContext::no_compression);
            SSL_CTX_set_min_proto_version (ctx->native_handle(), TLS1_2_VERSION);
            ctx->set_verify_mode (websocketpp::lib::asio::ssl::verify_peer);
            if (impl->options.useSystemTrustStore)
                ctx->set_default_verify_paths();
            if (! impl->options.caFile.empty())
                ctx->load_verify_file (impl->options.caFile);
            // The certificate must name the URL's host (or IP literal); SNI is sent by the library.
            const websocketpp::uri uri (impl->url);
            ctx->set_verify_callback (websocketpp::lib::asio::ssl::host_name_verification (uri.get_host()));
            return ctx;
        }
        catch (const std::exception& e)
        {
            LogText ("clientpp", "TLS context failed: %s", e.what());
            return nullptr; // fails the connection
        }
    });
    client->set_pong_timeout (static_cast<long> (m->options.pongTimeoutMs));
    return Connect();
}

bool CMyWebSocket::Connect()
{
    LogText ("Connect", "[04] CMyWebSocket::Connect");
    if (IsConnected())
        Disconnect (true);
    if (auto* cb = callback.load())
        cb->Log ("Connect", kLogLevel);

    auto client = m->getClient();
    if (client == nullptr)
        return false;
    websocketpp::lib::error_code ec;
    ConnectionPtr con;
    try
    {
        con = client->get_connection (m->url, ec);
    }
    catch (const std::exception&)
    {
        con = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock (m->refsMutex);
        m->connection = ec ? nullptr : con;
    }
    m->failed = false;
    if (ec || con == nullptr)
        return false;
    con->set_close_handshake_timeout (kCloseHandshakeTimeoutMs);

    LogText ("Connect", "[05] clientpp::connect");
    client->connect (con);

    {
        std::lock_guard<std::mutex> lock (m->refsMutex);
        m->loopClient = client;
    }
    LogText ("Connect", "[06] driver start thread");
    if (! m->driver.isThreadRunning())
        m->driver.startThread (juce::Thread::Priority::normal);
    m->driver.RunAsync ([client] {
        LogText ("Connect", "[07] driver run");
        try
        {
            if (client->stopped()) // an earlier connection of this endpoint ended its loop
                client->reset();
            client->run();
            LogText ("Disconnect", "[06] driver run ended");
        }
        catch (...)
        {
            // The loop failed; the worker stays until its exit.
        }
    });
    return true;
}

void CMyWebSocket::Disconnect (bool sync)
{
    LogText ("Disconnect", "[03] CMyWebSocket::Disconnect(%d)", sync ? 1 : 0);
    if (auto* cb = callback.load())
        cb->Log ("Disconnect", kLogLevel);

    const auto refs = m->getRefs();
    const auto& con = refs.connection;
    if (con == nullptr || refs.client == nullptr)
        return;
    LogText ("Disconnect", "[04] clientpp::close");
    // On the loop: the library answers the relay's own close there without the lock that
    // close() takes, so a close from this thread could run beside it on the same connection.
    // A loop that has already ended never runs it; the connection then goes with the loop.
    websocketpp::lib::asio::post (refs.client->get_io_service(), [con, loop = std::weak_ptr<Client> (refs.client)] {
        websocketpp::lib::error_code ec;
        try
        {
            con->close (websocketpp::close::status::normal, "", ec);
            // Still opening: there is no WebSocket to close yet, so the attempt ends here
            // instead of at the handshake's time-out.
            if (con->get_state() == websocketpp::session::state::connecting)
                if (auto client = loop.lock())
                {
                    con->get_socket().lowest_layer().close (ec);
                    client->stop();
                }
        }
        catch (...)
        {
            // A connection that no longer exists: nothing to close.
        }
    });
    LogText ("Disconnect", "[05] driver::Exit(%d)", sync ? 1 : 0);
    m->driver.Exit (sync);
    std::lock_guard<std::mutex> lock (m->refsMutex);
    m->connection = nullptr;
    m->client = nullptr; // the driver task keeps the client alive until its loop ends
}

bool CMyWebSocket::Send (std::string text)
{
    const auto refs = m->getRefs();
    if (refs.connection == nullptr || refs.client == nullptr || ! m->open)
        return false;
    LogText ("clientpp", "send(%s)", RedactForLog (text).c_str());
    // On the loop, in order with the audio packets.
    websocketpp::lib::asio::post (refs.client->get_io_service(), [con = refs.connection, queue = m->sendQueue, t = std::move (text)] {
        const auto ec = con->send (t, websocketpp::frame::opcode::text);
        queue->loopSeenBytes = con->get_buffered_amount();
        if (ec)
            LogText ("clientpp", "send - error (%s)", ec.message().c_str());
    });
    return true;
}

bool CMyWebSocket::Send (const nlohmann::json& message)
{
    // Compact, keys in ascending order (the library's map); bad UTF-8 is replaced, never thrown.
    return Send (message.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool CMyWebSocket::Send (std::vector<uint8_t> bytes)
{
    const auto refs = m->getRefs();
    if (refs.connection == nullptr || refs.client == nullptr || ! m->open)
        return false;
    auto& io = refs.client->get_io_service();
    const auto queue = m->sendQueue;
    // Back-pressure: a whole packet is dropped while the queue is over its cap.
    if (queue->loopSeenBytes + queue->postedBytes > m->options.sendQueueCapBytes)
    {
        ++queue->dropped;
        // The size seen by the loop only changes when it sends; ask it to look again.
        if (! queue->refreshPosted.exchange (true))
            websocketpp::lib::asio::post (io, [con = refs.connection, queue] {
                queue->loopSeenBytes = con->get_buffered_amount();
                queue->refreshPosted = false;
            });
        return false;
    }
    queue->postedBytes += bytes.size();
    websocketpp::lib::asio::post (io, [con = refs.connection, queue, b = std::move (bytes)] {
        queue->postedBytes -= b.size();
        con->send (b.data(), b.size(), websocketpp::frame::opcode::binary);
        queue->loopSeenBytes = con->get_buffered_amount();
    });
    return true;
}

bool CMyWebSocket::IsConnected() const
{
    return m->hasConnection() && m->open;
}

bool CMyWebSocket::IsRunning() const
{
    return m->driver.isThreadRunning();
}

bool CMyWebSocket::ForceClose (int timeoutMs)
{
    // Stop the event loop (the driver task returns), then ask the worker to end.
    // The running task keeps the client alive even after Disconnect released our reference.
    std::weak_ptr<Client> loop;
    {
        std::lock_guard<std::mutex> lock (m->refsMutex);
        loop = m->loopClient;
    }
    if (auto client = loop.lock())
        client->stop();
    m->driver.Exit (false);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (m->driver.isThreadRunning() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (2);
    return ! m->driver.isThreadRunning();
}

uint64_t CMyWebSocket::GetDroppedBinaryCount() const
{
    return m->sendQueue->dropped.load();
}
