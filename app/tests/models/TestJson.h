#pragma once

#include "models/JsonFields.h"

#include <boost/json.hpp>

// Parses a JSON object literal written in a test.
inline boost::json::object obj(std::string_view text) {
    return jsonfield::parse(text).as_object();
}
