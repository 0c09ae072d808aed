/*
 * Defines a calculator interface with replies and a one-way ticker interface, together with the
 * record and the servant that the calculator tests use. In each interface the numeric ids tie the
 * two ends together: ClientT sends a call under an id, and bind registers the servant's method
 * under the same id. ClientT inherits its sending functions from a template base, so the same
 * typed wrappers can sit on different senders. A new method therefore needs an id, a bind line and
 * a wrapper whose types agree.
 */
#pragma once
// Small interfaces that exercise the remote-call layer in its tests.
#include "RemoteCall/ClientStub.h"
#include "RemoteCall/ServantBinding.h"
#include "RemoteCall/Session.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// A record with every kind of field.
struct Sample
{
    std::int32_t number = 0;
    std::string name;
    bool flag = false;
    std::vector<std::int64_t> values;

    // The archive meets the fields in this order, so both ends of a call need the same list in the
    // same order.
    void serialize (rcall::Archive& archive) { archive & number & name & flag & values; }
};

struct I_Calculator
{
    static const char* getInterfaceName() { return "I_Calculator"; }
    // Ids count up from 0, so Id_add is 0 and Id_note is 5. Inserting one in the middle renumbers
    // those after it, and both processes must then be rebuilt.
    enum : std::int32_t { Id_add, Id_echo, Id_whoAmI, Id_sleepFor, Id_grow, Id_note };

    template <typename Impl>
    static void bind (rcall::ServantBinding& binding, Impl& impl)
    {
        binding.method (Id_add, impl, &Impl::add);
        binding.method (Id_echo, impl, &Impl::echo);
        binding.method (Id_whoAmI, impl, &Impl::whoAmI);
        binding.method (Id_sleepFor, impl, &Impl::sleepFor);
        binding.method (Id_grow, impl, &Impl::grow);
        // Registered as one-way to match the oneway call in ClientT::note; the caller gets no
        // result back.
        binding.oneway (Id_note, impl, &Impl::note);
    }

    template <typename Base>
    class ClientT : public Base
    {
    public:
        template <typename Target>
        explicit ClientT (Target&& target) : Base (std::forward<Target> (target), getInterfaceName()) {}

        // The first template argument is the result type and the rest are the parameter types. The
        // word template is required because Base is a dependent type; without it the < would be
        // read as less-than.
        std::int32_t add (std::int32_t a, std::int32_t b) { return this->template call<std::int32_t, std::int32_t, std::int32_t> (Id_add, a, b); }
        bool echo (const std::string& in, std::string& out) { return this->template call<bool, const std::string&, std::string&> (Id_echo, in, out); }
        std::int64_t whoAmI (std::string& userData) { return this->template call<std::int64_t, std::string&> (Id_whoAmI, userData); }
        std::int32_t sleepFor (std::int32_t ms) { return this->template call<std::int32_t, std::int32_t> (Id_sleepFor, ms); }
        std::int32_t grow (const Sample& in, Sample& inOut) { return this->template call<std::int32_t, const Sample&, Sample&> (Id_grow, in, inOut); }
        void note (const std::string& text) { this->template oneway<const std::string&> (Id_note, text); }
    };
    using Client = ClientT<rcall::ClientStub>;
};

// The servant of I_Calculator.
class Calculator
{
public:
    std::int32_t add (std::int32_t a, std::int32_t b) { return a + b; }
    bool echo (const std::string& in, std::string& out)
    {
        out = in + "!";
        return true;
    }
    std::int64_t whoAmI (std::string& userData)
    {
        // Reads the session's user data before replacing it, so a second call on the same session
        // reports "seen" if nothing else has changed it in between.
        auto& session = rcall::getCurrentSession();
        userData = session.getResponseUserData();
        session.setResponseUserData ("seen");
        return static_cast<std::int64_t> (session.getId());
    }
    std::int32_t sleepFor (std::int32_t ms)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        return ms;
    }
    // Merges in into inOut and returns the combined number of values: 2 in one and 3 in the other
    // give 5. The flag is flipped whatever in.flag holds.
    std::int32_t grow (const Sample& in, Sample& inOut)
    {
        inOut.number += in.number;
        inOut.name += in.name;
        inOut.flag = ! inOut.flag;
        inOut.values.insert (inOut.values.end(), in.values.begin(), in.values.end());
        return static_cast<std::int32_t> (inOut.values.size());
    }
    void note (const std::string& text)
    {
        // Stored before the atomic counter rises, so a thread that sees the new count can read the
        // matching text, as long as no further note arrives.
        lastNote = text;
        ++notes;
    }
    std::string lastNote;
    std::atomic<int> notes { 0 };
};

// A one-way broadcast interface.
struct I_Ticker
{
    static const char* getInterfaceName() { return "I_Ticker"; }
    enum : std::int32_t { Id_tick, Id_bulk };

    // Impl needs no common base class, only methods with these names and fitting signatures, so
    // different recorders can serve the same topic.
    template <typename Impl>
    static void bind (rcall::ServantBinding& binding, Impl& impl)
    {
        binding.oneway (Id_tick, impl, &Impl::tick);
        binding.oneway (Id_bulk, impl, &Impl::bulk);
    }

    template <typename Base>
    class ClientT : public Base
    {
    public:
        template <typename Target>
        explicit ClientT (Target&& target) : Base (std::forward<Target> (target), getInterfaceName()) {}

        void tick (std::int64_t sequence) { this->template oneway<std::int64_t> (Id_tick, sequence); }
        void bulk (std::int64_t sequence, const std::string& padding) { this->template oneway<std::int64_t, const std::string&> (Id_bulk, sequence, padding); }
    };
};
