#include "api/ApiClient.h"
#include "app/AudioService.h"
#include "app/CommandLine.h"
#include "core/AppConfig.h"
#include "core/ErrorReporter.h"
#include "core/Guard.h"
#include "core/HeapTuning.h"
#include "platform/KeepAwake.h"
#include "platform/KeychainStore.h"
#include "platform/PreferencesStore.h"
#include "platform/SingleInstance.h"
#include "playback/AsyncSupport.h"
#include "playback/VideoSession.h"
#include "state/AppState.h"
#include "ui/Application.h"
#include "ui/QtFileDialogs.h"
#include "ui/player/SessionVideoPort.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"
#include "ui/theme/AppTheme.h"
#include "ui/tv/AndroidTvShell.h"

#include <QDebug>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

// Hands over what a later process was asked to do, or what this one was started with.
void carryOut(AppState& state, const CommandLine& line) {
    for (const QString& address : line.addresses) {
        state.handleRedirectAddress(QUrl(address));
    }
    if (!line.openPaths.isEmpty()) {
        startDetached(state.openPaths(line.openPaths), QStringLiteral("openPaths"));
    }
    if (!line.importPaths.isEmpty()) {
        startDetached(state.importPaths(line.importPaths), QStringLiteral("importPaths"));
    }
}

// The work that waits for the first frame: television detection, what casting offers,
// then the application state's bootstrap.
QCoro::Task<> afterFirstFrame(AppState& state, CommandLine options, QPointer<QWidget> window) {
    if (options.reportTestError) {
        // Thrown from an event handler so it travels the same path as a real fault.
        QTimer::singleShot(
            0, [] { throw std::runtime_error("Test error report requested with --report-test-error"); });
    }
    co_await AndroidTvShell::detect();
    co_await state.refreshCast();
    co_await state.bootstrap();
    AudioService::warmUp();
    carryOut(state, options);
    if (options.reportMilestones) {
        // The window painted again once the library is read back (what it shows depends
        // on the session: the shell, or the sign-in screen).
        if (window) {
            window->repaint();
        }
        std::printf("library-restored %zu\n", state.tracks()->size());
        std::printf("ready\n");
        std::fflush(stdout);
    }
    if (options.quitAfterStart) {
        QTimer::singleShot(50, qApp, &QCoreApplication::quit);
    }
}

QCoro::Task<> runPostFrameStartup(AppState& state, CommandLine options, QPointer<QWidget> window) {
    try {
        QCoro::Task<> startUp = afterFirstFrame(state, options, std::move(window));
        co_await std::move(startUp);
    } catch (...) {
        ErrorReporter::capture(std::current_exception(), StackTrace::current(),
                               QStringLiteral("postFrameBootstrap"));
    }
}

} // namespace

