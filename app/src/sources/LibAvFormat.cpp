/*
 * Opens libavformat by its major-version file name once, resolves the functions the program uses
 * into a LibAvFormat table, and hands that table out only while the library reports itself usable.
 * openFile wraps avformat_open_input with a quiet log and a file-only protocol whitelist.
 */
#include "sources/LibAvFormat.h"

#include "platform/SharedLibrary.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct Loaded {
    Loaded() : file("libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)) {
        file.keep();
        file.resolve(functions.logSetLevel, "av_log_set_level");
        file.resolve(functions.dictSet, "av_dict_set");
        file.resolve(functions.dictFree, "av_dict_free");
        file.resolve(functions.openInput, "avformat_open_input");
        file.resolve(functions.findStreamInfo, "avformat_find_stream_info");
        file.resolve(functions.findBestStream, "av_find_best_stream");
        file.resolve(functions.readFrame, "av_read_frame");
        file.resolve(functions.closeInput, "avformat_close_input");
        if (!file.usable()) {
            qWarning().noquote() << "video lengths and loudness are not read:"
                                 << QString::fromStdString(file.error());
        }
    }

    SharedLibrary file;
    LibAvFormat functions;
};

} // namespace

const LibAvFormat* libAvFormat() {
    // A function-local static, so the library is opened and any warning logged at most once, on
    // the first call, with thread-safe initialisation.
    static const Loaded library;
    return library.file.usable() ? &library.functions : nullptr;
}

int LibAvFormat::openFile(AVFormatContext** context, const QString& path, const char* formats) const {
    // Set before every open, so nothing about this file reaches libavformat's log.
    logSetLevel(AV_LOG_QUIET);
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(path);
    AVDictionary* options = nullptr;
    // The options dictionary is freed after the call, whatever avformat_open_input left unconsumed
    // in it.
    dictSet(&options, "protocol_whitelist", "file", 0);
    if (formats) {
        dictSet(&options, "format_whitelist", formats, 0);
    }
    const int opened = openInput(context, url.constData(), nullptr, &options);
    dictFree(&options);
    return opened;
}
