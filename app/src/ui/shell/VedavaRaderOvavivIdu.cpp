#include "VedavaRaderOvavivIdu.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "state/PlaybackService.h"
#include "ui/StartupScreen.h"
#include "ui/auth/AuthScreen.h"
#include "ui/library/LibraryPage.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/player/PlayerControls.h"
#include "ui/player/VideoPort.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/ShortcutsSheet.h"
#include "ui/theme/AppTheme.h"
#include "ui/tv/AndroidTvShell.h"
#include "ui/widgets/Sheet.h"
#include "ui/widgets/SnackBar.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Percent per press of the volume keys.
constexpr int kVolumeStep = 5;

// Imports or enqueues what was dropped, then says what came of it on the screen it
// was dropped on.
QCoro::Task<> dropped(QPointer<QWidget> screen, AppState& state, QStringList paths, bool enqueue) {
    try {
        if (enqueue) {
            co_await state.enqueuePaths(paths);
        } else {
            co_await state.importPaths(paths);
        }
    } catch (...) {
        // The status message says why; it is shown below.
    }
    if (screen && screen->isVisible() && state.statusMessage()) {
        SnackBar::show(screen, *state.statusMessage());
    }
}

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
    setAcceptDrops(true);
    showContent(choose(state));
    connect(&state, &AppState::changed, this, &VedavaRaderOvavivIdu::refresh);
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationHidden || s == Qt::ApplicationSuspended) {
            leftSight();
        }
    });
}

VedavaRaderOvavivIdu::Content VedavaRaderOvavivIdu::choose(const AppState& state) {
    if (!state.ready()) {
        return Content::progress;
    }
    if (!state.session()) {
        return Content::auth;
    }
    return AndroidTvShell::looksLikeTv ? Content::tv : Content::shell;
}

void VedavaRaderOvavivIdu::refresh() {
    const Content next = choose(m_state);
    if (next == m_content) {
        return;
    }
    showContent(next);
}

void VedavaRaderOvavivIdu::showContent(Content content) {
    m_content = content;
    switch (content) {
    case Content::progress:
        m_navigator->setBase(new StartupScreen);
        break;
    case Content::auth:
        m_navigator->setBase(new AuthScreen(m_state));
        break;
    case Content::shell:
        m_navigator->setBase(new HomeShell(m_state));
        break;
    case Content::tv:
        m_navigator->setBase(new AndroidTvShell(m_state));
        break;
    }
}

QStringList VedavaRaderOvavivIdu::droppedPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    return paths;
}

void VedavaRaderOvavivIdu::dragEnterEvent(QDragEnterEvent* event) {
    const bool signedIn = m_content == Content::shell || m_content == Content::tv;
    if (signedIn && !droppedPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void VedavaRaderOvavivIdu::dropEvent(QDropEvent* event) {
    const QStringList paths = droppedPaths(event->mimeData());
    if (paths.isEmpty() || (m_content != Content::shell && m_content != Content::tv)) {
        return;
    }
    event->acceptProposedAction();
    const bool onPlayer = qobject_cast<NowPlayingScreen*>(m_navigator->top()) != nullptr;
    startDetached(dropped(QPointer<QWidget>(m_navigator->top()), m_state, paths, onPlayer),
                  QStringLiteral("drop"));
}

bool VedavaRaderOvavivIdu::handleKey(QKeyEvent* key) {
    QWidget* focus = QApplication::focusWidget();
    const bool typing = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                        qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const int code = key->key();
    // The media keys work from anywhere in the window; Space is left to the focused
    // control first (see handleUnclaimedKey). The skips work except while typing
    // (where Ctrl+arrows edit the text).
    if (!key->isAutoRepeat() && PlayerControls::mediaKey(m_state, code)) {
        return true;
    }
    if ((code == Qt::Key_Right || code == Qt::Key_Left) && mods == Qt::ControlModifier && !typing) {
        PlaybackService& playback = m_state.playback();
        if (playback.queueEmpty()) {
            return false;
        }
        startDetached(code == Qt::Key_Right ? playback.skipToNext() : playback.skipToPrevious(),
                      QStringLiteral("shortcut"));
        return true;
    }
    if ((code == Qt::Key_Up || code == Qt::Key_Down) && mods == Qt::ControlModifier && !typing) {
        m_state.preferences().stepVolume(code == Qt::Key_Up ? kVolumeStep : -kVolumeStep);
        return true;
    }
    if (code == Qt::Key_M && mods == Qt::NoModifier && !typing && !key->isAutoRepeat()) {
        m_state.preferences().setMuted(!m_state.preferences().muted());
        return true;
    }
    if (code == Qt::Key_F && mods == Qt::ControlModifier && m_content == Content::shell) {
        focusLibrarySearch();
        return true;
    }
    if ((code == Qt::Key_F1 || (code == Qt::Key_Question && !typing)) && !Sheet::current(this)) {
        Sheet* sheet = makeShortcutsSheet(this);
        sheet->open();
        return true;
    }
    return false;
}

bool VedavaRaderOvavivIdu::handleUnclaimedKey(QKeyEvent* key) {
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier || key->isAutoRepeat()) {
        return false;
    }
    if (key->key() == Qt::Key_Space) {
        return PlayerControls::togglePlayPause(m_state);
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // Buttons outside dialogs leave Enter to their window; here it presses them.
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (button && button->window() == this && button->isVisible() && button->isEnabled()) {
            button->animateClick();
            return true;
        }
    }
    return false;
}

void VedavaRaderOvavivIdu::focusLibrarySearch() {
    auto* shell = qobject_cast<HomeShell*>(m_navigator->base());
    if (!shell) {
        return;
    }
    if (Sheet* sheet = Sheet::current(this)) {
        sheet->dismiss();
    }
    m_navigator->popAll();
    // The library on show stays as it is (sub-tab, words typed): a tab is built afresh
    // only when it is chosen anew.
    if (shell->currentTab() != 1) {
        shell->setTab(1);
    }
    if (auto* page = qobject_cast<LibraryPage*>(shell->page())) {
        page->searchField()->setFocus(Qt::ShortcutFocusReason);
        page->searchField()->selectAll();
    }
}

void VedavaRaderOvavivIdu::leftSight() {
    if (m_content == Content::shell || m_content == Content::tv) {
        m_state.pauseVideoInBackground();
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
    if (watched == this && event->type() == QEvent::WindowStateChange && isMinimized()) {
        leftSight();
    }
    if (watched == this && event->type() == QEvent::Hide) {
        leftSight();
    }
    if (event->type() == QEvent::KeyPress && (m_content == Content::shell || m_content == Content::tv)) {
        auto* target = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (target && target->window() == this && handleKey(key)) {
            return true;
        }
        // The event reaches the window itself only when no control on the way took it.
        if (target == this && handleUnclaimedKey(key)) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
