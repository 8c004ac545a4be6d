#include "ui/player/VideoSurface.h"

#include "playback/VideoSession.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

VideoSurface::VideoSurface(VideoSession* session, QWidget* parent)
    : QOpenGLWidget(parent), m_session(session) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A renderer must be gone before its engine: the session says when, and waits.
    connect(session, &VideoSession::engineStopping, this, &VideoSurface::detach, Qt::DirectConnection);
    connect(session, &VideoSession::engineStarted, this, &VideoSurface::attach);
    // libmpv draws through one renderer at a time: a surface shown while another one
    // held it (the mini player under the full player) takes it up once it is free.
    connect(session, &VideoSession::rendererReleased, this, &VideoSurface::attach, Qt::QueuedConnection);
}

VideoSurface::~VideoSurface() {
    detach();
}

void* VideoSurface::procAddress(void* /*context*/, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}

void VideoSurface::initializeGL() {
    // The widget's context can be replaced (moved to another window); its renderer
    // goes with the old one.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &VideoSurface::detach,
            Qt::UniqueConnection);
    connect(this, &QOpenGLWidget::frameSwapped, this, &VideoSurface::reportSwap, Qt::UniqueConnection);
    attach();
}

void VideoSurface::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
    attach();
}

void VideoSurface::hideEvent(QHideEvent* event) {
    // libmpv draws into one renderer at a time: a hidden surface lets the next one
    // that is shown take the picture, and the video plays on meanwhile.
    detach();
    QOpenGLWidget::hideEvent(event);
}

void VideoSurface::reportSwap() {
    if (m_renderer) {
        m_renderer->reportSwap();
    }
}

void VideoSurface::attach() {
    if (m_renderer || !m_session || !m_session->hasEngine() || !context() || !isVisible()) {
        return;
    }
    makeCurrent();
    try {
        // libmpv calls back on one of its threads: only queue a repaint from there.
        m_renderer = m_session->createRenderer(&VideoSurface::procAddress, nullptr, [this] {
            QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
        });
    } catch (const std::exception& error) {
        qDebug().noquote() << "video surface without picture:" << error.what();
    }
    doneCurrent();
    update();
}

void VideoSurface::detach() {
    if (!m_renderer) {
        return;
    }
    // The renderer frees its OpenGL objects: the context must be current.
    makeCurrent();
    if (m_session) {
        m_session->releaseRenderer(std::move(m_renderer));
    }
    m_renderer.reset();
    doneCurrent();
    update();
}

void VideoSurface::paintGL() {
    if (!m_renderer) {
        QOpenGLFunctions* gl = context()->functions();
        gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // OpenGL framebuffers count rows from the bottom, libmpv's frames from the top:
    // without the flip every picture stands on its head.
    m_renderer->render(static_cast<int>(defaultFramebufferObject()), static_cast<int>(width() * ratio),
                       static_cast<int>(height() * ratio), true);
    ++m_frames;
    emit frameRendered();
}