int main(int argc, char** argv) {
    prepareHeapForLargeLibraries();
    try {
        QCoreApplication::setOrganizationName(QStringLiteral("Rivovad"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("rivovad.com"));
        QCoreApplication::setApplicationName(QStringLiteral("rizazo-dedod-oruzor"));
        QCoreApplication::setApplicationVersion(AppConfig::version());
        // Read before the window system is reached, so --help and --version work anywhere.
        QStringList arguments;
        for (int i = 0; i < argc; ++i) {
            arguments << QString::fromLocal8Bit(argv[i]);
        }
        const CommandLineOutcome parsed = parseCommandLine(arguments, QDir::currentPath());
        if (!parsed.run) {
            const QByteArray text = parsed.text.toLocal8Bit();
            std::fputs(text.constData(), parsed.isError ? stderr : stdout);
            return parsed.exitCode;
        }
        const CommandLine options = *parsed.run;
        for (const QString& missing : options.missing) {
            std::fprintf(stderr, "rizazo-dedod-oruzor: no such file or folder: %s\n",
                         missing.toLocal8Bit().constData());
        }

        Application app(argc, argv);
        Application::setApplicationDisplayName(QStringLiteral("Rizazo Dedod Oruzor"));
        // libmpv parses numbers with the C locale; Qt has just set the user's.
        VideoSession::initializeEngine();

        installErrorHooks();

        // Without a DSN errors go to the log file only (the README says how to set one).
        if (!AppConfig::sentryDsn().isEmpty()) {
            ErrorReporter::initRemote(AppConfig::sentryDsn());
        }

        // One program per user and data folder: a later start (the desktop passing on a
        // sign-in's answer, or a second launch) hands its addresses over and ends.
        SingleInstance instance;
        if (!instance.listen() &&
            SingleInstance::forward(instance.name(), options.handOver(), std::chrono::seconds(5))) {
            return 0;
        }

        // The one audio handler with its system media session, kept for the player screens.
        VidovaDodozaRazaruv* const handler = AudioService::start(&app);

        ApiClient api(&AppConfig::apiBaseUrl);
        KeychainStore secureStore;
        const std::unique_ptr<PreferencesStore> preferences = makeSettingsStore();
        QtFileDialogs dialogs;
        // Outlives the state, whose video session holds it.
        const std::unique_ptr<KeepAwake> keepAwake = createSystemKeepAwake();
        AppState state(
            api, secureStore, *preferences, LibraryCache(LibraryCache::defaultPath()),
            LocalImportSource(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), &dialogs));
        state.attachPlayback(handler, std::make_unique<VideoSession>(keepAwake.get()));
        VideoPort::attach(state, new SessionVideoPort(state.videoSession()));

        AppTheme::apply(app);
        if (options.tv) {
            AndroidTvShell::looksLikeTv = true;
        }
        VedavaRaderOvavivIdu root(state);
        root.resize(1100, 720);
        if (options.reportMilestones) {
            // The first paint that holds the restored library (the shell of a signed-in
            // user, or the sign-in screen), before the network is asked anything. Made
            // after the window's own connections, so the pages have taken the change.
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(&state, &AppState::changed, &root, [&state, &root, once] {
                if (state.tracks()->empty()) {
                    return;
                }
                QObject::disconnect(*once);
                root.repaint();
                std::printf("library-shown %zu %s\n", state.tracks()->size(),
                            state.session() ? "signed-in" : "signed-out");
                std::fflush(stdout);
            });
        }
        // The player is made once the window shows the restored library, or start-up ends
        // without one: loading libmpv then delays neither the first frame nor the library.
        auto warmWhenShown = std::make_shared<QMetaObject::Connection>();
        *warmWhenShown = QObject::connect(&state, &AppState::changed, &root, [&state, warmWhenShown] {
            if (!state.tracks()->empty()) {
                QObject::disconnect(*warmWhenShown);
                AudioService::warmUp();
            }
        });
        QObject::connect(&root, &VedavaRaderOvavivIdu::firstFramePainted, &root, [&state, &root, options] {
            if (options.reportMilestones) {
                std::printf("first-frame\n");
                std::fflush(stdout);
            }
            startDetached(runPostFrameStartup(state, options, QPointer<QWidget>(&root)),
                          QString::fromLatin1(ErrorReporter::kGuardedScope));
        });
        QObject::connect(&instance, &SingleInstance::received, &root,
                         [&state, &root, options](const QStringList& arguments) {
                             if (options.reportMilestones) {
                                 std::printf("handed-over %s\n",
                                             arguments.join(QLatin1Char(' ')).toLocal8Bit().constData());
                                 std::fflush(stdout);
                             }
                             carryOut(state, parseHandOver(arguments));
                             root.raise();
                             root.activateWindow();
                         });
        // The television layout fills the screen it is shown on.
        if (AndroidTvShell::looksLikeTv) {
            root.showMaximized();
        } else {
            root.show();
        }

        const int code = app.exec();
        // Where playback stopped reaches the account server, so that "Continue" on
        // another device starts there; a server that does not answer in time is left.
        const auto saved = [](AppState& s) -> QCoro::Task<bool> {
            co_await s.savePlaybackPosition();
            co_return true;
        };
        try {
            QCoro::waitFor(
                awaitWithin(saved(state), std::chrono::seconds(2), std::string("playback position")));
        } catch (const TimeLimitError&) {
            qDebug() << "the playback position was not saved at exit";
        }
        ErrorReporter::flush(std::chrono::seconds(2));
        return code;
    } catch (...) {
        ErrorReporter::capture(std::current_exception(), StackTrace::current(),
                               QString::fromLatin1(ErrorReporter::kGuardedScope));
        return 1;
    }
}
