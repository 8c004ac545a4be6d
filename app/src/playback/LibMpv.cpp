/*
 * Loads libmpv at run time and forwards the program's libmpv calls through function pointers
 * resolved from it. One macro list names each function once and expands both into the pointer
 * struct, typed from the header's declarations, and into the resolve calls. The library is opened
 * on the first use of library() and its client API version is checked. If loading fails, every
 * pointer is reset to null and the error text is kept for load() to report. probe opens a given
 * file the same way without keeping it.
 */
#include "playback/LibMpv.h"

#include "platform/SharedLibrary.h"

namespace {

// Every function of libmpv the program calls, named as libmpv exports it.
#define RIZAZO_LIBMPV_FUNCTIONS(X)                                                                           \
    X(mpv_client_api_version)                                                                                \
    X(mpv_create)                                                                                            \
    X(mpv_initialize)                                                                                        \
    X(mpv_terminate_destroy)                                                                                 \
    X(mpv_error_string)                                                                                      \
    X(mpv_free)                                                                                              \
    X(mpv_set_option)                                                                                        \
    X(mpv_set_option_string)                                                                                 \
    X(mpv_set_property_string)                                                                               \
    X(mpv_get_property_string)                                                                               \
    X(mpv_set_property_async)                                                                                \
    X(mpv_get_property_async)                                                                                \
    X(mpv_command_async)                                                                                     \
    X(mpv_observe_property)                                                                                  \
    X(mpv_unobserve_property)                                                                                \
    X(mpv_wait_event)                                                                                        \
    X(mpv_set_wakeup_callback)                                                                               \
    X(mpv_request_log_messages)                                                                              \
    X(mpv_render_context_create)                                                                             \
    X(mpv_render_context_set_update_callback)                                                                \
    X(mpv_render_context_render)                                                                             \
    X(mpv_render_context_report_swap)                                                                        \
    X(mpv_render_context_free)

// The header's declarations give each pointer its type; nothing here links to libmpv.
struct Functions {
// Example expansion: decltype(&::mpv_create) mpv_create = nullptr; so each pointer has exactly the
// declared signature.
#define RIZAZO_LIBMPV_POINTER(name) decltype(&::name) name = nullptr;
    RIZAZO_LIBMPV_FUNCTIONS(RIZAZO_LIBMPV_POINTER)
#undef RIZAZO_LIBMPV_POINTER
};

struct Library {
    // A kept library stays loaded for the rest of the process, even when refused.
    Library(const std::string& fileName, bool kept) : file(fileName) {
        if (kept) {
            file.keep();
        }
// #name turns each entry into the exported symbol text, for example "mpv_create".
#define RIZAZO_LIBMPV_RESOLVE(name) file.resolve(functions.name, #name);
        RIZAZO_LIBMPV_FUNCTIONS(RIZAZO_LIBMPV_RESOLVE)
#undef RIZAZO_LIBMPV_RESOLVE
        if (file.usable()) {
            // The same major version, and at least the minor one the program was built with.
            const unsigned long version = functions.mpv_client_api_version();
            // The major version sits above bit 16. Example: a library at 2.3 passes for a build at
            // 2.1; 1.x, 3.x or 2.0 is refused.
            if ((version >> 16) != (MPV_CLIENT_API_VERSION >> 16) || version < MPV_CLIENT_API_VERSION) {
                file.refuse("it offers client API " + apiVersionText(version) + ", the program needs " +
                            apiVersionText(MPV_CLIENT_API_VERSION));
            }
        }
        if (!file.usable()) {
            // Clearing all pointers lets create and errorString detect an unusable library through
            // a null pointer.
            functions = {};
        }
    }

    static std::string apiVersionText(unsigned long version) {
        // Example: (2 << 16) | 3 prints as "2.3".
        return std::to_string(version >> 16) + "." + std::to_string(version & 0xffff);
    }

    SharedLibrary file;
    Functions functions;
};

// libmpv's file name carries the major version of its client API.
std::string defaultFileName() {
    // Example: a major version of 2 gives "libmpv.so.2".
    return "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16);
}

const Library& library() {
    // Kept: libmpv's threads and its libraries' exit handlers may run until the very end.
    static const Library loaded(defaultFileName(), true);
    return loaded;
}

const Functions& loaded() {
    return library().functions;
}

} // namespace

