// What the server processes sharing one database keep about themselves.
#include "sql_store.hpp"

namespace rizazo {

std::string sql_store::agree_setting(const std::string& name, const std::string& value) {
    return pool_->transact(true, [&](db::connection& c) {
        c.exec("INSERT INTO server_settings (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING",
               {name, value});
        return c.exec("SELECT value FROM server_settings WHERE name = $1", {name}).rows.at(0).text(0);
    });
}

void sql_store::ping() {
    auto c = pool_->acquire();
    c->exec("SELECT 1");
}

} // namespace rizazo
