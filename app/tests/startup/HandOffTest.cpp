// The Dropbox sign-in end to end through the desktop's path: the browser's answer on
// the program's scheme starts a second process of the real program, which hands it
// to the running one (here: the test, holding the state and the channel) and ends.

#include "models/SourceTypes.h"
#include "platform/SingleInstance.h"
#include "sources/DropboxSource.h"

#include "state/StateFixture.h"
#include "support/FakeDropbox.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The desktop: starts the program registered for the scheme with the address.
struct Desktop {
    QTemporaryDir runtime;
    QTemporaryDir data;
    QList<int> exitCodes;
    QStringList errors;

    // The channel the program computes for these folders.
    QString channel() const {
        return SingleInstance::nameFor(runtime.path(),
                                       data.filePath(QStringLiteral("Rivovad/rizazo-dedod-oruzor")));
    }

    void open(const QUrl& address) {
        auto* program = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program->setProcessEnvironment(env);
        QObject::connect(program, &QProcess::finished, program, [this, program](int code) {
            exitCodes << code;
            errors << QString::fromLocal8Bit(program->readAllStandardError());
            program->deleteLater();
        });
        program->start(QStringLiteral(RIZAZO_APP_PATH), {address.toString(QUrl::FullyEncoded)});
    }
};

} // namespace

TEST(DropboxHandOff, TheAnswerTravelsThroughASecondProcessOfTheProgram) {
    Desktop desktop;
    StateFixture f;
    AppState& s = *f.state;
    SingleInstance running(desktop.channel());
    ASSERT_TRUE(running.listen());
    QList<bool> taken;
    QObject::connect(&running, &SingleInstance::received, [&](const QStringList& addresses) {
        for (const QString& address : addresses) {
            taken << s.handleRedirectAddress(QUrl(address));
        }
    });
    FakeDropbox dropbox;
    FakeBrowser browser([&desktop](const QUrl& address) { desktop.open(address); });
    s.setCloudSource(std::make_unique<DropboxSource>(dropbox.oauth().clientId, dropbox.endpoints(),
                                                     browser.opener(), true));

    runTask(s.connectDropbox(), std::chrono::seconds(60));
    EXPECT_TRUE(s.cloudConnected(SourceType::dropbox));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Dropbox connected (dora@example.com)"));
    EXPECT_EQ(f.secure.entries.value(QStringLiteral("dropboxRefreshToken")), QStringLiteral("rt-dropbox-1"));
    EXPECT_EQ(taken, QList<bool>{true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.exitCodes.size() == 1; }, 30000));
    EXPECT_EQ(desktop.exitCodes.front(), 0) << desktop.errors.front().toStdString();

    // An answer that does not carry the waiting sign-in's state is refused.
    dropbox.oauth().consent = FakeOAuth::Consent::wrongState;
    try {
        runTask(s.connectDropbox(), std::chrono::seconds(60));
        FAIL() << "a forged answer must not connect";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "Sign-in failed: the browser's answer did not match this sign-in (state mismatch)");
    }
    EXPECT_EQ(dropbox.oauth().codeGrants(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.exitCodes.size() == 2; }, 30000));
    EXPECT_EQ(desktop.exitCodes.back(), 0) << desktop.errors.back().toStdString();
}
