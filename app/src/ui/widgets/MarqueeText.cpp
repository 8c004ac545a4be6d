/*
 * A one-line label that scrolls when its text is wider than the widget. A looping
 * QVariantAnimation from 0 to 1 drives the offset. Each change of text, font, size or visibility
 * schedules one measure on a zero-delay timer. measure works out the text's width, gets the cycle
 * length from cycleFor, and starts or stops the animation. paintEvent draws either still, aligned
 * text or two scrolling copies.
 */
#include "MarqueeText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

MarqueeText::MarqueeText(const QString& text, const QFont& font, Qt::Alignment alignment, int height,
                         QWidget* parent)
    : QWidget(parent), m_text(text), m_font(font), m_color(Qt::white), m_alignment(alignment),
      m_controller(new QVariantAnimation(this)) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(0);
    m_controller->setStartValue(0.0);
    m_controller->setEndValue(1.0);
    // The animation loops forever, and each value change repaints the text at its new offset.
    m_controller->setLoopCount(-1);
    connect(m_controller, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setAccessibleName(text);
}

std::optional<std::chrono::milliseconds> MarqueeText::cycleFor(qreal textWidth, qreal availableWidth,
                                                               bool textEmpty) {
    // One point of slack keeps a text that is wider only by rounding from scrolling. Empty text,
    // or a widget with no width, never scrolls.
    if (textEmpty || textWidth <= availableWidth + 1 || availableWidth <= 0) {
        return std::nullopt;
    }
    // Example: a text 312 wide gives (312 + 48) / 30 = 12 s. A text 60 wide gives 3.6 s, which is
    // raised to 4 s.
    const double seconds = std::clamp((textWidth + gap) / speed, 4.0, 28.0);
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

void MarqueeText::setText(const QString& text) {
    // Setting the same text returns early, so it does not rewind a running scroll.
    if (text == m_text) {
        return;
    }
    m_text = text;
    setAccessibleName(text);
    restart();
}

void MarqueeText::setTextFont(const QFont& font) {
    if (font == m_font) {
        return;
    }
    m_font = font;
    restart();
}

void MarqueeText::setTextColor(const QColor& color) {
    m_color = color;
    update();
}

std::optional<std::chrono::milliseconds> MarqueeText::cycleTime() const {
    if (!m_scrolling) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(m_controller->duration());
}

qreal MarqueeText::animationValue() const {
    return m_controller->currentValue().toReal();
}

void MarqueeText::restart() {
    m_controller->stop();
    // The animation rewinds to 0, so new text or a new font starts at its left edge before it is
    // measured again.
    m_controller->setCurrentTime(0);
    m_scrolling = false;
    update();
    scheduleMeasure();
}

void MarqueeText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scheduleMeasure();
}

void MarqueeText::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleMeasure();
}

void MarqueeText::scheduleMeasure() {
    // Several changes within one pass of the event loop lead to a single measure.
    if (m_measurePending) {
        return;
    }
    m_measurePending = true;
    // After the frame: the width is settled by then.
    QTimer::singleShot(0, this, [this] {
        m_measurePending = false;
        measure();
    });
}

void MarqueeText::measure() {
    // While hidden nothing is measured; showEvent schedules a measure again.
    if (!isVisible()) {
        return;
    }
    m_textWidth = QFontMetricsF(m_font).horizontalAdvance(m_text);
    const auto cycle = cycleFor(m_textWidth, width(), m_text.isEmpty());
    m_scrolling = cycle.has_value();
    if (cycle) {
        // The duration is set only when it changes, and the animation is started only when it is
        // not running, so a resize that keeps the same cycle does not restart the scroll.
        if (m_controller->duration() != static_cast<int>(cycle->count())) {
            m_controller->setDuration(static_cast<int>(cycle->count()));
        }
        if (m_controller->state() != QAbstractAnimation::Running) {
            m_controller->start();
        }
    } else {
        m_controller->stop();
        m_controller->setCurrentTime(0);
    }
    update();
}

void MarqueeText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setClipRect(rect());
    p.setFont(m_font);
    p.setPen(m_color);
    if (!m_scrolling) {
        Qt::Alignment horizontal = Qt::AlignLeft;
        // Alignment flags other than centre or right, including leading, draw the still text on
        // the left.
        if (m_alignment & Qt::AlignHCenter) {
            horizontal = Qt::AlignHCenter;
        } else if (m_alignment & (Qt::AlignRight | Qt::AlignTrailing)) {
            horizontal = Qt::AlignRight;
        }
        p.drawText(rect(), static_cast<int>(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), m_text);
        return;
    }
    // Two copies a round apart: when the value wraps to 0 the second stands where the
    // first began, so the loop has no seam.
    const qreal round = m_textWidth + gap;
    // Example: at the value 0.25 with a round of 360, the first copy starts at x = -90 and the
    // second at 270.
    const qreal x = -animationValue() * round;
    // The rect is one point wider than the measured width, so it is never narrower than the text
    // it holds.
    const QRectF first(x, 0, m_textWidth + 1, height());
    p.drawText(first, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
    p.drawText(first.translated(round, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}
