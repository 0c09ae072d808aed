// Runtime options of the ASan+UBSan build's test programs and test hosts.
//
// GCC 12's LeakSanitizer records the dynamic TLS blocks of every thread through its
// __tls_get_addr hook, and takes a block that begins 16 bytes into a page for the block of an old
// glibc, whose range it then reads from the 16 bytes before it. The leak check scans that bogus
// range and faults ("Tracer caught signal 11"), which ends the program with a failure. A plug-in
// module's blocks land there now and then, so a program that loaded one failed its exit check at
// random. Without the hook the check still reaches what those blocks point to: glibc allocates
// them on the heap, from a table of the thread's own that the check scans.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
