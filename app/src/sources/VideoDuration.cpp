// The length of a video file, read with libavformat: the demuxer libmpv plays the
// same files with, so what it reads here is what the player will find.
#include "sources/MediaMetadataReader.h"

#include "sources/LibAvFormat.h"

#include <QFile>

#include <cmath>

namespace {

// Closes the demuxer however the reading ends.
struct FormatContext {
    const LibAvFormat& av;
    AVFormatContext* context = nullptr;
    ~FormatContext() {
        if (context) {
            av.closeInput(&context);
        }
    }
};

std::optional<qint64> toMs(std::int64_t value, AVRational base) {
    if (value == AV_NOPTS_VALUE || value <= 0) {
        return std::nullopt;
    }
    const double ms = static_cast<double>(value) * av_q2d(base) * 1000.0;
    if (!std::isfinite(ms) || ms < 1.0) {
        return std::nullopt;
    }
    return static_cast<qint64>(std::llround(ms));
}

} // namespace

std::optional<qint64> MediaMetadataReader::videoDurationMs(const QString& path) {
    // A file of the user's, opened as a plain file only: no other protocol, no
    // playlist or concat demuxer reaching for further files.
    if (path.isEmpty() || !QFile::exists(path)) {
        return std::nullopt;
    }
    const LibAvFormat* av = libAvFormat();
    if (!av) {
        return std::nullopt;
    }
    FormatContext input{*av};
    const int opened = av->openFile(&input.context, path,
                                    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,asf,mpegts,mpeg,flv,ogg");
    if (opened < 0 || !input.context) {
        return std::nullopt;
    }
    if (std::optional<qint64> fromHeader = toMs(input.context->duration, AVRational{1, AV_TIME_BASE})) {
        return fromHeader;
    }
    // Containers without a length in their header (some AVI and transport streams):
    // the streams' own, after a look at the data.
    if (av->findStreamInfo(input.context, nullptr) < 0) {
        return std::nullopt;
    }
    if (std::optional<qint64> probed = toMs(input.context->duration, AVRational{1, AV_TIME_BASE})) {
        return probed;
    }
    std::optional<qint64> longest;
    for (unsigned i = 0; i < input.context->nb_streams; ++i) {
        const AVStream* stream = input.context->streams[i];
        if (std::optional<qint64> ms = toMs(stream->duration, stream->time_base);
            ms && (!longest || *ms > *longest)) {
            longest = ms;
        }
    }
    return longest;
}
