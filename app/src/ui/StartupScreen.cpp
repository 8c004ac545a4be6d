#include "StartupScreen.h"

#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

StartupScreen::StartupScreen(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* progress = new QProgressBar(this);
    progress->setRange(0, 0); // indeterminate
    progress->setTextVisible(false);
    progress->setMaximumWidth(240);
    layout->addStretch();
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    layout->addStretch();
}

void StartupScreen::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_painted) {
        m_painted = true;
        // Announced after this paint returns, so the frame is out before work starts.
        QTimer::singleShot(0, this, &StartupScreen::firstFramePainted);
    }
}
