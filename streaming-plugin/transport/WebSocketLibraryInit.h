#pragma once
#include <websocketpp/common/network.hpp>

// websocketpp finds the machine's byte order on the first call of its 64-bit byte swap, through a
// static that it writes unguarded; two event loops in one process (two plug-in instances) would
// race on it. Making that first call once, before any loop starts, leaves only reads afterwards.
inline void PrimeWebSocketLibrary()
{
    static const bool primed = (websocketpp::lib::net::_htonll (0), true);
    (void) primed;
}
