#include "VedavaRaderOvavivIdu.h"

#include "state/AppState.h"
#include "ui/StartupScreen.h"
#include "ui/auth/AuthScreen.h"
#include "ui/player/PlayerControls.h"
#include "ui/player/VideoPort.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/Navigator.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Whether this platform draws OpenGL at all (a headless one may not: there an OpenGL
// widget brings the window down instead).
bool openGlAvailable() {
    QOpenGLContext context;
    return context.create();
}

} // namespace

VedavaRaderOvavivIdu::VedavaRaderOvavivIdu(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_navigator(new Navigator(this)) {
    setWindowTitle(QStringLiteral("Rizazo Dedod Oruzor"));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setObjectName(QStringLiteral("root"));
    setMinimumSize(360, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    if (VideoPort::of(state) && openGlAvailable()) {
        // The video surfaces draw with OpenGL, and the first one to join a window that
        // is already on screen makes Qt build that window afresh: a black flash when
        // the shell with the mini player replaces the sign-in screen. A window that
        // holds a (never shown) OpenGL widget from the start is made for it at once.
        auto* glReady = new QOpenGLWidget(this);
        glReady->setObjectName(QStringLiteral("openGlReady"));
        glReady->setFixedSize(1, 1);
        glReady->hide();
    }
    m_content = choose(state);
    switch (m_content) {
    case Content::progress:
        m_navigator->setBase(new StartupScreen);
        break;
    case Content::auth:
        m_navigator->setBase(new AuthScreen(state));
        break;
    case Content::shell:
        m_navigator->setBase(new HomeShell(state));
        break;
    }
    connect(&state, &AppState::changed, this, &VedavaRaderOvavivIdu::refresh);
    qApp->installEventFilter(this);
}

VedavaRaderOvavivIdu::Content VedavaRaderOvavivIdu::choose(const AppState& state) {
    if (!state.ready()) {
        return Content::progress;
    }
    if (!state.session()) {
        return Content::auth;
    }
    return Content::shell;
}

void VedavaRaderOvavivIdu::refresh() {
    const Content next = choose(m_state);
    if (next == m_content) {
        return;
    }
    m_content = next;
    switch (next) {
    case Content::progress:
        m_navigator->setBase(new StartupScreen);
        break;
    case Content::auth:
        m_navigator->setBase(new AuthScreen(m_state));
        break;
    case Content::shell:
        m_navigator->setBase(new HomeShell(m_state));
        break;
    }
}

void VedavaRaderOvavivIdu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppTheme::background());
    if (!m_painted) {
        m_painted = true;
        // Announced after this paint returns, so the frame is out before work starts.
        QTimer::singleShot(0, this, &VedavaRaderOvavivIdu::firstFramePainted);
    }
}

bool VedavaRaderOvavivIdu::eventFilter(QObject* watched, QEvent* event) {
    // Space plays and pauses from anywhere in the window, except while typing.
    if (event->type() == QEvent::KeyPress && m_content == Content::shell) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* target = qobject_cast<QWidget*>(watched);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && target &&
            target->window() == this && !key->isAutoRepeat()) {
            QWidget* focus = QApplication::focusWidget();
            const bool typing = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                                qobject_cast<QPlainTextEdit*>(focus) ||
                                qobject_cast<QAbstractSpinBox*>(focus);
            if (!typing && PlayerControls::togglePlayPause(m_state)) {
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
