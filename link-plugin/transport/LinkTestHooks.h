#pragma once
// Points inside the transport where a test program may stop or slow a link instance. They
// exist only in the test build of the transport (TOLVANE_LINK_TEST_HOOKS, the library that the
// helper program `link_transport_peer` links); the plug-in's build has none.
#ifdef TOLVANE_LINK_TEST_HOOKS

namespace tolvane::link::testhooks {

using Hook = void (*)();

// Called inside a sender attach after its walk of the records and before it claims one.
extern Hook beforeClaim;
// Called when the session mutex's object has been judged ours and made, before it is used.
extern Hook afterMutexJudged;
// Called inside a sender attach between its two sections under the mutex: the segment is
// mapped, the instance not yet counted in.
extern Hook betweenSections;
// Called inside an append after the place was won and its owner word stored, before the
// record's other marks are written.
extern Hook afterOwnerStore;

// Runs a hook if one is set.
inline void run (Hook hook)
{
    if (hook != nullptr)
        hook();
}

} // namespace tolvane::link::testhooks

#endif
