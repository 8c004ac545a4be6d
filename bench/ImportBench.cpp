// The on-device library at scale: indexing a folder of 2,000 tagged audio files, and
// finding 20,000 copies again after the library cache was lost.

#include "sources/LocalImportSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>

#include <benchmark/benchmark.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

namespace {

// A short 8 kHz mono tone: small files, so the figures measure the per-file work.
QByteArray smallWav() {
    QByteArray wav;
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    const quint32 data = 1600;
    wav.append("RIFF");
    u32(36 + data);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    wav.append("data");
    u32(data);
    wav.append(QByteArray(static_cast<qsizetype>(data), '\x10'));
    return wav;
}

void writeTagged(const QString& path, int i) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(smallWav());
    file.close();
    TagLib::RIFF::WAV::File wav(QFile::encodeName(path).constData());
    TagLib::ID3v2::Tag* tag = wav.ID3v2Tag();
    tag->setTitle(TagLib::String(("Song " + std::to_string(i)).c_str()));
    tag->setArtist(TagLib::String(("Artist " + std::to_string(i % 97)).c_str()));
    tag->setAlbum(TagLib::String(("Album " + std::to_string(i % 211)).c_str()));
    tag->setGenre("Jazz");
    wav.save();
}

template <typename T> T wait(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

void BM_ScanAndImportFolder(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    QTemporaryDir source;
    for (int i = 0; i < files; ++i) {
        const QString path = source.filePath(QStringLiteral("disc%1/track%2.wav").arg(i % 20).arg(i));
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeTagged(path, i);
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir app;
        LocalImportSource local(app.path(), nullptr);
        state.ResumeTiming();
        const std::vector<Track> tracks = wait(local.scanFolderAt(source.path()));
        if (tracks.size() != static_cast<size_t>(files) || tracks.front().artist()->isEmpty()) {
            state.SkipWithError("not every file was imported with its tags");
        }
    }
    state.counters["files_per_second"] = benchmark::Counter(
        static_cast<double>(files) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DiscoverLostCopies(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    QTemporaryDir app;
    const QString library = QDir(app.path()).filePath(QStringLiteral("library"));
    QDir().mkpath(library);
    const QByteArray wav = smallWav();
    for (int i = 0; i < files; ++i) {
        QFile f(QDir(library).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                       QStringLiteral(".wav")));
        f.open(QIODevice::WriteOnly);
        f.write(wav);
    }
    LocalImportSource local(app.path(), nullptr);
    for (auto _ : state) {
        const std::vector<Track> found = wait(local.discoverCopiedLibraryFiles({}));
        if (found.size() != static_cast<size_t>(files)) {
            state.SkipWithError("not every copy was found");
        }
    }
    state.counters["files_per_second"] = benchmark::Counter(
        static_cast<double>(files) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_ScanAndImportFolder", BM_ScanAndImportFolder)
        ->Arg(2000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_DiscoverLostCopies", BM_DiscoverLostCopies)
        ->Arg(20000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
