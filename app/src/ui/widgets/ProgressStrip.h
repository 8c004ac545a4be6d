#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

// A strip under a page for long work: a line of text, a Cancel button that turns into
// "Stopping…" once pressed, and a thin bar, determinate when the end is known.
class ProgressStrip : public QWidget {
    Q_OBJECT
public:
    struct Shown {
        QString text;
        std::optional<int> done; // with total: a determinate bar
        int total = 0;
        bool stopping = false;
    };

    ProgressStrip(const QString& name, const QString& cancelName, QWidget* parent = nullptr);

    // Shows the strip with these values, or hides it.
    void display(const std::optional<Shown>& shown);
    QString text() const;
    QPushButton* cancelButton() const { return m_cancel; }
    QProgressBar* bar() const { return m_bar; }

signals:
    void cancelRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_fullText;
    QLabel* m_text;
    QPushButton* m_cancel;
    QProgressBar* m_bar;
};
