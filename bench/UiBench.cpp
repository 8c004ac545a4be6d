// The window on a large library (100,000 tracks):
//  1. time from process start to the first frame of the real program, and to the first
//     frame holding the library read back from its cache, signed out and signed in;
//  2. the time to paint each frame while scrolling the Audio list;
//  3. the time from a key typed in the library's search to the Audio list repainted,
//     also for the first key after a play count changed.
// Run on a quiet machine: build/bench/ui_bench [path to rizazo-dedod-oruzor]

#include "BenchSupport.h"
#include "LibraryData.h"

#include "api/ApiClient.h"
#include "core/HeapTuning.h"
#include "library/LibraryCache.h"
#include "platform/KeychainStore.h"
#include "platform/PreferencesStore.h"
#include "playback/VideoSession.h"
#include "state/AppState.h"
#include "state/AppStateAccess.h"
#include "ui/library/LibraryPage.h"
#include "ui/library/TrackListView.h"
#include "ui/shell/Navigator.h"
#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr int kLibrarySize = 100'000;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[i];
}

std::string spread(std::vector<double> values);

// Starts the program against a data folder holding the cache and reads its milestones:
// its first frame (painted before the cache is read) and the first frame that holds the
// restored library: the shell with the library's rows for a signed-in user, the sign-in
// screen otherwise. `who` says which one the folder holds.
void measureStartup(const QString& program, int runs, const char* who) {
    std::vector<double> firstFrame;
    std::vector<double> shown;
    const QByteArray expected =
        "library-shown " + QByteArray::number(kLibrarySize) + " " + QByteArray(who) + "\n";
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        process.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        process.start(program, {QStringLiteral("--report-milestones"), QStringLiteral("--quit-after-start")});
        QByteArray out;
        double frameMs = -1;
        double shownMs = -1;
        while (shownMs < 0 && process.waitForReadyRead(30000)) {
            out += process.readAllStandardOutput();
            if (frameMs < 0 && out.contains("first-frame\n")) {
                frameMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            }
            if (out.contains("library-shown ")) {
                shownMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            }
        }
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
        out += process.readAllStandardOutput();
        if (frameMs < 0 || shownMs < 0 || !out.contains(expected)) {
            std::fprintf(stderr, "run %d: the program did not show the %d-track library %s:\n%s\n%s\n", run,
                         kLibrarySize, who, out.constData(), process.readAllStandardError().constData());
            return;
        }
        firstFrame.push_back(frameMs);
        shown.push_back(shownMs);
    }
    std::printf("start-up %s with a %d-track cache, fresh process each, %d runs (ms): first frame %s; "
                "library shown %s\n",
                who, kLibrarySize, runs, spread(firstFrame).c_str(), spread(shown).c_str());
}

// A stored session, as a sign-in leaves it: the account in the preferences, the tokens in
// the system keychain. Only into a private keyring (scripts/test-services.sh makes one):
// on a desktop's own keyring it would replace the user's real sign-in.
bool storeSession() {
    if (qEnvironmentVariableIsEmpty("RIZAZO_TEST_KEYRING_HOME")) {
        return false;
    }
    const std::unique_ptr<PreferencesStore> prefs = makeSettingsStore();
    prefs->setText(QStringLiteral("userEmail"), QStringLiteral("bench@example.com"));
    prefs->setText(QStringLiteral("userId"), QStringLiteral("bench-user"));
    prefs->setText(QStringLiteral("displayName"), QStringLiteral("Bench"));
    prefs->setText(QStringLiteral("deviceId"), QStringLiteral("bench-device"));
    KeychainStore keychain;
    auto storing = [](KeychainStore& store) -> QCoro::Task<bool> {
        co_await store.write(QStringLiteral("accessToken"), QStringLiteral("bench-access"));
        co_await store.write(QStringLiteral("refreshToken"), QStringLiteral("bench-refresh"));
        co_return true;
    };
    QCoro::Task<bool> stored = storing(keychain);
    wait(stored);
    return true;
}

std::string spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[128];
    std::snprintf(text, sizeof text, "min %.2f, median %.2f, max %.2f", values.front(),
                  percentile(values, 0.5), values.back());
    return text;
}

