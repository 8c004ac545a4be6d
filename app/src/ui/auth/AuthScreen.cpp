/*
 * Builds the sign-in screen as a centred column, at most 440 pixels wide, inside a scroll area.
 * refresh keeps every button's visibility and enabled state in step with AppState; it runs once at
 * construction and again on every changed signal. Button clicks start detached coroutines that
 * hold a QPointer to the screen, because the screen may be destroyed while a sign-in is awaited.
 * After each await, the coroutines check that pointer and the screen's visibility before they
 * touch widgets or show a snack bar.
 */
#include "AuthScreen.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/shell/BrandMark.h"
#include "ui/shell/StatusText.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/SnackBar.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The band at the bottom of the window where snack bars appear.
constexpr int kSnackRoom = 160;

// Creates a caption in the muted theme role, parented to the given widget so that widget owns and
// deletes it.
QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    setThemeRole(label, ThemeRole::muted);
    return label;
}

} // namespace

// The three line edits are created without a parent and reparented to the form below, so the
// accessors can return them from construction onward.
AuthScreen::AuthScreen(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_email(new QLineEdit), m_password(new QLineEdit),
      m_displayName(new QLineEdit) {
    setObjectName(QStringLiteral("authScreen"));
    // No navigation bar or mini player here: messages sit at the very bottom.
    setProperty("snackBarBottomMargin", 16);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The scroll area lets a short window still reach the whole form. Its viewport fills no
    // background, so the gradient from paintEvent shows through.
    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    // Stretches on both sides centre the column, and its stretch factor of 1 lets it grow up to
    // its 440-pixel maximum.
    auto* centre = new QHBoxLayout(page);
    auto* column = new QWidget(page);
    column->setMaximumWidth(440);
    centre->addStretch();
    centre->addWidget(column, 1);
    centre->addStretch();
    scroll->setWidget(page);

    auto* c = new QVBoxLayout(column);
    // Room at the bottom for a snack bar, so that it never has to cover the form.
    c->setContentsMargins(28, 28, 28, 28 + kSnackRoom + 40);
    c->setSpacing(0);
    c->addSpacing(28);
    c->addWidget(new BrandTile(72, 22, 40, column), 0, Qt::AlignHCenter);
    c->addSpacing(20);
    auto* title = new QLabel(QStringLiteral("Rizazo Dedod Oruzor"), column);
    title->setFont(AppTheme::font(32, QFont::ExtraBold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    c->addWidget(title);
    c->addSpacing(8);
    auto* intro =
        new QLabel(QStringLiteral("Your music & videos on every device.\nSign in once — library and clouds "
                                  "stay in sync."),
                   column);
    intro->setAlignment(Qt::AlignCenter);
    intro->setWordWrap(true);
    setThemeRole(intro, ThemeRole::muted);
    c->addWidget(intro);
    c->addSpacing(16);
    // Why the program is signed out when it says so (a keychain it cannot use, an
    // expired session): shown until the next operation starts.
    m_notice = new QLabel(column);
    m_notice->setObjectName(QStringLiteral("authNotice"));
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignCenter);
    setThemeRole(m_notice, ThemeRole::attention);
    c->addWidget(m_notice);
    c->addSpacing(16);

    m_google = new QPushButton(QStringLiteral("Continue with Google"), column);
    m_google->setObjectName(QStringLiteral("continueWithGoogle"));
    setThemeRole(m_google, ThemeRole::filled);
    m_google->setIcon(Icons::icon(IconKind::google, AppTheme::background(), 28));
    m_google->setIconSize(QSize(28, 28));
    c->addWidget(m_google);
    // Runs the Google flow as a detached task that holds only a QPointer, so the flow can end
    // after the screen is gone.
    connect(m_google, &QPushButton::clicked, this, [this] {
        startDetached(_continueWithGoogle(QPointer<AuthScreen>(this)), QStringLiteral("AuthScreen"));
    });
    // The browser sign-in waits for the user; closing the browser must not leave the
    // screen stuck until the wait gives up.
    m_cancelGoogle = new QPushButton(QStringLiteral("Cancel Google sign-in"), column);
    m_cancelGoogle->setObjectName(QStringLiteral("cancelGoogle"));
    setThemeRole(m_cancelGoogle, ThemeRole::text);
    c->addWidget(m_cancelGoogle, 0, Qt::AlignHCenter);
    // Cancelling goes straight to the state. The pending _continueWithGoogle clears
    // m_googleRunning when its await ends, whether the await returns or throws.
    connect(m_cancelGoogle, &QPushButton::clicked, this, [this] { m_state.cancelBrowserSignIn(); });
    // A build without a Google client id cannot run the browser sign-in: the screen
    // says so instead of showing a button that cannot work.
    m_googleNote =
        new QLabel(QStringLiteral("Google sign-in is not available in this build. Use email below or "
                                  "install a release with Google configured."),
                   column);
    m_googleNote->setWordWrap(true);
    m_googleNote->setFont(AppTheme::font(13));
    m_googleNote->setAlignment(Qt::AlignCenter);
    setThemeRole(m_googleNote, ThemeRole::muted);
    c->addWidget(m_googleNote);
    c->addSpacing(16);

    m_useEmail = new QPushButton(QStringLiteral("Use email instead"), column);
    setThemeRole(m_useEmail, ThemeRole::text);
    c->addWidget(m_useEmail, 0, Qt::AlignHCenter);
    connect(m_useEmail, &QPushButton::clicked, this, [this] {
        // Once shown, the form stays shown: nothing on this screen sets the flag back to false.
        // refresh runs before setFocus so the field is already visible when it takes focus.
        m_showEmailForm = true;
        refresh();
        m_email->setFocus();
    });

    m_form = new QWidget(column);
    auto* f = new QVBoxLayout(m_form);
    f->setContentsMargins(0, 0, 0, 0);
    f->setSpacing(8);
    auto* divider = new QFrame(m_form);
    divider->setFixedHeight(1);
    divider->setProperty("role", QStringLiteral("divider"));
    f->addWidget(divider);
    f->addSpacing(8);
    m_formHeading = new QLabel(m_form);
    m_formHeading->setObjectName(QStringLiteral("formHeading"));
    setThemeRole(m_formHeading, ThemeRole::heading);
    f->addWidget(m_formHeading);
    m_displayNameLabel = fieldLabel(QStringLiteral("Display name"), m_form);
    f->addWidget(m_displayNameLabel);
    m_displayName->setParent(m_form);
    m_displayName->setObjectName(QStringLiteral("displayName"));
    m_displayName->setAccessibleName(QStringLiteral("Display name"));
    f->addWidget(m_displayName);
    f->addWidget(fieldLabel(QStringLiteral("Email"), m_form));
    m_email->setParent(m_form);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    f->addWidget(m_email);
    f->addWidget(fieldLabel(QStringLiteral("Password (min 8 characters)"), m_form));
    m_password->setParent(m_form);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setAccessibleName(QStringLiteral("Password (min 8 characters)"));
    m_password->setEchoMode(QLineEdit::Password);
    // These hints keep on-screen keyboards from showing, predicting or learning the password.
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    f->addWidget(m_password);
    f->addSpacing(8);
    m_submit = new QPushButton(m_form);
    setThemeRole(m_submit, ThemeRole::tonal);
    f->addWidget(m_submit);
    m_mode = new QPushButton(m_form);
    setThemeRole(m_mode, ThemeRole::text);
    f->addWidget(m_mode, 0, Qt::AlignHCenter);
    c->addWidget(m_form);
    connect(m_submit, &QPushButton::clicked, this, [this] {
        startDetached(_submitEmail(QPointer<AuthScreen>(this)), QStringLiteral("AuthScreen"));
    });
    // Return goes through click(), which does nothing on a disabled button, so pressing Return
    // cannot submit while the state is busy.
    connect(m_password, &QLineEdit::returnPressed, m_submit, &QPushButton::click);
    connect(m_mode, &QPushButton::clicked, this, [this] {
        // Only labels and the display-name row change here. The typed text stays in the shared
        // fields.
        m_registerMode = !m_registerMode;
        refresh();
    });

    m_progress = new BusyIndicator(36, column);
    c->addSpacing(16);
    c->addWidget(m_progress, 0, Qt::AlignHCenter);
    c->addStretch();

    // Button states are updated only here and in the two coroutines, each time through refresh.
    connect(&state, &AppState::changed, this, &AuthScreen::refresh);
    refresh();
}

// Derives all visibility and enabled state from the state's busy flag, its Google availability and
// the screen's own flags. For example, while busy with the form open in sign-in mode, the display
// name is hidden, submit and the mode switch are disabled, the busy indicator shows and the notice
// is hidden.
void AuthScreen::refresh() {
    const bool busy = m_state.busy();
    const bool google = m_state.googleSignInAvailable();
    m_google->setVisible(google);
    m_google->setEnabled(!busy);
    // The cancel button shows only while a Google flow started from this screen is awaiting, and
    // only in builds that offer Google sign-in.
    m_cancelGoogle->setVisible(google && m_googleRunning);
    m_googleNote->setVisible(!google);
    m_useEmail->setVisible(!m_showEmailForm);
    m_useEmail->setEnabled(!busy);
    m_form->setVisible(m_showEmailForm);
    m_formHeading->setText(m_registerMode ? QStringLiteral("Create account")
                                          : QStringLiteral("Sign in with email"));
    m_displayNameLabel->setVisible(m_registerMode);
    m_displayName->setVisible(m_registerMode);
    m_submit->setText(m_registerMode ? QStringLiteral("Create account") : QStringLiteral("Sign in"));
    m_submit->setEnabled(!busy);
    m_mode->setText(m_registerMode ? QStringLiteral("Already have an account? Sign in")
                                   : QStringLiteral("Need an account? Register"));
    m_mode->setEnabled(!busy);
    m_progress->setVisible(busy);
    const std::optional<QString> status = m_state.statusMessage();
    m_notice->setText(status.value_or(QString()));
    // The notice is hidden while busy even if the state holds a message. An empty message counts
    // as none.
    m_notice->setVisible(!busy && status && !status->isEmpty());
}

// The fields are read before the first await, so text typed during the request does not change it.
// A display name that is blank after trimming, such as "  ", is sent as nullopt.
QCoro::Task<> AuthScreen::_submitEmail(QPointer<AuthScreen> self) {
    if (!self) {
        co_return;
    }
    // Kept as a reference so that later uses of the state do not need to go through self.
    AppState& state = self->m_state;
    const QString email = self->m_email->text();
    const QString password = self->m_password->text();
    try {
        if (self->m_registerMode) {
            const QString trimmed = self->m_displayName->text().trimmed();
            std::optional<QString> displayName;
            if (!trimmed.isEmpty()) {
                displayName = trimmed;
            }
            co_await state.registerAccount(email, password, displayName);
        } else {
            co_await state.login(email, password);
        }
    } catch (...) {
        if (self && self->isVisible()) {
            SnackBar::show(self, statusOr(state, QStringLiteral("Sign-in failed")));
            // The message must leave the way on ("Need an account? Register") in view,
            // once the form has settled without the busy indicator.
            QTimer::singleShot(0, self, [self] {
                // The timer is tied to self, so a screen destroyed before it fires is skipped. A y
                // margin of kSnackRoom keeps the mode button at least 160 pixels from the
                // viewport's top and bottom edges.
                if (self) {
                    self->m_scroll->ensureWidgetVisible(self->m_mode, 0, kSnackRoom);
                }
            });
        }
    }
}

// Sets m_googleRunning and refreshes before awaiting, so the cancel button appears at once. The
// flag is cleared after both success and failure.
QCoro::Task<> AuthScreen::_continueWithGoogle(QPointer<AuthScreen> self) {
    if (!self) {
        co_return;
    }
    AppState& state = self->m_state;
    self->m_googleRunning = true;
    self->refresh();
    try {
        co_await state.signInWithGoogle();
    } catch (...) {
        if (self && self->isVisible()) {
            SnackBar::show(self, statusOr(state, QStringLiteral("Google sign-in failed. Try again.")));
        }
    }
    // The flag is reset only when the screen still exists; a destroyed screen needs no reset.
    if (self) {
        self->m_googleRunning = false;
        self->refresh();
    }
}

// Fills the whole widget with a vertical gradient from a fixed dark colour at the top to the theme
// background at the bottom. The scroll area and page draw no background of their own, so this
// gradient shows behind the form.
void AuthScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(0x0B, 0x1A, 0x14));
    gradient.setColorAt(1, AppTheme::background());
    p.fillRect(rect(), gradient);
}
