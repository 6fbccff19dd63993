#include "game/openssl_loader.h"

#include <dlfcn.h>

#include "platform/text.h"

namespace {

OpenSsl table;
bool loaded = false;
const char* library_name = kOpenSslLibrary;

// Looks up one function; false with dlerror's words in why when it is missing.
template <typename Function>
bool find(void* library, const char* name, Function* out, char* why, size_t why_size) {
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) {
        const char* error = dlerror();
        format_bounded(why, why_size, "can't load %s: %s", library_name,
                       error != nullptr ? error : name);
        return false;
    }
    *out = reinterpret_cast<Function>(address);
    return true;
}

}  // namespace

bool openssl_load(char* why, size_t why_size) {
    if (loaded) return true;
    // RTLD_LOCAL: the door calls OpenSSL only through the table.
    void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        format_bounded(why, why_size, "can't load %s: %s", library_name,
                       error != nullptr ? error : "unknown error");
        return false;
    }
    OpenSsl found;
#define TALIVER_OPENSSL_FIND(name)                           \
    if (!find(library, #name, &found.name, why, why_size)) { \
        dlclose(library);                                    \
        return false;                                        \
    }
    TALIVER_OPENSSL_FUNCTIONS(TALIVER_OPENSSL_FIND)
#undef TALIVER_OPENSSL_FIND
    // The library stays open for the rest of the visit: OpenSSL keeps
    // state of its own that a later session reuses.
    table = found;
    loaded = true;
    return true;
}

const OpenSsl& openssl() {
    return table;
}

bool openssl_loaded() {
    return loaded;
}

void openssl_use_library(const char* library) {
    library_name = library != nullptr ? library : kOpenSslLibrary;
    table = OpenSsl{};
    loaded = false;
}
