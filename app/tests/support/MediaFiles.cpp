#include "MediaFiles.h"

#include <QtEndian>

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
    const quint32 dataBytes = static_cast<quint32>(frames * channels * 2);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(44 + dataBytes));
    out.append("RIFF");
    put32(out, 36 + dataBytes);
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, static_cast<quint16>(channels));
    put32(out, static_cast<quint32>(sampleRate));
    put32(out, static_cast<quint32>(sampleRate * channels * 2));
    put16(out, static_cast<quint16>(channels * 2));
    put16(out, 16);
    out.append("data");
    put32(out, dataBytes);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const auto sample = static_cast<qint16>(std::lround(3000.0 * std::sin(2.0 * M_PI * frequencyHz * t)));
        for (int c = 0; c < channels; ++c) {
            put16(out, static_cast<quint16>(sample));
        }
    }
    return out;
}
