// The sign-in screen against the real account server.

#include "UiFixture.h"

#include "models/SourceTypes.h"
#include "sources/GoogleDriveSource.h"
#include "support/FakeGoogle.h"
#include "ui/auth/AuthScreen.h"
#include "ui/widgets/SnackBar.h"

#include "ui/widgets/BusyIndicator.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The colour of a button's face beside its label.
QColor faceColour(QWidget* button) {
    // Renders the button to an image and samples one pixel a twelfth of the way across and halfway
    // down. On a 120 by 36 grab that is pixel (10, 18).
    const QImage face = button->grab().toImage();
    return face.pixelColor(face.width() / 12, face.height() / 2);
}

// The share of a button's pixels that are bright text.
double textShare(QWidget* button) {
    // Counts pixels whose grey level is above 200 and divides by the total pixel count. For
    // example, 400 such pixels in a 100 by 40 grab give 0.1.
    const QImage face = button->grab().toImage();
    qsizetype bright = 0;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x) {
            bright += qGray(face.pixel(x, y)) > 200 ? 1 : 0;
        }
    }
    return static_cast<double>(bright) / (static_cast<double>(face.width()) * face.height());
}

// Each test gets its own account server, a UI fixture booted against it, and an AuthScreen inside
// a shown window.
class SignInScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
        // The fixture is created only after the check that the server runs, because it needs the
        // server's base address.
        ui = std::make_unique<UiFixture>(server.baseUrl());
        ui->bootstrap();
        // The window is the screen's parent and deletes it when it goes. The screen member is a
        // non-owning pointer.
        screen = new AuthScreen(ui->s(), &window);
        window.resize(600, 900);
        screen->resize(600, 900);
        window.show();
    }

    LocalAccountServer server;
    std::unique_ptr<UiFixture> ui;
    QWidget window;
    AuthScreen* screen = nullptr;
};

TEST_F(SignInScreen, EmailFormStartsInSignInModeAndKeepsTextAcrossModes) {
    // The e-mail form stays hidden until the use-email button is clicked.
    EXPECT_FALSE(screen->showEmailForm());
    EXPECT_FALSE(screen->emailField()->isVisible());
    screen->useEmailButton()->click();
    EXPECT_TRUE(screen->showEmailForm());
    EXPECT_FALSE(screen->registerMode());
    EXPECT_FALSE(screen->useEmailButton()->isVisible());
    EXPECT_EQ(screen->submitButton()->text(), QStringLiteral("Sign in"));
    EXPECT_EQ(screen->modeButton()->text(), QStringLiteral("Need an account? Register"));
    EXPECT_FALSE(screen->displayNameField()->isVisible());
    EXPECT_EQ(screen->passwordField()->echoMode(), QLineEdit::Password);

    QTest::keyClicks(screen->emailField(), QStringLiteral("ada@example.com"));
    // A password with dashes and quotes shows that switching modes keeps the text exactly, not
    // merely plain words.
    QTest::keyClicks(screen->passwordField(), QStringLiteral("pass--\"word\""));
    screen->modeButton()->click();
    EXPECT_TRUE(screen->registerMode());
    EXPECT_TRUE(screen->displayNameField()->isVisible());
    EXPECT_EQ(screen->submitButton()->text(), QStringLiteral("Create account"));
    EXPECT_EQ(screen->modeButton()->text(), QStringLiteral("Already have an account? Sign in"));
    screen->modeButton()->click();
    EXPECT_FALSE(screen->registerMode());
    EXPECT_EQ(screen->emailField()->text(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(screen->passwordField()->text(), QStringLiteral("pass--\"word\""));
}

TEST_F(SignInScreen, RegisteringWithABlankDisplayNameSendsNone) {
    screen->useEmailButton()->click();
    screen->modeButton()->click();
    // Whitespace-only display name and a padded address. The assertions below require the screen
    // to trim the address and to send no display name at all.
    screen->displayNameField()->setText(QStringLiteral("    "));
    screen->emailField()->setText(QStringLiteral("  nina@example.com "));
    screen->passwordField()->setText(QStringLiteral("correct horse"));
    screen->submitButton()->click();
    // Registration runs asynchronously. The wait ends when a session appears, with a limit of 10
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui->s().session().has_value(); }, 10000));
    // The server names an account without a display name after its address.
    EXPECT_EQ(ui->s().session()->user.displayName, QStringLiteral("nina"));
    EXPECT_EQ(ui->s().session()->user.email, QStringLiteral("nina@example.com"));
}

