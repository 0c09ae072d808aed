/*
 * Runs a TLS WebSocket relay on the loopback address, with one loop thread that executes the
 * handlers and routes text and binary messages between a session's owner and its clients.
 * Connections and sessions are touched on that thread alone, so they need no lock; public methods
 * that act on them post a task to it. Simple switches and counters are atomics. The records a
 * caller can read or wait for are guarded by one mutex, and the handlers signal the condition
 * variable after changing them.
 */
#include "RelayStandIn.h"

#include "../ShortShutdownConfig.h"
#include "../WebSocketLibraryInit.h"

#include <nlohmann/json.hpp>
#include <websocketpp/config/asio.hpp>
#include <websocketpp/server.hpp>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace
{
// A closed connection is reported at once instead of after the library's five seconds.
using RelayConfig = ShortShutdownConfig<websocketpp::config::asio_tls, 200>;
using Server = websocketpp::server<RelayConfig>;
using Hdl = websocketpp::connection_hdl;
using SslContext = websocketpp::lib::asio::ssl::context;
using HdlLess = std::owner_less<Hdl>;
} // namespace

struct RelayStandIn::Impl
{
    struct Conn
    {
        int number = 0;
        std::string role;
        // Empty while the connection belongs to no session; onBinary and leave both rely on that.
        std::string sessionId;
        uint32_t busId = 0;
        bool busIdAssigned = false;
    };
    struct Session
    {
        // A weak handle: it expires once the connection is gone, and that is how an ownerless
        // session is recognised.
        Hdl owner;
        std::string password;
        std::string name;
        // Kept as the original text so that a client joining later gets the same message as the
        // earlier ones.
        std::string lastConfiguration;
        std::set<Hdl, HdlLess> clients;
    };

    Server server;
    std::thread loop;
    uint16_t port = 0;
    std::atomic<bool> dropPongs { false };
    std::atomic<bool> refuseUpgrade { false };
    std::atomic<bool> keepPayloads { true };
    std::atomic<uint64_t> receivedCount { 0 };
    std::atomic<uint64_t> receivedBytes { 0 };

    // Loop-thread state.
    std::map<Hdl, Conn, HdlLess> conns;
    std::map<std::string, Session> sessions;
    int nextNumber = 1;
    uint32_t nextBusId = 2;
    std::atomic<bool> keepBusIds { false };
    std::atomic<bool> firstBusIdSet { false };
    std::atomic<uint32_t> firstBusId { 2 };

    // Shared with the test thread.
    mutable std::mutex mutex;
    // Serves callers waiting for records as well as a held loop, so every signal is notify_all and
    // each waiter checks its own condition.
    mutable std::condition_variable changed;
    std::vector<Received> received;
    std::vector<int> closeCodes;
    int pongs = 0;
    int pings = 0;
    int openCount = 0;
    bool loopHeld = false;
    struct CloseRequest
    {
        int code;
        std::string reason;
        bool thenHoldLoop;
    };
    // One-shot: the next message of any connection takes it, and a newer request replaces one not
    // yet taken.
    std::optional<CloseRequest> closeOnNextMessage;

    // The error-code overload keeps a send to a closing connection from throwing out of a handler;
    // the result is ignored.
    void send (const Hdl& h, const std::string& text)
    {
        websocketpp::lib::error_code ec;
        server.send (h, text, websocketpp::frame::opcode::text, ec);
    }

    void sendJson (const Hdl& h, const nlohmann::json& j) { send (h, j.dump()); }

    void sendDisconnect (const Hdl& h, int reason)
    {
        sendJson (h, { { "command", "disconnect" }, { "disconnectReason", reason } });
    }

    void sendStatus (const Hdl& h, const Session& s, const char* role)
    {
        sendJson (h, { { "command", "status" }, { "active", true }, { "clientsCount", s.clients.size() },
                       { "sessionName", s.name }, { "role", role } });
    }