namespace libmpv {

const std::string& load() {
    // The error text recorded while loading or refusing the library.
    return library().file.error();
}

std::string probe(const std::string& fileName) {
    // Not kept, so its SharedLibrary is destroyed when probe returns and only the error text is
    // passed back.
    const Library candidate(fileName, false);
    return candidate.file.error();
}

mpv_handle* create() {
    // Returns null when libmpv is not loaded. The other wrappers call their pointers directly, so
    // they need a handle from a create that succeeded.
    return loaded().mpv_create ? loaded().mpv_create() : nullptr;
}

int initialize(mpv_handle* ctx) {
    return loaded().mpv_initialize(ctx);
}

void terminateDestroy(mpv_handle* ctx) {
    loaded().mpv_terminate_destroy(ctx);
}

const char* errorString(int error) {
    // Still gives readable text when loading failed, so error paths can always call it.
    return loaded().mpv_error_string ? loaded().mpv_error_string(error) : "libmpv is not loaded";
}

void free(void* data) {
    // libmpv requires memory it returns, such as the text from getPropertyString, to be released
    // through mpv_free.
    loaded().mpv_free(data);
}

int setOption(mpv_handle* ctx, const char* name, mpv_format format, void* data) {
    return loaded().mpv_set_option(ctx, name, format, data);
}

int setOptionString(mpv_handle* ctx, const char* name, const char* data) {
    return loaded().mpv_set_option_string(ctx, name, data);
}

int setPropertyString(mpv_handle* ctx, const char* name, const char* data) {
    return loaded().mpv_set_property_string(ctx, name, data);
}

char* getPropertyString(mpv_handle* ctx, const char* name) {
    return loaded().mpv_get_property_string(ctx, name);
}

int setPropertyAsync(mpv_handle* ctx, std::uint64_t replyId, const char* name, mpv_format format,
                     void* data) {
    return loaded().mpv_set_property_async(ctx, replyId, name, format, data);
}

int getPropertyAsync(mpv_handle* ctx, std::uint64_t replyId, const char* name, mpv_format format) {
    return loaded().mpv_get_property_async(ctx, replyId, name, format);
}

int commandAsync(mpv_handle* ctx, std::uint64_t replyId, const char** args) {
    return loaded().mpv_command_async(ctx, replyId, args);
}

int observeProperty(mpv_handle* ctx, std::uint64_t replyId, const char* name, mpv_format format) {
    return loaded().mpv_observe_property(ctx, replyId, name, format);
}

int unobserveProperty(mpv_handle* ctx, std::uint64_t replyId) {
    return loaded().mpv_unobserve_property(ctx, replyId);
}

mpv_event* waitEvent(mpv_handle* ctx, double timeout) {
    // Following libmpv: a timeout of 0 returns at once and a negative one waits until an event
    // arrives.
    return loaded().mpv_wait_event(ctx, timeout);
}

void setWakeupCallback(mpv_handle* ctx, void (*callback)(void* d), void* d) {
    // libmpv may invoke the callback from any of its threads, so it should only signal the owner's
    // own thread.
    loaded().mpv_set_wakeup_callback(ctx, callback, d);
}

int requestLogMessages(mpv_handle* ctx, const char* minLevel) {
    return loaded().mpv_request_log_messages(ctx, minLevel);
}

int renderContextCreate(mpv_render_context** res, mpv_handle* mpv, mpv_render_param* params) {
    return loaded().mpv_render_context_create(res, mpv, params);
}

void renderContextSetUpdateCallback(mpv_render_context* ctx, mpv_render_update_fn callback,
                                    void* callbackCtx) {
    loaded().mpv_render_context_set_update_callback(ctx, callback, callbackCtx);
}

int renderContextRender(mpv_render_context* ctx, mpv_render_param* params) {
    return loaded().mpv_render_context_render(ctx, params);
}

void renderContextReportSwap(mpv_render_context* ctx) {
    loaded().mpv_render_context_report_swap(ctx);
}

void renderContextFree(mpv_render_context* ctx) {
    loaded().mpv_render_context_free(ctx);
}

} // namespace libmpv
