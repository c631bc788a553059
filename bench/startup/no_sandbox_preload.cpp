// libkaldo-bench-no-sandbox.so: LD_PRELOAD it into the product to start it with the web
// process sandbox left off, the one difference from the product as shipped. The start-up
// benchmark measures the sandbox's cost with it; the product itself has no such switch.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

extern "C" void webkit_web_context_set_sandbox_enabled(WebKitWebContext* context, gboolean /*enabled*/) {
    using Setter = void (*)(WebKitWebContext*, gboolean);
    static const auto real = reinterpret_cast<Setter>(dlsym(RTLD_NEXT, "webkit_web_context_set_sandbox_enabled"));
    if (real != nullptr) real(context, FALSE);
}
