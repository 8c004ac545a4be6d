#pragma once

#include <mpv/client.h>
#include <mpv/render.h>

#include <cstdint>
#include <string>

// libmpv, loaded when first needed instead of with the program: it brings some 230
// libraries (ffmpeg, the video output stacks) whose loading would otherwise delay
// every start before the first frame. The functions below are libmpv's own, reached
// through the loaded library; the players call these instead of mpv_* directly.
namespace libmpv {

// Loads the library the program was built against, once; later calls, from any
// thread, return the same outcome. Empty when it is loaded, else why it is not.
const std::string& load();

// Opens the named library as libmpv without keeping it: its reason for refusing
// it (the file missing, a function missing, another client API), empty when
// usable. For checks and tests; the players use load().
std::string probe(const std::string& fileName);

// Without the library, create() gives null (load() says why) and errorString()
// a text of its own; the others need a handle, so they are only reached with it.
mpv_handle* create();
int initialize(mpv_handle* ctx);
void terminateDestroy(mpv_handle* ctx);
const char* errorString(int error);
void free(void* data);
int setOption(mpv_handle* ctx, const char* name, mpv_format format, void* data);
int setOptionString(mpv_handle* ctx, const char* name, const char* data);
int setPropertyString(mpv_handle* ctx, const char* name, const char* data);
char* getPropertyString(mpv_handle* ctx, const char* name);
int setPropertyAsync(mpv_handle* ctx, std::uint64_t replyId, const char* name, mpv_format format, void* data);
int getPropertyAsync(mpv_handle* ctx, std::uint64_t replyId, const char* name, mpv_format format);
int commandAsync(mpv_handle* ctx, std::uint64_t replyId, const char** args);
int observeProperty(mpv_handle* ctx, std::uint64_t replyId, const char* name, mpv_format format);
int unobserveProperty(mpv_handle* ctx, std::uint64_t replyId);
mpv_event* waitEvent(mpv_handle* ctx, double timeout);
void setWakeupCallback(mpv_handle* ctx, void (*callback)(void* d), void* d);
int requestLogMessages(mpv_handle* ctx, const char* minLevel);

int renderContextCreate(mpv_render_context** res, mpv_handle* mpv, mpv_render_param* params);
void renderContextSetUpdateCallback(mpv_render_context* ctx, mpv_render_update_fn callback,
                                    void* callbackCtx);
int renderContextRender(mpv_render_context* ctx, mpv_render_param* params);
void renderContextReportSwap(mpv_render_context* ctx);
void renderContextFree(mpv_render_context* ctx);

} // namespace libmpv
