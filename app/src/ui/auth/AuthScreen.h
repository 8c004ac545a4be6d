/*
 * Declares the sign-in screen, which reads busy state, status and sign-in availability from
 * AppState and redraws its controls in refresh. The accessors expose the inner widgets. The two
 * static coroutines take a QPointer so they can tell whether the screen was destroyed during an
 * await.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class AppState;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

// The sign-in screen: Google sign-in, and after one tap an e-mail form that signs in
// or registers. Typed text survives switching between the two modes.
class AuthScreen : public QWidget {
    Q_OBJECT
public:
    explicit AuthScreen(AppState& state, QWidget* parent = nullptr);

    bool registerMode() const { return m_registerMode; }
    bool showEmailForm() const { return m_showEmailForm; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* displayNameField() const { return m_displayName; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* modeButton() const { return m_mode; }
    QPushButton* useEmailButton() const { return m_useEmail; }
    QPushButton* googleButton() const { return m_google; }
    QPushButton* cancelGoogleButton() const { return m_cancelGoogle; }
    QLabel* noticeLabel() const { return m_notice; }

    static QCoro::Task<> _submitEmail(QPointer<AuthScreen> self);
    static QCoro::Task<> _continueWithGoogle(QPointer<AuthScreen> self);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppState& m_state;
    // Chooses between registering and signing in, both in refresh and in _submitEmail; the mode
    // button toggles it.
    bool m_registerMode = false;
    bool m_showEmailForm = false;
    QLineEdit* m_email;
    QLineEdit* m_password;
    QLineEdit* m_displayName;
    // True only while a Google sign-in started from this screen is awaited; refresh shows the
    // cancel button from it.
    bool m_googleRunning = false;
    QPushButton* m_google;
    QPushButton* m_cancelGoogle;
    QLabel* m_googleNote;
    QPushButton* m_useEmail;
    QWidget* m_form;
    QLabel* m_formHeading;
    QLabel* m_displayNameLabel;
    QPushButton* m_submit;
    QPushButton* m_mode;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_progress;
    QLabel* m_notice;
};
