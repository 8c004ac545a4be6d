// The on-device library at scale: indexing a folder of 2,000 small tagged audio files,
// importing real-size tagged MP3s with cover art (about 4 MB each, made with ffmpeg),
// first pass and warm, and finding 20,000 copies again after the library cache was lost.

#include "sources/LocalImportSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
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

constexpr int kMp3Files = 120;

// A folder of real-size MP3s: one encoded by ffmpeg (128 kbit/s, about 4 MB), copied
// under other names, each with its own tags and a 200 KB cover picture.
struct Mp3Folder {
    QString path;
    qint64 bytes = 0;
};

const Mp3Folder& mp3Folder() {
    static QTemporaryDir folder;
    static Mp3Folder made;
    if (!made.path.isEmpty()) {
        return made;
    }
    made.path = folder.path();
    const QString first = folder.filePath(QStringLiteral("source.mp3"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:sample_rate=44100:duration=250"), QStringLiteral("-ac"),
                  QStringLiteral("2"), QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-y"),
                  first});
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg could not make the MP3: %s\n",
                     ffmpeg.readAllStandardError().constData());
        std::exit(1);
    }
    QByteArray cover(200 * 1024, '\x7f');
    cover.replace(0, 3, QByteArray("\xff\xd8\xff", 3)); // a JPEG's start, as tag readers sniff it
    for (int i = 0; i < kMp3Files; ++i) {
        const QString path = folder.filePath(QStringLiteral("album%1/%2 Song.mp3").arg(i % 12).arg(i));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::copy(first, path);
        TagLib::MPEG::File mp3(QFile::encodeName(path).constData());
        TagLib::ID3v2::Tag* tag = mp3.ID3v2Tag(true);
        tag->setTitle(TagLib::String(("Song " + std::to_string(i)).c_str()));
        tag->setArtist(TagLib::String(("Artist " + std::to_string(i % 9)).c_str()));
        tag->setAlbum(TagLib::String(("Album " + std::to_string(i % 12)).c_str()));
        auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
        picture->setMimeType("image/jpeg");
        picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        picture->setPicture(TagLib::ByteVector(cover.constData(), static_cast<unsigned int>(cover.size())));
        tag->addFrame(picture);
        mp3.save();
        made.bytes += QFileInfo(path).size();
    }
    QFile::remove(first);
    return made;
}

// The first import in this process (fresh memory, a library folder never written) and
// then warm ones; each into a new library folder on the same disk.
// `picked`: the folder's files handed over as a list, as the file dialog and a drop do.
void BM_ImportRealSizeMp3(benchmark::State& state, bool picked) {
    const Mp3Folder& source = mp3Folder();
    QStringList files;
    for (QDirIterator it(source.path, QDir::Files, QDirIterator::Subdirectories); picked && it.hasNext();) {
        files << it.next();
    }
    // The previous library folder is removed outside the timing: an import never waits
    // for half a gigabyte of copies to be deleted.
    std::optional<QTemporaryDir> app;
    for (auto _ : state) {
        state.PauseTiming();
        app.reset();
        app.emplace();
        LocalImportSource local(app->path(), nullptr);
        state.ResumeTiming();
        const std::vector<Track> tracks =
            picked ? wait(local.importFiles(files)) : wait(local.scanFolderAt(source.path));
        if (tracks.size() != static_cast<size_t>(kMp3Files) || !tracks.front().artist() ||
            !tracks.front().artworkUrl()) {
            state.SkipWithError("not every file was imported with its tags and cover");
        }
    }
    state.counters["files_per_second"] =
        benchmark::Counter(static_cast<double>(kMp3Files) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["MB_per_second"] =
        benchmark::Counter(static_cast<double>(source.bytes) / 1e6 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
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
    // First, so that the first pass is this process's first import.
    benchmark::RegisterBenchmark("BM_ImportRealSizeMp3/first_pass", BM_ImportRealSizeMp3, false)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ImportRealSizeMp3/warm", BM_ImportRealSizeMp3, false)
        ->Iterations(1)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ImportRealSizeMp3/picked_warm", BM_ImportRealSizeMp3, true)
        ->Iterations(1)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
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
