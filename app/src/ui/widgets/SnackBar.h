#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>

class QLabel;
class QTimer;

// A short message at the bottom of the window. One at a time: a new one replaces the
// one on show. It belongs to the screen that asked for it and goes away when that
// screen is hidden or destroyed, or when its time is up.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration{4000};

    // Shows `text` for `screen`, unless the screen is gone or not shown (then nothing
    // happens and false is returned).
    static bool show(QWidget* screen, const QString& text,
                     std::chrono::milliseconds duration = defaultDuration);
    // The snack bar on show in `window`, if any (tests read its text).
    static SnackBar* current(QWidget* window);

    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    SnackBar(QWidget* window, QWidget* screen, const QString& text, std::chrono::milliseconds duration);
    void place();
    void dismiss();

    QPointer<QWidget> m_screen;
    QLabel* m_label;
    QTimer* m_timer;
};
