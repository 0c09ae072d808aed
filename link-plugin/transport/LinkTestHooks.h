#pragma once
// Points inside the transport where a test program may stop or slow a link instance. They
// exist only in the test build of the transport (TOLVANE_LINK_TEST_HOOKS, the library that the
// helper program `link_transport_peer` links); the plug-in's build has none.
#ifdef TOLVANE_LINK_TEST_HOOKS

namespace tolvane::link::testhooks {

using Hook = void (*)();

// Called inside a sender attach after its walk of the records and before it claims one.
extern Hook beforeClaim;

} // namespace tolvane::link::testhooks

#endif
