/*
 * Shows one short message per window as a rounded bar, centred near the bottom. show() dismisses
 * any bar already on show in that window, then creates a new child of the window that belongs to
 * the requesting screen. Each bar watches the window, to place itself again on resize, and the
 * screen, to dismiss itself when that is hidden or destroyed; a single-shot timer also ends it.
 * dismiss() marks the bar with a "dismissed" property before deletion, so current() skips it while
 * deleteLater is pending.
 */
#include "SnackBar.h"

#include "ui/theme/AppTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {
constexpr const char* kObjectName = "snackBar";
}

bool SnackBar::show(QWidget* screen, const QString& text, std::chrono::milliseconds duration) {
    if (!screen || !screen->isVisible()) {
        return false;
    }
    QWidget* window = screen->window();
    if (SnackBar* old = current(window)) {
        old->dismiss();
    }
    auto* bar = new SnackBar(window, screen, text, duration);
    // Qualified, because the static show declared in this class hides QWidget::show.
    bar->QWidget::show();
    bar->raise();
    return true;
}

SnackBar* SnackBar::current(QWidget* window) {
    if (!window) {
        return nullptr;
    }
    for (SnackBar* bar :
         window->findChildren<SnackBar*>(QString::fromLatin1(kObjectName), Qt::FindDirectChildrenOnly)) {
        if (!bar->property("dismissed").toBool()) {
            return bar;
        }
    }
    return nullptr;
}

SnackBar::SnackBar(QWidget* window, QWidget* screen, const QString& text, std::chrono::milliseconds duration)
    : QWidget(window), m_screen(screen), m_label(new QLabel(text, this)), m_timer(new QTimer(this)) {
    setObjectName(QString::fromLatin1(kObjectName));
    setAttribute(Qt::WA_DeleteOnClose);
    m_label->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(m_label);
    m_timer->setSingleShot(true);
    m_timer->start(duration);
    connect(m_timer, &QTimer::timeout, this, &SnackBar::dismiss);
    window->installEventFilter(this);
    screen->installEventFilter(this);
    connect(screen, &QObject::destroyed, this, &SnackBar::dismiss);
    place();
}

QString SnackBar::text() const {
    return m_label->text();
}

void SnackBar::place() {
    QWidget* window = parentWidget();
    // Leaves 16 pixels on each side: a 400-wide window gives 368, a 1000-wide one is capped at
    // 560, and below 152 the 120 minimum applies.
    const int width = std::min(560, window->width() - 32);
    setFixedWidth(std::max(width, 120));
    // With the width fixed, adjustSize takes the height from the word-wrapped label.
    adjustSize();
    // Above the bottom navigation and mini player area, centred; a screen without
    // them says how much room it leaves (property "snackBarBottomMargin").
    const QVariant margin = m_screen ? m_screen->property("snackBarBottomMargin") : QVariant();
    // Without that property, 88 pixels are left free below the bar.
    const int bottom = margin.isValid() ? margin.toInt() : 88;
    move((window->width() - this->width()) / 2, window->height() - height() - bottom);
}

void SnackBar::dismiss() {
    setProperty("dismissed", true);
    hide();
    deleteLater();
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_screen.data() &&
        (event->type() == QEvent::Hide || event->type() == QEvent::HideToParent)) {
        dismiss();
    } else if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::card().lighter(130));
    p.drawRoundedRect(rect(), 8, 8);
}
