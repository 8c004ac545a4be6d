#pragma once

#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace rizazo::test {

// Statements straight to a server's database (its SQLite file, or its PostgreSQL schema),
// the way another release of the server, or an operator, would run them.
class direct_db {
public:
    explicit direct_db(const server_process& s);
    ~direct_db();
    direct_db(const direct_db&) = delete;
    direct_db& operator=(const direct_db&) = delete;

    // Runs one or more statements; fails the test when the database refuses them.
    void exec(const std::string& sql);
    // The first column of each row, as text.
    std::vector<std::string> column(const std::string& sql);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace rizazo::test
