#pragma once
#include "RemoteCall/Wire.h"

#include <functional>
#include <map>
#include <tuple>
#include <utility>

namespace rcall {

// The dispatch table of one bound interface: for each method id, a handler that decodes the
// arguments, calls the servant and encodes the result and the in-out arguments.
class ServantBinding
{
public:
    // Decodes from `in`; for two-way methods appends the reply to `reply`.
    using Handler = std::function<void (Archive& in, Archive* reply)>;

    // Binds a two-way method; the signature decides which arguments come back.
    template <typename Obj, typename C, typename R, typename... P>
    void method (std::int32_t id, Obj& object, R (C::*function) (P...))
    {
        C* target = &object;
        handlers[id] = { false, [target, function] (Archive& in, Archive* reply) {
            std::tuple<std::decay_t<P>...> args;
            std::apply ([&in] (auto&... a) { ((void) (in & a), ...); }, args);
            in.expectEnd();
            R result = std::apply ([target, function] (auto&... a) { return (target->*function) (a...); }, args);
            if (reply != nullptr)
            {
                *reply & result;
                writeBack<P...> (*reply, args, std::index_sequence_for<P...>());
            }
        } };
    }

    // Binds a one-way method (no result, never answered).
    template <typename Obj, typename C, typename... P>
    void oneway (std::int32_t id, Obj& object, void (C::*function) (P...))
    {
        C* target = &object;
        handlers[id] = { true, [target, function] (Archive& in, Archive*) {
            std::tuple<std::decay_t<P>...> args;
            std::apply ([&in] (auto&... a) { ((void) (in & a), ...); }, args);
            in.expectEnd();
            std::apply ([target, function] (auto&... a) { (target->*function) (a...); }, args);
        } };
    }

    // The handler of `id`, or null; `isOneWay` tells how it must be called.
    const Handler* find (std::int32_t id, bool& isOneWay) const
    {
        const auto it = handlers.find (id);
        if (it == handlers.end())
            return nullptr;
        isOneWay = it->second.oneWay;
        return &it->second.handler;
    }

private:
    template <typename... P, typename Tuple, std::size_t... I>
    static void writeBack (Archive& reply, Tuple& args, std::index_sequence<I...>)
    {
        (writeBackOne<P> (reply, std::get<I> (args)), ...);
    }

    template <typename P, typename T>
    static void writeBackOne (Archive& reply, T& value)
    {
        if constexpr (isInOut<P>)
            reply & value;
    }

    struct Entry
    {
        bool oneWay = false;
        Handler handler;
    };
    std::map<std::int32_t, Entry> handlers;
};

} // namespace rcall