    void onText (const Hdl& h, const std::string& text)
    {
        const auto j = nlohmann::json::parse (text, nullptr, false);
        // Malformed text parses to a discarded value, which is not an object, so this test covers
        // it too.
        if (! j.is_object() || ! j.contains ("command") || ! j["command"].is_string())
            return;
        const auto command = j["command"].get<std::string>();
        auto& conn = conns[h];
        if (command == "connect")
        {
            const auto role = j.value ("role", std::string());
            const auto id = j.value ("id", std::string());
            if (role == "owner")
            {
                auto it = sessions.find (id);
                // A live owner keeps its session and the newcomer gets reason 5. If the old owner
                // has expired, the entry is reused below, with its clients and last configuration
                // intact.
                if (it != sessions.end() && ! it->second.owner.expired())
                {
                    sendDisconnect (h, 5);
                    return;
                }
                auto& s = sessions[id];
                s.owner = h;
                s.password = j.value ("password", std::string());
                s.name = j.value ("sessionName", std::string());
                conn.role = "owner";
                conn.sessionId = id;
                sendStatus (h, s, "owner");
            }
            else
            {
                auto it = sessions.find (id);
                // Checked before the password, so an unknown id is answered with 4 and only an
                // existing session can answer 3.
                if (it == sessions.end() || it->second.owner.expired())
                {
                    sendDisconnect (h, 4);
                    return;
                }
                auto& s = it->second;
                if (s.password != j.value ("password", std::string()))
                {
                    sendDisconnect (h, 3);
                    return;
                }
                conn.role = "client";
                conn.sessionId = id;
                // Inserted before the status messages so that the count includes the newcomer: the
                // first client and the owner are both told 1.
                s.clients.insert (h);
                sendStatus (h, s, "client");
                if (! s.lastConfiguration.empty())
                    send (h, s.lastConfiguration);
                sendStatus (s.owner, s, "owner");
            }
        }
        else if (command == "configuration" && conn.role == "owner")
        {
            auto& s = sessions[conn.sessionId];
            s.lastConfiguration = text;
            for (const auto& c : s.clients)
                send (c, text);
        }
        else if (command == "disconnect")
        {
            // Ends only the membership; the socket stays open and may send another "connect".
            leave (h);
        }
    }

    // Takes the bytes by value because the id may be rewritten in place; the copy recorded by the
    // message handler keeps what the sender wrote.
    void onBinary (const Hdl& h, std::string bytes)
    {
        const auto it = conns.find (h);
        // At least 24 bytes guarantees that the source byte at 3 and the id field at 20 to 23
        // exist.
        if (it == conns.end() || it->second.sessionId.empty() || bytes.size() < 24)
            return;
        auto& conn = it->second;
        const auto sit = sessions.find (conn.sessionId);
        if (sit == sessions.end())
            return;
        auto& s = sit->second;
        // Byte 3 selects the route: 1 goes from the owner to the clients, 2 goes from any member
        // to all the others, and anything else is dropped, including a 1 sent by a client.
        const auto source = static_cast<uint8_t> (bytes[3]);
        websocketpp::lib::error_code ec;
        if (source == 1 && conn.role == "owner")
        {
            for (const auto& c : s.clients)
                server.send (c, bytes, websocketpp::frame::opcode::binary, ec);
        }
        else if (source == 2)
        {
            // The exchange consumes the request, so numbering restarts once per SetFirstTalkbackId
            // call. Connections that already have an id keep it.
            if (firstBusIdSet.exchange (false))
                nextBusId = firstBusId.load();
            if (! conn.busIdAssigned)
            {
                conn.busId = nextBusId++;
                conn.busIdAssigned = true;
            }
            // Written lowest byte first: id 258 (0x0102) becomes 2, 1, 0, 0.
            if (! keepBusIds)
                for (int i = 0; i < 4; ++i)
                    bytes[static_cast<size_t> (20 + i)] = static_cast<char> ((conn.busId >> (8 * i)) & 0xFF);
            std::vector<Hdl> members (s.clients.begin(), s.clients.end());
            if (! s.owner.expired())
                members.push_back (s.owner);
            for (const auto& member : members)
            {
                // Weak handles have no equality operator; two are the same connection when neither
                // orders before the other.
                const bool isSender = ! HdlLess() (member, h) && ! HdlLess() (h, member);
                if (! isSender)
                    server.send (member, bytes, websocketpp::frame::opcode::binary, ec);
            }
        }
    }

