#pragma once

#include <functional>

struct mpv_handle;
struct mpv_render_context;

// Draws the video of one player into OpenGL framebuffers. Made by the player for a
// surface; all calls, including destruction, happen on the surface's thread with
// its OpenGL context current. It must be destroyed before its player is: players
// announce their end (VideoSession::engineStopping) for that.
class VideoRenderer {
public:
    // How the renderer finds OpenGL functions: the surface's context resolves them.
    using ProcAddress = void* (*)(void* context, const char* name);

    ~VideoRenderer();
    VideoRenderer(const VideoRenderer&) = delete;
    VideoRenderer& operator=(const VideoRenderer&) = delete;

    // Draws the current frame into framebuffer `fbo` (0 for the default one) of the
    // given size in device pixels, upside down for targets whose origin is at the top.
    void render(int fbo, int width, int height, bool flipY);
    // Tells the player that the frame reached the screen (for its frame timing).
    void reportSwap();
    // Frames drawn so far.
    long long framesRendered() const { return m_frames; }

private:
    friend class VideoPlayer;
    VideoRenderer(mpv_handle* mpv, mpv_render_context* context, std::function<void()> onUpdate);
    static void updateCallback(void* self);

    mpv_handle* m_mpv;
    mpv_render_context* m_context;
    std::function<void()> m_onUpdate;
    long long m_frames = 0;
};