// The library window of a state that holds `tracks`, on its Audio tab.
struct LibraryWindow {
    explicit LibraryWindow(const std::vector<Track>& tracks)
        : prefs(makeSettingsStore(dir.filePath(QStringLiteral("prefs.ini")))),
          api([] { return QStringLiteral("http://127.0.0.1:9"); }),
          state(api, secure, *prefs, LibraryCache(dir.filePath(QStringLiteral("cache.json"))),
                LocalImportSource(dir.path(), nullptr)) {
        state.attachPlayback(nullptr, nullptr);
        state.setSearchDebounce(std::chrono::milliseconds(0));
        inside(state).replaceTracks(tracks, false);
        window.resize(1100, 720);
        auto* nav = new Navigator(&window);
        nav->resize(1100, 720);
        page = new LibraryPage(state);
        nav->setBase(page);
        window.show();
        page->setCurrentTab(2);
        // The search text and the groups are prepared on workers after a restore.
        while (state.groupingInFlight()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    EmptySecureStore secure;
    std::unique_ptr<PreferencesStore> prefs;
    ApiClient api;
    AppState state;
    QWidget window;
    LibraryPage* page = nullptr;
};

// Paints the Audio list frame by frame while scrolling through it.
void measureScrolling(LibraryWindow& shown) {
    TrackListView* list = shown.page->trackList();
    QScrollBar* bar = list->verticalScrollBar();
    std::printf("Audio list: %d rows, scroll range %d px\n", list->trackModel()->rowCount(), bar->maximum());

    // About one screenful a second at 60 frames per second, then long jumps.
    std::vector<double> frames;
    QElapsedTimer clock;
    int value = 0;
    for (int i = 0; i < 600; ++i) {
        value = std::min(bar->maximum(), value + 16);
        clock.start();
        bar->setValue(value);
        list->viewport()->repaint();
        frames.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    for (int i = 0; i < 200; ++i) {
        value = (value + bar->maximum() / 7) % std::max(1, bar->maximum());
        clock.start();
        bar->setValue(value);
        list->viewport()->repaint();
        frames.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    const double mean =
        std::accumulate(frames.begin(), frames.end(), 0.0) / static_cast<double>(frames.size());
    std::printf("scrolling the Audio list, %zu frames (ms per frame): mean %.2f, p95 %.2f, max %.2f "
                "(a 60 fps frame is 16.7 ms)\n",
                frames.size(), mean, percentile(frames, 0.95),
                *std::max_element(frames.begin(), frames.end()));
}

// One key typed into the library's search field, to the Audio list repainted with the
// new result: the key event, the search, the page's lists and the model reset, the
// paint. The search runs without its typing delay, which is a wait by design.
double keystrokeToRepaint(LibraryWindow& shown, int key, const QString& text) {
    QLineEdit* field = shown.page->searchField();
    TrackListView* list = shown.page->trackList();
    bool reset = false;
    const QMetaObject::Connection watch =
        QObject::connect(list->trackModel(), &QAbstractItemModel::modelReset, [&] { reset = true; });
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
    while (!reset) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    list->viewport()->repaint();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    QObject::disconnect(watch);
    return ms;
}

// Typing and erasing a short query, and the first key after a play count changed (a
// track finished while the user searches).
void measureKeystrokes(LibraryWindow& shown) {
    shown.page->searchField()->setFocus();
    const std::vector<std::pair<int, QString>> typing{
        {Qt::Key_A, QStringLiteral("a")}, {Qt::Key_R, QStringLiteral("r")}, {Qt::Key_T, QStringLiteral("t")}};
    std::vector<double> keys;
    std::vector<double> afterPlay;
    for (int round = 0; round < 8; ++round) {
        for (const auto& [key, text] : typing) {
            keys.push_back(keystrokeToRepaint(shown, key, text));
        }
        for (size_t i = 0; i < typing.size(); ++i) {
            keys.push_back(keystrokeToRepaint(shown, Qt::Key_Backspace, QString()));
        }
        const Track& played = shown.state.tracks()->at(static_cast<size_t>(round) * 997);
        inside(shown.state).patchTrackMetadata(played.copyWith({.playCount = played.playCount() + 1}));
        afterPlay.push_back(keystrokeToRepaint(shown, Qt::Key_E, QStringLiteral("e")));
        keys.push_back(keystrokeToRepaint(shown, Qt::Key_Backspace, QString()));
    }
    std::printf("keystroke to repainted Audio list, %zu tracks, %zu keys (ms): %s\n",
                shown.state.tracks()->size(), keys.size(), spread(keys).c_str());
    std::printf("first keystroke after a play-count change, %zu times (ms): %s (a 60 fps frame is 16.7 ms)\n",
                afterPlay.size(), spread(afterPlay).c_str());
}

} // namespace

int main(int argc, char** argv) {
    prepareHeapForLargeLibraries(); // as the program does
    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    // The program and this driver find the same application-data and settings folders.
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Rivovad"));
    QCoreApplication::setApplicationName(QStringLiteral("rizazo-dedod-oruzor"));
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    AppTheme::apply(app);

    const std::vector<Track> tracks = makeLibrary(kLibrarySize);
    {
        QCoro::Task<> saving = LibraryCache(LibraryCache::defaultPath()).save(tracks);
        wait(saving);
    }
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(RIZAZO_APP_PATH);
    measureStartup(program, 5, "signed-out");
    if (storeSession()) {
        measureStartup(program, 5, "signed-in");
    } else {
        std::printf("start-up signed-in: skipped, it needs a private keyring (run under "
                    "`source scripts/test-services.sh`)\n");
    }
    LibraryWindow shown(tracks);
    measureScrolling(shown);
    measureKeystrokes(shown);
    return 0;
}