TEST_F(SignInScreen, EverythingIsDisabledWhileSigningInAndAFailureShowsTheMessage) {
    {
        // A separate client registers the account in its own scope. The screen's state stays
        // signed out, so only the password will be wrong.
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                                       QStringLiteral("Ada"), QStringLiteral("laptop")));
    }
    // The window the program opens with: the form reaches down to where messages show.
    window.resize(1100, 720);
    // The screen is a plain child of the window with no layout placing it, so it must be resized
    // alongside the window.
    screen->resize(1100, 720);
    screen->useEmailButton()->click();
    screen->emailField()->setText(QStringLiteral("ada@example.com"));
    screen->passwordField()->setText(QStringLiteral("wrong horse"));
    // The circular indicator, not a bar.
    EXPECT_EQ(screen->findChild<QProgressBar*>(), nullptr);
    auto* progress = screen->findChild<BusyIndicator*>();
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->isVisible());
    // These idle readings are the baseline that the busy look is compared against after the click.
    const QColor idleFace = faceColour(screen->submitButton());
    const double idleText = textShare(screen->submitButton());
    // A positive idle share keeps the later halving check meaningful.
    ASSERT_GT(idleText, 0.0);
    screen->submitButton()->click();
    // These checks run right after click(), before the event loop turns. The screen must therefore
    // disable its controls and turn the state busy synchronously.
    EXPECT_TRUE(ui->s().busy());
    EXPECT_FALSE(screen->submitButton()->isEnabled());
    EXPECT_FALSE(screen->modeButton()->isEnabled());
    EXPECT_TRUE(progress->isVisible());
    // Equal width and height is the shape check. The angle read here is the starting value the
    // wait compares against.
    EXPECT_EQ(progress->width(), progress->height());
    const int angle = progress->angle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return progress->angle() != angle; }, 2000))
        << "the indicator stands still";
    // A disabled button looks disabled: its face and its text fade.
    const QColor busyFace = faceColour(screen->submitButton());
    EXPECT_NE(busyFace, idleFace);
    // The busy text share must drop below half the idle share. For example, idle 0.08 requires
    // under 0.04. The 1e-3 floor only matters if the idle share were near zero.
    EXPECT_LT(textShare(screen->submitButton()), 0.5 * std::max(1e-3, idleText));

    // The refused password comes back as a snack bar on the window. The 10-second limit allows for
    // the server round trip.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&window) != nullptr; }, 10000));
    // The message leaves the way to register in view.
    const auto registerRect = [&] {
        // The mode button's rectangle in window coordinates. It is recomputed on every call
        // because the layout can move while the snack bar appears.
        return QRect(screen->modeButton()->mapTo(&window, QPoint(0, 0)), screen->modeButton()->size());
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !SnackBar::current(&window)->geometry().intersects(registerRect()); }, 2000))
        << "the snack bar at " << SnackBar::current(&window)->geometry().top() << ".."
        << SnackBar::current(&window)->geometry().bottom() << " covers \"Need an account? Register\" at "
        << registerRect().top() << ".." << registerRect().bottom();
    // The button must also lie wholly inside the window, so pushing it off-screen would not count
    // as uncovered.
    EXPECT_TRUE(window.rect().contains(registerRect()));
    EXPECT_FALSE(ui->s().session().has_value());
    ASSERT_TRUE(ui->s().statusMessage().has_value());
    // The snack bar shows the state's status message word for word.
    EXPECT_EQ(SnackBar::current(&window)->text(), *ui->s().statusMessage());
    // After the failure the submit button is enabled again and the indicator is hidden.
    EXPECT_TRUE(screen->submitButton()->isEnabled());
    EXPECT_FALSE(progress->isVisible());
}