    // Reached from a "disconnect" message and again from the close handler. The first run clears
    // sessionId, so the second returns early and nobody is notified twice.
    void leave (const Hdl& h)
    {
        const auto it = conns.find (h);
        if (it == conns.end() || it->second.sessionId.empty())
            return;
        // Copied first, because the field is cleared before the lookup.
        const auto id = it->second.sessionId;
        const auto role = it->second.role;
        it->second.sessionId.clear();
        const auto sit = sessions.find (id);
        if (sit == sessions.end())
            return;
        auto& s = sit->second;
        if (role == "owner")
        {
            // Each client is detached as well as told, so its own later close finds no session to
            // leave. The erase has to come last, since the loop walks the set inside that entry.
            for (const auto& c : s.clients)
            {
                sendDisconnect (c, 2);
                const auto cit = conns.find (c);
                if (cit != conns.end())
                    cit->second.sessionId.clear();
            }
            sessions.erase (sit);
        }
        else
        {
            // Removed before the report, so with two clients the owner is told that one remains.
            s.clients.erase (h);
            if (! s.owner.expired())
                sendStatus (s.owner, s, "owner");
        }
    }

    // Posting never runs the task inside the call, so a task posted from a handler starts only
    // after that handler has returned.
    template <typename Fn>
    void onLoop (Fn&& fn)
    {
        websocketpp::lib::asio::post (server.get_io_service(), std::forward<Fn> (fn));
    }

    // Queues a task that holds the loop until loopHeld is cleared; `started` is set once it holds.
    // The caller has set loopHeld under the mutex.
    void holdLoop (std::shared_ptr<std::promise<void>> started)
    {
        onLoop ([this, started] {
            std::unique_lock<std::mutex> held (mutex);
            if (started)
                started->set_value();
            // Waiting releases the mutex, so other threads can still read the records while the
            // loop stands still.
            changed.wait (held, [this] { return ! loopHeld; });
        });
    }
};

RelayStandIn::RelayStandIn (const std::string& certFile, const std::string& keyFile) : m (std::make_unique<Impl>())
{
    PrimeWebSocketLibrary();
    auto& s = m->server;
    s.clear_access_channels (websocketpp::log::alevel::all);
    s.clear_error_channels (websocketpp::log::elevel::all);
    s.init_asio();
    s.set_reuse_addr (true);
    // Called for each connection, so the certificate and key files must stay readable while the
    // server accepts.
    s.set_tls_init_handler ([certFile, keyFile] (Hdl) {
        auto ctx = std::make_shared<SslContext> (SslContext::tls_server);
        ctx->set_options (SslContext::default_workarounds | SslContext::no_sslv2 | SslContext::no_sslv3);
        ctx->use_certificate_chain_file (certFile);
        ctx->use_private_key_file (keyFile, SslContext::pem);
        return ctx;
    });
    Impl* impl = m.get();
    // Returning false rejects the WebSocket handshake, so the open handler does not run for that
    // connection.
    s.set_validate_handler ([impl] (Hdl) { return ! impl->refuseUpgrade.load(); });
    s.set_open_handler ([impl] (Hdl h) {
        // With no_delay, small frames are sent at once instead of being held back to be merged.
        websocketpp::lib::error_code ec;
        if (auto con = impl->server.get_con_from_hdl (h, ec))
            con->get_socket().lowest_layer().set_option (websocketpp::lib::asio::ip::tcp::no_delay (true), ec);
        impl->conns[h].number = impl->nextNumber++;
        std::lock_guard<std::mutex> lock (impl->mutex);
        ++impl->openCount;
        impl->changed.notify_all();
    });
    s.set_close_handler ([impl] (Hdl h) {
        // Stays -1 when the connection can no longer be looked up.
        int code = -1;
        websocketpp::lib::error_code ec;
        if (auto con = impl->server.get_con_from_hdl (h, ec))
            code = con->get_remote_close_code();
        // Must precede the erase, because leave reads the session and role from the connection's
        // entry.
        impl->leave (h);
        impl->conns.erase (h);
        std::lock_guard<std::mutex> lock (impl->mutex);
        impl->closeCodes.push_back (code);
        --impl->openCount;
        impl->changed.notify_all();
    });
    // A failed connection never reached the open handler, so openCount and the close codes stay
    // untouched.
    s.set_fail_handler ([impl] (Hdl h) { impl->conns.erase (h); });
    s.set_message_handler ([impl] (Hdl h, Server::message_ptr msg) {
        const bool binary = msg->get_opcode() == websocketpp::frame::opcode::binary;
        // Both counters advance even when payloads are not kept, so long runs can be measured
        // without storing every message.
        impl->receivedBytes += msg->get_payload().size();
        ++impl->receivedCount;
        if (impl->keepPayloads)
        {
            std::lock_guard<std::mutex> lock (impl->mutex);
            impl->received.push_back ({ impl->conns[h].number, binary, msg->get_payload() });
            impl->changed.notify_all();
        }
        // The message is handled before any requested close, so its replies are queued ahead of
        // the close frame.
        if (binary)
            impl->onBinary (h, msg->get_payload());
        else
            impl->onText (h, msg->get_payload());
        std::optional<Impl::CloseRequest> close;
        {
            std::lock_guard<std::mutex> lock (impl->mutex);
            // Swapping under the lock takes the request and clears it in one step, so a single
            // message triggers it.
            close.swap (impl->closeOnNextMessage);
        }
        if (close)
        {
            websocketpp::lib::error_code ec;
            impl->server.close (h, static_cast<websocketpp::close::status::value> (close->code), close->reason, ec);
            if (close->thenHoldLoop)
            {
                // The close frame was written in the call above (the socket takes it at once);
                // everything after it waits.
                std::lock_guard<std::mutex> lock (impl->mutex);
                // If the loop is already marked as held, a holding task has been queued and a
                // second one is not needed. No promise is passed, since waiting here would block
                // the very thread that has to fulfil it.
                if (! impl->loopHeld)
                {
                    impl->loopHeld = true;
                    impl->holdLoop (nullptr);
                }
            }
        }
    });
    s.set_ping_handler ([impl] (Hdl, std::string) {
        std::lock_guard<std::mutex> lock (impl->mutex);
        ++impl->pings;
        impl->changed.notify_all();
        // Returning false suppresses the pong; the ping has been counted either way.
        return ! impl->dropPongs.load();
    });
    s.set_pong_handler ([impl] (Hdl, std::string) {
        std::lock_guard<std::mutex> lock (impl->mutex);
        ++impl->pongs;
        impl->changed.notify_all();
    });
    // Port 0 lets the system pick a free port, which can be read back only after listen.
    s.listen (websocketpp::lib::asio::ip::tcp::endpoint (websocketpp::lib::asio::ip::make_address ("127.0.0.1"), 0));
    websocketpp::lib::error_code ec;
    m->port = s.get_local_endpoint (ec).port();
    s.start_accept();
    // Started last, once the handlers and port are set. An exception leaving the thread function
    // would terminate the process, so it ends here.
    m->loop = std::thread ([impl] {
        try
        {
            impl->server.run();
        }
        catch (...)
        {
        }
    });
}

