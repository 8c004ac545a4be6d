#pragma once

#include <QOpenGLWidget>
#include <QPointer>

#include <memory>

class VideoRenderer;
class VideoSession;

// Shows the video of a session: libmpv draws each frame into this widget's OpenGL
// framebuffer, letter-boxed in black. The surface follows the session's engine:
// it draws through a renderer while there is one and shows black otherwise. Only a
// surface on screen draws; the video plays on while none does.
class VideoSurface : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit VideoSurface(VideoSession* session, QWidget* parent = nullptr);
    ~VideoSurface() override;

    // Frames of the video drawn so far, for the curious (and for tests).
    long long framesRendered() const { return m_frames; }

signals:
    void frameRendered();

protected:
    void initializeGL() override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void attach();
    void detach();
    void reportSwap();
    static void* procAddress(void* context, const char* name);

    QPointer<VideoSession> m_session;
    std::unique_ptr<VideoRenderer> m_renderer;
    long long m_frames = 0;
};