TEST_F(SignInScreen, WithoutAGoogleClientIdTheScreenSaysGoogleIsUnavailable) {
    // An empty client id stands for a build without Google sign-in. The browser callback refuses
    // to open anything.
    ui->s().setCloudSource(std::make_unique<GoogleDriveSource>(
        QString(), GoogleEndpoints::published(), [](const QUrl&) { return false; }, true));
    // The Google button is hidden. Among all visible labels, one must begin with the
    // unavailability sentence.
    EXPECT_FALSE(screen->googleButton()->isVisible());
    const QList<QLabel*> labels = screen->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->isVisible() &&
               l->text().startsWith(QStringLiteral("Google sign-in is not available in this build."));
    }));
}

TEST_F(SignInScreen, GoogleSignInRunsInTheBrowserAndCanBeCancelled) {
    FakeGoogle google;
    QList<QUrl> opened;
    // The browser callback only records the address and reports success. Nothing ever completes
    // the flow, so the sign-in stays pending.
    auto source = std::make_unique<GoogleDriveSource>(
        google.clientId, google.endpoints(),
        [&](const QUrl& address) {
            opened << address; // the user walks away
            return true;
        },
        true);
    // Port 0 lets the system pick a free port for the redirect.
    source->oauth().setRedirectPort(0);
    ui->s().setCloudSource(std::move(source));
    screen->useEmailButton()->click(); // a redraw after the source changed
    ASSERT_TRUE(screen->googleButton()->isVisible());
    EXPECT_EQ(screen->googleButton()->text(), QStringLiteral("Continue with Google"));
    EXPECT_FALSE(screen->cancelGoogleButton()->isVisible());

    QTest::mouseClick(screen->googleButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    // The opened address must start with the fake provider's authorize endpoint, which shows the
    // flow went out to the browser.
    EXPECT_TRUE(opened[0].toString().startsWith(google.endpoints().authorize.toString()));
    EXPECT_TRUE(ui->s().busy());
    EXPECT_FALSE(screen->googleButton()->isEnabled());
    EXPECT_FALSE(screen->submitButton()->isEnabled());
    ASSERT_TRUE(screen->cancelGoogleButton()->isVisible());

    // Cancelling must end the pending sign-in: a snack bar appears, the state is no longer busy,
    // no session exists and the Google button is enabled again.
    QTest::mouseClick(screen->cancelGoogleButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&window) != nullptr; }, 5000));
    EXPECT_EQ(SnackBar::current(&window)->text(), QStringLiteral("Sign-in was cancelled"));
    EXPECT_FALSE(ui->s().busy());
    EXPECT_FALSE(ui->s().session());
    EXPECT_TRUE(screen->googleButton()->isEnabled());
    EXPECT_FALSE(screen->cancelGoogleButton()->isVisible());
}

TEST_F(SignInScreen, AGoogleSignInTheServerRefusesShowsWhy) {
    FakeGoogle google;
    // Here the fake provider's own browser callback is used instead of one that only records the
    // address.
    auto source =
        std::make_unique<GoogleDriveSource>(google.clientId, google.endpoints(), google.browser(), true);
    source->oauth().setRedirectPort(0);
    ui->s().setCloudSource(std::move(source));
    screen->useEmailButton()->click();
    QTest::mouseClick(screen->googleButton(), Qt::LeftButton);
    // This server has no Google client id: it refuses every Google sign-in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&window) != nullptr; }, 10000));
    EXPECT_EQ(SnackBar::current(&window)->text(),
              QStringLiteral("Google sign-in is not configured on this server"));
    EXPECT_FALSE(ui->s().session());
    // A refused sign-in must not leave Drive marked as connected either.
    EXPECT_FALSE(ui->s().cloudConnected(SourceType::gdrive));
}

} // namespace
