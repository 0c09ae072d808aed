#pragma once
#include <dlfcn.h>

// JUCE installs its forgiving X error handler only in stand-alone applications; without a
// window manager (bare Xvfb) some window-manager atoms do not exist and Xlib's default
// handler would end a test program on the first BadAtom. Window tests ignore X errors.
inline void tolerateXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}
