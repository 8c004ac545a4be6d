#pragma once

#include <QWidget>

class AppState;
class QLabel;
class QPushButton;

// Shown while a linked folder is being indexed: which folder, how many media files the
// walk met so far, and a button that stops it (what was found by then is kept).
class IndexProgressStrip : public QWidget {
    Q_OBJECT
public:
    explicit IndexProgressStrip(AppState& state, QWidget* parent = nullptr);
    QPushButton* cancelButton() const { return m_cancel; }
    QString text() const;

private:
    void refresh();

    AppState& m_state;
    QLabel* m_text;
    QPushButton* m_cancel;
};
