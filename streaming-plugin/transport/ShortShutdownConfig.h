#pragma once
#include <websocketpp/transport/asio/endpoint.hpp>

// The websocketpp asio configuration `Base` whose TLS socket shutdown waits at most `ShutdownMs`
// for the peer's answer (the library's own wait is five seconds), so that a peer that neither
// answers nor closes TCP does not hold a closed connection for long.
template <typename Base, long ShutdownMs>
struct ShortShutdownConfig : public Base
{
    typedef ShortShutdownConfig type;
    typedef Base base;
    struct transport_config : public Base::transport_config
    {
        static const long timeout_socket_shutdown = ShutdownMs;
    };
    typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;
};
