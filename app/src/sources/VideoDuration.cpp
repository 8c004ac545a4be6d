// The length of a video file, read with libavformat: the demuxer libmpv plays the
// same files with, so what it reads here is what the player will find.
#include "sources/MediaMetadataReader.h"

#include "platform/SharedLibrary.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cmath>

namespace {

// libavformat, loaded at the first video imported rather than with the program (it
// brings every codec library of ffmpeg); libavutil's functions come with it.
struct LibAvFormat {
    LibAvFormat() : file("libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)) {
        file.keep();
        file.resolve(logSetLevel, "av_log_set_level");
        file.resolve(dictSet, "av_dict_set");
        file.resolve(dictFree, "av_dict_free");
        file.resolve(openInput, "avformat_open_input");
        file.resolve(findStreamInfo, "avformat_find_stream_info");
        file.resolve(closeInput, "avformat_close_input");
        if (!file.usable()) {
            qWarning().noquote() << "video lengths are not read:" << QString::fromStdString(file.error());
        }
    }

    SharedLibrary file;
    decltype(&av_log_set_level) logSetLevel = nullptr;
    decltype(&av_dict_set) dictSet = nullptr;
    decltype(&av_dict_free) dictFree = nullptr;
    decltype(&avformat_open_input) openInput = nullptr;
    decltype(&avformat_find_stream_info) findStreamInfo = nullptr;
    decltype(&avformat_close_input) closeInput = nullptr;
};

const LibAvFormat* libAvFormat() {
    static const LibAvFormat library;
    return library.file.usable() ? &library : nullptr;
}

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
    av->logSetLevel(AV_LOG_QUIET);
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(path);
    AVDictionary* options = nullptr;
    av->dictSet(&options, "protocol_whitelist", "file", 0);
    av->dictSet(&options, "format_whitelist",
                "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,asf,mpegts,mpeg,flv,ogg", 0);
    FormatContext input{*av};
    const int opened = av->openInput(&input.context, url.constData(), nullptr, &options);
    av->dictFree(&options);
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
