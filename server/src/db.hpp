#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rizazo::db {

// A statement parameter. SQL text numbers its parameters $1, $2, ... on both back ends.
using value = std::variant<std::nullptr_t, std::int64_t, std::string>;
using params = std::vector<value>;

inline value opt(const std::optional<std::string>& v) {
    return v ? value{*v} : value{nullptr};
}

struct row {
    std::vector<std::optional<std::string>> columns;

    bool is_null(std::size_t i) const { return !columns.at(i).has_value(); }
    const std::string& text(std::size_t i) const;
    std::optional<std::string> opt_text(std::size_t i) const { return columns.at(i); }
    std::int64_t integer(std::size_t i) const;
};

// A row as each_row sees it: valid only during the call.
class row_view {
public:
    virtual std::string_view text(std::size_t i) const = 0;
    // From the text unless the database has the number itself.
    virtual std::int64_t integer(std::size_t i) const;

protected:
    ~row_view() = default;
};

struct result {
    std::vector<row> rows;
    std::int64_t affected = 0;
};

struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A unique or foreign key refused the write.
struct constraint_error : error {
    using error::error;
};

enum class dialect { sqlite, postgres };

class connection {
public:
    virtual ~connection() = default;
    virtual result exec(std::string_view sql, const params& p = {}) = 0;
    // Hands over one row at a time without building a result (NULL reads as empty), until
    // the rows run out or fn answers false: large answers go straight into their text,
    // and only one row is held at a time.
    virtual void each_row(std::string_view sql, const params& p,
                          const std::function<bool(const row_view&)>& fn) = 0;
    virtual void begin(bool write) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual dialect kind() const = 0;
};

// A fixed set of connections; acquire() blocks until one is free. Only the worker threads
// call it, never the I/O threads.
class pool {
public:
    explicit pool(std::vector<std::unique_ptr<connection>> connections);
    dialect kind() const { return kind_; }

    class lease {
    public:
        lease(pool& p, std::unique_ptr<connection> c) : pool_(&p), conn_(std::move(c)) {}
        lease(lease&&) = default;
        ~lease();
        connection* operator->() const { return conn_.get(); }
        connection& operator*() const { return *conn_; }

    private:
        pool* pool_;
        std::unique_ptr<connection> conn_;
    };
    lease acquire();

    // Runs fn inside one transaction, rolled back when fn throws.
    template <class F> auto transact(bool write, F&& fn) -> decltype(fn(std::declval<connection&>())) {
        auto conn = acquire();
        conn->begin(write);
        try {
            if constexpr (std::is_void_v<decltype(fn(*conn))>) {
                fn(*conn);
                conn->commit();
            } else {
                auto r = fn(*conn);
                conn->commit();
                return r;
            }
        } catch (...) {
            try {
                conn->rollback();
            } catch (...) {
            }
            throw;
        }
    }

private:
    void release(std::unique_ptr<connection> c);
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<connection>> idle_;
    dialect kind_;
};

std::unique_ptr<pool> open_sqlite(const std::string& file, int connections);
std::unique_ptr<pool> open_postgres(const std::string& url, const std::string& schema, int connections);

} // namespace rizazo::db
