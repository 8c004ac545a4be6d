/*
 * Shows the progress of long work in a card strip that starts hidden; display() either hides it or
 * sets its text, Cancel button and bar from a Shown value. The full text is kept apart from the
 * label, so elide() can shorten it again on every resize while the tool tip keeps the whole text.
 * Pressing Cancel is passed on as cancelRequested, and a later display with stopping set relabels
 * the button and disables it.
 */
#include "ProgressStrip.h"

#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

ProgressStrip::ProgressStrip(const QString& name, const QString& cancelName, QWidget* parent)
    : QWidget(parent), m_text(new QLabel(this)), m_cancel(new QPushButton(this)),
      m_bar(new QProgressBar(this)) {
    setObjectName(name);
    setAttribute(Qt::WA_StyledBackground);
    setThemeRole(this, ThemeRole::card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 8, 8);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    m_text->setObjectName(name + QStringLiteral("Text"));
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(m_text, 1);
    m_cancel->setObjectName(cancelName);
    setThemeRole(m_cancel, ThemeRole::text);
    row->addWidget(m_cancel);
    column->addLayout(row);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(3);
    column->addWidget(m_bar);
    connect(m_cancel, &QPushButton::clicked, this, &ProgressStrip::cancelRequested);
    setVisible(false);
}

void ProgressStrip::display(const std::optional<Shown>& shown) {
    setVisible(shown.has_value());
    if (!shown) {
        return;
    }
    m_fullText = shown->text;
    elide();
    m_cancel->setText(shown->stopping ? QStringLiteral("Stopping…") : QStringLiteral("Cancel"));
    m_cancel->setEnabled(!shown->stopping);
    if (shown->done) {
        // A total of zero or less still gives a range of 0..1, and done is clamped into the range:
        // done 7 of total 5 shows a full bar, and done 3 of total 0 shows a value of 1 in 0..1.
        m_bar->setRange(0, std::max(shown->total, 1));
        m_bar->setValue(std::clamp(*shown->done, 0, std::max(shown->total, 1)));
    } else {
        // A range of 0..0 makes QProgressBar show a busy indicator in place of a fill.
        m_bar->setRange(0, 0); // a walk does not know its end
    }
}

QString ProgressStrip::text() const {
    return m_fullText;
}

void ProgressStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

// A long file name must not push the Cancel button out of the window.
void ProgressStrip::elide() {
    // Reserves 40 pixels on top of the Cancel button's width, but never leaves less than 120 for
    // the text; a 400-wide strip with an 80-wide button gives 280.
    const int room = std::max(width() - m_cancel->sizeHint().width() - 40, 120);
    m_text->setText(m_text->fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, room));
    m_text->setToolTip(m_fullText);
}
