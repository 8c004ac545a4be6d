#pragma once

#include "db.hpp"

namespace rizazo {

// Creates the tables the server needs when they do not exist yet. The statements are
// written so that SQLite and PostgreSQL both accept them unchanged.
void migrate(db::pool& pool);

} // namespace rizazo
