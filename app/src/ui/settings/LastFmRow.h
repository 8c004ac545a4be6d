#pragma once

#include <QFrame>
#include <QPointer>

#include <qcoro/qcorotask.h>

class AppState;
class QLabel;
class QPushButton;

// The settings entry of Last.fm: who is connected, and the one control that fits — connect
// (a build with a key and secret), cancel while the browser waits, or unlink.
class LastFmRow : public QFrame {
    Q_OBJECT
public:
    explicit LastFmRow(AppState& state, QWidget* parent = nullptr);

    QString titleText() const;
    QString subtitleText() const;
    QPushButton* connectButton() const { return m_connect; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* unlinkButton() const { return m_unlink; }

private:
    void refresh();
    static QCoro::Task<> connectAccount(QPointer<LastFmRow> self);
    static QCoro::Task<> unlink(QPointer<LastFmRow> self);

    AppState& m_state;
    QLabel* m_title;
    QLabel* m_subtitle;
    QPushButton* m_connect;
    QPushButton* m_cancel;
    QPushButton* m_unlink;
};
