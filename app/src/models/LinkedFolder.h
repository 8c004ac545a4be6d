#pragma once

#include "core/Timestamp.h"

#include <QString>

#include <boost/json/object.hpp>

#include <optional>
#include <vector>

// A folder of a source that the user linked for indexing.
struct LinkedFolder {
    QString id;
    QString sourceType = QStringLiteral("local_import");
    QString label = QStringLiteral("Folder");
    QString pathOrId; // device folder path, or the folder's id at the cloud source
    std::optional<QString> remoteParentId;
    Timestamp linkedAt = nowUtc();

    static LinkedFolder fromJson(const boost::json::object& json);
    boost::json::object toJson() const;

    // The "linkedFolders" preference: a JSON array in list order.
    static QString encodeList(const std::vector<LinkedFolder>& folders);
    // Never throws: anything but an array of valid folder objects gives an empty list.
    static std::vector<LinkedFolder> decodeList(const QString& text);

    bool operator==(const LinkedFolder&) const = default;
};
