/*
 * Makes the media files that tests feed to the program. The WAV is built byte by byte in memory;
 * videos, MP3s, other audio and pictures come from running ffmpeg on lavfi sources. Each ffmpeg
 * helper creates the target's folder, runs through runFfmpeg(), which throws with ffmpeg's error
 * text, and returns the path. withCover() and withTags() build makeAudio() output arguments, and
 * ffmpegLoudness() reads back ffmpeg's own loudness figures as a reference.
 */
#include "MediaFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <stdexcept>

#include <cmath>

namespace {

void put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

} // namespace

QByteArray makeWav(int sampleRate, int channels, int frames, double frequencyHz) {
    // Example: 2 channels of 100 frames give 400 data bytes, a RIFF size of 436 and a 444-byte
    // file.
    const quint32 dataBytes = static_cast<quint32>(frames * channels * 2);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(44 + dataBytes));
    out.append("RIFF");
    // The RIFF size counts everything after its own 8 bytes: 36 bytes of format header plus the
    // samples, each written little-endian.
    put32(out, 36 + dataBytes);
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, static_cast<quint16>(channels));
    put32(out, static_cast<quint32>(sampleRate));
    // For 16-bit samples, 44100 Hz stereo gives a byte rate of 176400 and a block align of 4.
    put32(out, static_cast<quint32>(sampleRate * channels * 2));
    put16(out, static_cast<quint16>(channels * 2));
    put16(out, 16);
    out.append("data");
    put32(out, dataBytes);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // An amplitude of 3000 of 32767 keeps the tone quiet; every channel gets the same sample.
        const auto sample = static_cast<qint16>(std::lround(3000.0 * std::sin(2.0 * M_PI * frequencyHz * t)));
        for (int c = 0; c < channels; ++c) {
            put16(out, static_cast<quint16>(sample));
        }
    }
    return out;
}

namespace {

// Runs the ffmpeg command; its error output becomes the exception's text.
void runFfmpeg(const QStringList& args) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // A run fails when it takes over 120 s, crashes or exits non-zero.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
}

} // namespace

QString makeVideo(const QString& path, const QString& picture, double seconds) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Three decimals, so 1.5 seconds is passed as "1.500".
    const QString length = QString::number(seconds, 'f', 3);
    QStringList args;
    // Input 0 is the picture graph and input 1 a 440 Hz tone; -t cuts the output to `length`.
    args << QStringLiteral("-v") << QStringLiteral("error") << QStringLiteral("-y") << QStringLiteral("-f")
         << QStringLiteral("lavfi") << QStringLiteral("-i") << picture << QStringLiteral("-f")
         << QStringLiteral("lavfi") << QStringLiteral("-i") << QStringLiteral("sine=frequency=440")
         << QStringLiteral("-t") << length << QStringLiteral("-c:v") << QStringLiteral("mpeg4")
         << QStringLiteral("-q:v") << QStringLiteral("2") << QStringLiteral("-c:a") << QStringLiteral("aac")
         << path;
    runFfmpeg(args);
    return path;
}

QString makeMp3(const QString& path, const QString& wav) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList args;
    // -nostdin keeps ffmpeg off the test's standard input; -y overwrites an existing file.
    args << QStringLiteral("-nostdin") << QStringLiteral("-v") << QStringLiteral("error")
         << QStringLiteral("-y") << QStringLiteral("-i") << wav << QStringLiteral("-c:a")
         << QStringLiteral("libmp3lame") << QStringLiteral("-b:a") << QStringLiteral("128k") << path;
    runFfmpeg(args);
    return path;
}

QString writeText(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    return path;
}

QString makeAudio(const QString& path, const QString& source, const QString& filters,
                  const QStringList& output) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList args;
    args << QStringLiteral("-nostdin") << QStringLiteral("-v") << QStringLiteral("error")
         << QStringLiteral("-y") << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
         << source;
    if (!filters.isEmpty()) {
        args << QStringLiteral("-af") << filters;
    }
    // `output` follows the lavfi input, so an -i it carries, as withCover() does, becomes input 1.
    args << output << path;
    runFfmpeg(args);
    return path;
}

QString makePicture(const QString& path, const QString& picture, const QStringList& output) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList args;
    args << QStringLiteral("-nostdin") << QStringLiteral("-v") << QStringLiteral("error")
         << QStringLiteral("-y") << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
         << picture << QStringLiteral("-frames:v") << QStringLiteral("1") << output << path;
    runFfmpeg(args);
    return path;
}

QStringList withCover(const QString& cover) {
    // Maps every stream of the audio input 0 and the cover input 1, copies the picture as it is
    // and marks it as the attached picture.
    return {QStringLiteral("-i"),
            cover,
            QStringLiteral("-map"),
            QStringLiteral("0"),
            QStringLiteral("-map"),
            QStringLiteral("1"),
            QStringLiteral("-c:v"),
            QStringLiteral("copy"),
            QStringLiteral("-disposition:v"),
            QStringLiteral("attached_pic")};
}

QStringList withTags(const QStringList& tags) {
    QStringList out;
    for (const QString& tag : tags) {
        out << QStringLiteral("-metadata") << tag;
    }
    return out;
}

ReferenceLoudness ffmpegLoudness(const QString& path) {
    // The filter's per-frame metadata carries three decimals where its summary has one.
    const QString metadata = path + QStringLiteral(".r128.txt");
    QStringList args;
    // Per-frame values go to a side file next to the input, while the decoded output is discarded.
    args << QStringLiteral("-nostdin") << QStringLiteral("-v") << QStringLiteral("error")
         << QStringLiteral("-i") << path << QStringLiteral("-af")
         << QStringLiteral("ebur128=metadata=1:peak=true,ametadata=mode=print:file=") + metadata
         << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    runFfmpeg(args);
    QFile file(metadata);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("ffmpeg wrote no loudness for " + path.toStdString());
    }
    ReferenceLoudness result;
    bool any = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("lavfi.r128.I=")) {
            result.integratedLufs = line.mid(13).toDouble();
            any = true;
        } else if (line.startsWith("lavfi.r128.true_peak=")) {
            // The 21-character prefix is skipped; the peak is the largest over all frames,
            // starting from 0.
            result.truePeak = std::max(result.truePeak, line.mid(21).toDouble());
        }
    }
    file.remove();
    // Only the integrated value is required; without peak lines the peak stays 0.
    if (!any) {
        throw std::runtime_error("ffmpeg measured no loudness for " + path.toStdString());
    }
    return result;
}
