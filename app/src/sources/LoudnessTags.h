#pragma once

#include "models/Loudness.h"

#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

namespace TagLib {
class File;
}

// ReplayGain 2.0 values as taggers write them (ID3v2 TXXX frames, Vorbis comments, APE
// items, MP4 freeform atoms) and the R128 gains of Opus files. A value that does not
// read as a sane number is ignored with a log line: a broken tag must never turn into
// a blast of sound.
namespace LoudnessTags {

// "-6.54 dB", "+2.1dB", "-6.54": the gain in dB.
std::optional<double> parseGainDb(QStringView text);
// "0.988547": linear amplitude.
std::optional<double> parsePeak(QStringView text);
// An Opus R128 gain: a Q7.8 integer in dB relative to -23 LUFS, returned relative to the
// ReplayGain reference of -18 LUFS.
std::optional<double> parseR128GainDb(QStringView text);

// The loudness of a file from its tag fields, keyed by upper-case field name
// (REPLAYGAIN_TRACK_GAIN, R128_ALBUM_GAIN, ...). R128 gains win over ReplayGain fields:
// in an Opus file they are the ones the format defines.
std::optional<Loudness> fromFields(const QMap<QString, QString>& fields);

// The fields of every tag the file carries that can hold these values.
QMap<QString, QString> fieldsOf(TagLib::File* file);

// Reads the file with TagLib. Never throws; nothing when it holds no usable value.
std::optional<Loudness> read(const QString& path);

} // namespace LoudnessTags
