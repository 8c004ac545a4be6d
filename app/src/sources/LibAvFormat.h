#pragma once

#include <QString>

extern "C" {
#include <libavformat/avformat.h>
}

// libavformat, opened at its first use rather than linked (it brings every codec library
// of ffmpeg), for reading video lengths and for decoding what loudness is measured on.
// libavutil's functions come with it.
struct LibAvFormat {
    decltype(&av_log_set_level) logSetLevel = nullptr;
    decltype(&av_dict_set) dictSet = nullptr;
    decltype(&av_dict_free) dictFree = nullptr;
    decltype(&avformat_open_input) openInput = nullptr;
    decltype(&avformat_find_stream_info) findStreamInfo = nullptr;
    decltype(&av_find_best_stream) findBestStream = nullptr;
    decltype(&av_read_frame) readFrame = nullptr;
    decltype(&avformat_close_input) closeInput = nullptr;

    // Opens a file of the user's as a plain file only: no other protocol, no playlist or
    // concat demuxer reaching for further files; `formats` names the demuxers allowed
    // (all when null). libavformat's own log stays quiet. Returns what
    // avformat_open_input returns.
    int openFile(AVFormatContext** context, const QString& path, const char* formats = nullptr) const;
};

// The library, or null where it cannot be opened (said once in the log).
const LibAvFormat* libAvFormat();