// The loop is released first, because a held loop could not run the closing task. The connections
// then get up to two seconds to finish their close before the loop is stopped, and the join
// ensures that no task still uses Impl when it is destroyed.
RelayStandIn::~RelayStandIn()
{
    SetLoopHeld (false);
    m->onLoop ([impl = m.get()] {
        websocketpp::lib::error_code ec;
        impl->server.stop_listening (ec);
        for (const auto& c : impl->conns)
            impl->server.close (c.first, websocketpp::close::status::going_away, "", ec);
    });
    {
        std::unique_lock<std::mutex> lock (m->mutex);
        m->changed.wait_for (lock, std::chrono::seconds (2), [&] { return m->openCount <= 0; });
    }
    m->server.stop();
    m->loop.join();
}

uint16_t RelayStandIn::Port() const
{
    return m->port;
}

std::string RelayStandIn::Url() const
{
    return "wss://127.0.0.1:" + std::to_string (m->port) + "/";
}

void RelayStandIn::SetDropPongs (bool drop)
{
    m->dropPongs = drop;
}

void RelayStandIn::SetKeepPayloads (bool keep)
{
    m->keepPayloads = keep;
}

uint64_t RelayStandIn::GetReceivedCount() const
{
    return m->receivedCount.load();
}

uint64_t RelayStandIn::GetReceivedBytes() const
{
    return m->receivedBytes.load();
}

// With a value, connections not yet numbered count up from it: 10 gives 10, then 11. With nullopt,
// the id written by the sender is passed on unchanged.
void RelayStandIn::SetFirstTalkbackId (std::optional<uint32_t> first)
{
    m->keepBusIds = ! first.has_value();
    if (first)
    {
        // Stored before the flag, so the loop thread cannot see the flag and still read the old
        // number.
        m->firstBusId = *first;
        m->firstBusIdSet = true; // the loop thread takes it up with the next talkback packet
    }
}

