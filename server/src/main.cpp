/*
 * Runs the server: parses the arguments, opens an SQLite or Postgres pool, migrates the schema,
 * builds the app and HTTP server on it, and serves until run returns. Help exits with 0, argument
 * errors exit with 2 after the usage text, and any exception during start or serving exits with 1.
 */
#include <iostream>

#include "app.hpp"
#include "crypto.hpp"
#include "http_server.hpp"
#include "schema.hpp"

int main(int argc, char** argv) {
    using namespace rizazo;
    auto args = parse_args(argc, argv);
    if (args.show_help) {
        std::cout << usage_text();
        return 0;
    }
    if (!args.error.empty()) {
        std::cerr << "rizazo-server: " << args.error << "\n\n" << usage_text();
        return 2;
    }
    try {
        crypto::initialize();
        auto& config = args.config;
        // The data directory is created before SQLite opens its file inside it.
        std::filesystem::create_directories(config.data_dir);
        std::unique_ptr<db::pool> pool;
        // An empty database_url selects SQLite at data_dir/rizazo.sqlite3.
        if (config.database_url.empty()) {
            pool = db::open_sqlite((config.data_dir / "rizazo.sqlite3").string(), config.db_connections);
        } else {
            pool = db::open_postgres(config.database_url, config.database_schema, config.db_connections);
        }
        auto schema = migrate(*pool);
        // A schema newer than this release is only warned about, not refused.
        if (schema.found > latest_schema_version())
            std::cerr << "rizazo-server: the database is at schema version " << schema.found
                      << ", newer than this release's " << latest_schema_version()
                      << "; serving on it (newer versions only add)" << std::endl;
        app application(config, make_sql_store(std::move(pool)));
        http_server server(application);
        auto endpoint = server.listen();
        if (config.public_url.empty()) {
            auto host = endpoint.address().to_string();
            if (endpoint.address().is_v6())
                host = "[" + host + "]";
            application.set_local_origin("http://" + host + ":" + std::to_string(endpoint.port()));
        }
        // Tests and scripts read this line to learn the port.
        std::cout << "listening on " << endpoint.address().to_string() << ":" << endpoint.port() << std::endl;
        server.run();
        std::cout << "stopped" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        // Failures from opening the store, migrating, listening or serving all end here.
        std::cerr << "rizazo-server: " << e.what() << std::endl;
        return 1;
    }
}
