// The window on a large library:
//  1. time from process start to the first frame of the real program, and to the end
//     of its start-up, with a 50,000-track library cache;
//  2. the time to paint each frame while scrolling the Audio list of 50,000 tracks.
// Run on a quiet machine: build/bench/ui_bench [path to rizazo-dedod-oruzor]

#include "BenchSupport.h"
#include "LibraryData.h"

#include "api/ApiClient.h"
#include "library/LibraryCache.h"
#include "platform/PreferencesStore.h"
#include "playback/VideoSession.h"
#include "state/AppState.h"
#include "ui/library/LibraryPage.h"
#include "ui/library/TrackListView.h"
#include "ui/shell/Navigator.h"
#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

constexpr int kLibrarySize = 50'000;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[i];
}

// Starts the program against a data folder holding the cache and reads its milestones.
void measureStartup(const QString& program, const QString& dataHome, int runs) {
    std::vector<double> firstFrame;
    std::vector<double> ready;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        process.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        process.start(program, {QStringLiteral("--report-milestones"), QStringLiteral("--quit-after-start")});
        QByteArray out;
        double frameMs = -1;
        double readyMs = -1;
        while (readyMs < 0 && process.waitForReadyRead(30000)) {
            out += process.readAllStandardOutput();
            if (frameMs < 0 && out.contains("first-frame\n")) {
                frameMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            }
            if (out.contains("ready\n")) {
                readyMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            }
        }
        process.waitForFinished(10000);
        if (frameMs < 0 || readyMs < 0) {
            std::fprintf(stderr, "run %d: the program did not report its milestones:\n%s\n", run,
                         process.readAllStandardError().constData());
            return;
        }
        firstFrame.push_back(frameMs);
        ready.push_back(readyMs);
    }
    std::printf("start-up with a %d-track cache, %d runs (ms): first frame median %.1f, min %.1f, max %.1f; "
                "start-up finished median %.1f\n",
                kLibrarySize, runs, percentile(firstFrame, 0.5),
                *std::min_element(firstFrame.begin(), firstFrame.end()),
                *std::max_element(firstFrame.begin(), firstFrame.end()), percentile(ready, 0.5));
}

// Paints the Audio list frame by frame while scrolling through it.
void measureScrolling(const std::vector<Track>& tracks) {
    QTemporaryDir dir;
    EmptySecureStore secure;
    std::unique_ptr<PreferencesStore> prefs = makeSettingsStore(dir.filePath(QStringLiteral("prefs.ini")));
    ApiClient api([] { return QStringLiteral("http://127.0.0.1:9"); });
    AppState state(api, secure, *prefs, LibraryCache(dir.filePath(QStringLiteral("cache.json"))),
                   LocalImportSource(dir.path(), nullptr));
    state.attachPlayback(nullptr, nullptr);
    state._replaceTracks(tracks, false);

    QWidget window;
    window.resize(1100, 720);
    auto* nav = new Navigator(&window);
    nav->resize(1100, 720);
    auto* page = new LibraryPage(state);
    nav->setBase(page);
    window.show();
    page->setCurrentTab(2);
    QApplication::processEvents();
    TrackListView* list = page->trackList();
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

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir dataHome;
    // The program and this driver find the same application-data folder.
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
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
    measureStartup(program, dataHome.path(), 5);
    measureScrolling(tracks);
    return 0;
}