void RelayStandIn::SetRefuseUpgrade (bool refuse)
{
    m->refuseUpgrade = refuse;
}

void RelayStandIn::InjectText (const std::string& text)
{
    // The text is captured by copy because the task may run after this call has returned.
    m->onLoop ([impl = m.get(), text] {
        for (const auto& c : impl->conns)
            impl->send (c.first, text);
    });
}

void RelayStandIn::InjectBinary (const std::string& bytes)
{
    m->onLoop ([impl = m.get(), bytes] {
        websocketpp::lib::error_code ec;
        for (const auto& c : impl->conns)
            impl->server.send (c.first, bytes, websocketpp::frame::opcode::binary, ec);
    });
}

void RelayStandIn::SetLoopHeld (bool held)
{
    std::unique_lock<std::mutex> lock (m->mutex);
    // Repeating the current state does nothing, so a second holding task is not queued.
    if (held == m->loopHeld)
        return;
    m->loopHeld = held;
    m->changed.notify_all();
    if (! held)
        return;
    // The holding task needs this mutex before it can report that it has started, so waiting with
    // the lock held would stall both threads.
    lock.unlock();
    auto started = std::make_shared<std::promise<void>>();
    auto running = started->get_future();
    m->holdLoop (started);
    // Normally returns once the loop really stands still; the limit keeps the caller from hanging
    // if the task does not get to run.
    running.wait_for (std::chrono::seconds (5));
}

void RelayStandIn::PingAll()
{
    m->onLoop ([impl = m.get()] {
        websocketpp::lib::error_code ec;
        for (const auto& c : impl->conns)
            impl->server.ping (c.first, "relay", ec);
    });
}

void RelayStandIn::CloseAll (int code, const std::string& reason)
{
    m->onLoop ([impl = m.get(), code, reason] {
        websocketpp::lib::error_code ec;
        for (const auto& c : impl->conns)
            impl->server.close (c.first, static_cast<websocketpp::close::status::value> (code), reason, ec);
    });
}

void RelayStandIn::CloseOnNextMessage (int code, const std::string& reason, bool thenHoldLoop)
{
    std::lock_guard<std::mutex> lock (m->mutex);
    m->closeOnNextMessage = Impl::CloseRequest { code, reason, thenHoldLoop };
}

std::vector<RelayStandIn::Received> RelayStandIn::GetReceived() const
{
    std::lock_guard<std::mutex> lock (m->mutex);
    return m->received;
}

// Parses a copy of the records, so the loop thread is not blocked meanwhile. The original texts
// are returned in order of arrival, and only messages received while payloads were kept can be
// found.
std::vector<std::string> RelayStandIn::GetCommands (const std::string& command) const
{
    std::vector<std::string> out;
    for (const auto& r : GetReceived())
    {
        if (r.binary)
            continue;
        const auto j = nlohmann::json::parse (r.data, nullptr, false);
        if (j.is_object() && j.value ("command", std::string()) == command)
            out.push_back (r.data);
    }
    return out;
}

// Counts every match since the start, not just those after the call, so waiting for a repeated
// command needs the higher total.
bool RelayStandIn::WaitForCommand (const std::string& command, size_t count, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (GetCommands (command).size() >= count)
            return true;
        std::unique_lock<std::mutex> lock (m->mutex);
        // A message may arrive between the check and this wait, and its signal would be missed;
        // the 20 ms limit bounds that delay.
        m->changed.wait_for (lock, std::chrono::milliseconds (20));
    }
    // One last look catches a message that came during the final wait, and makes a zero timeout a
    // plain check.
    return GetCommands (command).size() >= count;
}

int RelayStandIn::GetPingCount() const
{
    std::lock_guard<std::mutex> lock (m->mutex);
    return m->pings;
}

int RelayStandIn::GetPongCount() const
{
    std::lock_guard<std::mutex> lock (m->mutex);
    return m->pongs;
}

// One entry per closed connection, in the order the closes were handled.
std::vector<int> RelayStandIn::GetCloseCodes() const
{
    std::lock_guard<std::mutex> lock (m->mutex);
    return m->closeCodes;
}

int RelayStandIn::GetOpenCount() const
{
    std::lock_guard<std::mutex> lock (m->mutex);
    return m->openCount;
}
