#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class QVariantAnimation;

// One line of text that scrolls sideways, in a seamless loop, when it does not fit.
class MarqueeText : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal gap = 48;
    static constexpr qreal speed = 30; // points per second

    MarqueeText(const QString& text, const QFont& font, Qt::Alignment alignment, int height,
                QWidget* parent = nullptr);

    void setText(const QString& text);
    void setTextFont(const QFont& font);
    void setTextColor(const QColor& color);
    QString text() const { return m_text; }
    bool isScrolling() const { return m_scrolling; }
    // The length of one round while scrolling.
    std::optional<std::chrono::milliseconds> cycleTime() const;
    qreal animationValue() const;

    // One round for a text of `textWidth` in `availableWidth`: (w + gap) / speed seconds
    // clamped to 4..28 s; none when the text fits (or there is no room at all).
    static std::optional<std::chrono::milliseconds> cycleFor(qreal textWidth, qreal availableWidth,
                                                             bool textEmpty);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void restart();
    void scheduleMeasure();
    void measure();

    QString m_text;
    QFont m_font;
    QColor m_color;
    Qt::Alignment m_alignment;
    QVariantAnimation* m_controller;
    qreal m_textWidth = 0;
    bool m_scrolling = false;
    bool m_measurePending = false;
};
