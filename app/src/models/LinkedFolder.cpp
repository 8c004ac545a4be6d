/*
 * Converts linked folders to and from JSON and stores a whole list as one JSON array text.
 * decodeList parses that text, checks that it is an array and decodes each element with fromJson,
 * so encodeList followed by decodeList gives back the list in order.
 */
#include "LinkedFolder.h"

#include "JsonFields.h"

#include <boost/json/serialize.hpp>

namespace {
constexpr const char* kRecord = "LinkedFolder";
}

LinkedFolder LinkedFolder::fromJson(const boost::json::object& json) {
    using namespace jsonfield;
    LinkedFolder f;
    // Taken in text form, so a numeric id 7 becomes "7" and a missing or null id becomes "null".
    f.id = textForm(find(json, "id"));
    f.sourceType = text(json, "sourceType", kRecord).value_or(QStringLiteral("local_import"));
    f.label = text(json, "label", kRecord).value_or(QStringLiteral("Folder"));
    f.pathOrId = text(json, "pathOrId", kRecord).value_or(QString());
    f.remoteParentId = text(json, "remoteParentId", kRecord);
    const boost::json::value* linkedAt = find(json, "linkedAt");
    // A missing, null or unreadable date becomes the time of decoding.
    f.linkedAt = linkedAt ? lenientDate(linkedAt).value_or(nowUtc()) : nowUtc();
    return f;
}

boost::json::object LinkedFolder::toJson() const {
    using jsonfield::toJson;
    boost::json::object o(6);
    o.emplace("id", toJson(id));
    o.emplace("sourceType", toJson(sourceType));
    o.emplace("label", toJson(label));
    o.emplace("pathOrId", toJson(pathOrId));
    o.emplace("remoteParentId", toJson(remoteParentId));
    o.emplace("linkedAt", formatIso8601Utc(linkedAt));
    return o;
}

QString LinkedFolder::encodeList(const std::vector<LinkedFolder>& folders) {
    boost::json::array array;
    array.reserve(folders.size());
    for (const LinkedFolder& folder : folders) {
        array.push_back(folder.toJson());
    }
    return QString::fromStdString(boost::json::serialize(array));
}

std::vector<LinkedFolder> LinkedFolder::decodeList(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    try {
        const QByteArray utf8 = text.toUtf8();
        const boost::json::value value = jsonfield::parse(std::string_view(utf8.constData(), utf8.size()));
        // Valid JSON that is not an array gives an empty list rather than an error.
        if (!value.is_array()) {
            return {};
        }
        std::vector<LinkedFolder> out;
        out.reserve(value.get_array().size());
        for (const boost::json::value& element : value.get_array()) {
            // A single non-object element throws and, through the catch below, empties the whole
            // result.
            out.push_back(fromJson(jsonfield::elementObject(element, kRecord)));
        }
        return out;
    } catch (const std::exception&) {
        // A damaged preference must not keep the program from starting.
        return {};
    }
}
