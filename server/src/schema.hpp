#pragma once

#include "db.hpp"

namespace rizazo {

struct schema_state {
    int found = 0; // the version the database had (0: made before versions were counted, or empty)
    int now = 0;   // after migrate: the newer of that and this release's latest
};

// Brings the database to this release's schema version with numbered steps, recorded in
// the table schema_versions. A database already at a later version (a newer release
// rolled out first) is left as it is: later steps only add, so this release still works
// on it. The statements are written so that SQLite and PostgreSQL both accept them.
schema_state migrate(db::pool& pool);
// The highest version this release knows.
int latest_schema_version();

} // namespace rizazo
