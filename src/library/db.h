#pragma once

// Small owners of SQLite's C handles: a connection, a prepared statement, the row it
// stands on, and a transaction. Values reach SQL only through numbered parameters.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sonterra::library {

// The schema this build creates and understands, kept in SQLite's user_version.
inline constexpr std::int32_t SCHEMA_VERSION = 8;

namespace db {

// The message of a commit refused because the file under the database's name is no longer the
// one opened, and of an open refused while a connection to the file replaced is still open.
inline constexpr std::string_view kReplacedText =
    "the file under this name is no longer the one opened: nothing more is written to it";

// The error of every library operation.
class Error {
  public:
    // Anything SQLite reports; `code` is SQLite's primary or extended result code.
    struct Database {
        int code = 0;
        std::string message;
    };
    struct SchemaTooNew {
        std::int32_t found = 0;
        std::int32_t understood = SCHEMA_VERSION;
    };
    struct FolderTaken {
        std::string folder;
    };
    struct NoSong {
        std::int64_t id = 0;
    };
    struct NoPlaylist {
        std::int64_t id = 0;
    };
    struct NameTaken {
        std::string name;
    };
    struct NameMissing {};

    using Variant = std::variant<Database, SchemaTooNew, FolderTaken, NoSong, NoPlaylist, NameTaken,
                                 NameMissing>;

    Error(Database e) : value_(std::move(e)) {}     // NOLINT: implicit on purpose
    Error(SchemaTooNew e) : value_(e) {}            // NOLINT
    Error(FolderTaken e) : value_(std::move(e)) {}  // NOLINT
    Error(NoSong e) : value_(e) {}                  // NOLINT
    Error(NoPlaylist e) : value_(e) {}              // NOLINT
    Error(NameTaken e) : value_(std::move(e)) {}    // NOLINT
    Error(NameMissing e) : value_(e) {}             // NOLINT

    // What a log line shows, e.g. "no song with id 7".
    std::string text() const;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }
    const Variant& value() const { return value_; }

  private:
    Variant value_;
};

// One parameter value: NULL, an integer, a real or a text.
class Value {
  public:
    using Variant = std::variant<std::monostate, std::int64_t, double, std::string>;

    Value() = default;
    Value(std::nullptr_t) {}                        // NOLINT: implicit on purpose
    Value(std::nullopt_t) {}                        // NOLINT
    Value(bool b) : v_(std::int64_t{b ? 1 : 0}) {}  // NOLINT: booleans are stored as 0 and 1
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T i) : v_(static_cast<std::int64_t>(i)) {}  // NOLINT
    template <std::floating_point T>
    Value(T x) : v_(static_cast<double>(x)) {}         // NOLINT
    Value(std::string s) : v_(std::move(s)) {}         // NOLINT
    Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
    Value(const char* s) : v_(std::string(s)) {}       // NOLINT
    template <class T>
    Value(const std::optional<T>& o) {  // NOLINT
        if (o) *this = Value(*o);
    }

    const Variant& get() const { return v_; }
    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }

  private:
    Variant v_;
};

using Params = std::span<const Value>;

class Connection;
struct CachedStatement;

// The current row of a statement. Column getters check the stored type: a column of the
// wrong type is a `Database` error rather than a silent conversion.
class Row {
  public:
    int column_count() const;
    std::string_view name(int column) const;
    bool is_null(int column) const;

    [[nodiscard]] Result<std::int64_t, Error> integer(int column) const;
    [[nodiscard]] Result<std::optional<std::int64_t>, Error> optional_integer(int column) const;
    // Accepts integer and real storage, as SQLite keeps whole numbers in REAL columns
    // either way.
    [[nodiscard]] Result<double, Error> real(int column) const;
    [[nodiscard]] Result<std::optional<double>, Error> optional_real(int column) const;
    [[nodiscard]] Result<std::string, Error> text(int column) const;
    [[nodiscard]] Result<std::optional<std::string>, Error> optional_text(int column) const;

  private:
    friend class Statement;
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Error type_error(int column, const char* wanted) const;

    sqlite3_stmt* stmt_;
};

// A prepared statement. Parameters are numbered from 1, as "?1", "?2" in the SQL. One taken
// from its connection's cache goes back there, reset and with its bindings cleared, when it is
// destroyed.
class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    [[nodiscard]] Result<void, Error> bind(int index, const Value& value);
    // Binds the values to ?1, ?2, ... in order.
    [[nodiscard]] Result<void, Error> bind_all(Params values);

    // Advances to the next row: true when a row is there (read it with `row`), false when
    // the statement is done.
    [[nodiscard]] Result<bool, Error> step();
    Row row() const { return Row(stmt_); }
    // Runs the statement to its end, discarding rows; gives the rows it changed.
    [[nodiscard]] Result<std::int64_t, Error> run();
    void reset();

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt, CachedStatement* cached = nullptr)
        : db_(db), stmt_(stmt), cached_(cached) {}
    Error error(int rc) const;
    void release() noexcept;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    CachedStatement* cached_ = nullptr;  // set when the handle belongs to the cache
};

// The one owner of a sqlite3 handle. Used by one thread at a time.
//
// `prepare` keeps the statements it compiles, keyed by their SQL text, and hands the same one
// out again once the previous user has destroyed it; while a statement is still in use, the
// same text gets a fresh statement of its own. The cache keeps the most recently used texts.
class Connection {
  public:
    // Opens the file for reading and writing, creating it when missing. A path SQLite
    // cannot take (one holding a NUL byte) or cannot open is a `Database` error.
    [[nodiscard]] static Result<Connection, Error> open(const std::filesystem::path& path);
    // Opens an existing file for reading only: a missing file is an error, not a new database,
    // and nothing of the file changes.
    [[nodiscard]] static Result<Connection, Error> open_read_only(
        const std::filesystem::path& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    [[nodiscard]] Result<Statement, Error> prepare(std::string_view sql);
    // Runs SQL text that may hold several statements and takes no parameters.
    [[nodiscard]] Result<void, Error> execute_batch(std::string_view sql);
    // Prepares, binds and runs one statement; gives the rows it changed.
    [[nodiscard]] Result<std::int64_t, Error> execute(std::string_view sql, Params params = {});
    [[nodiscard]] Result<std::int64_t, Error> execute(std::string_view sql,
                                                      std::initializer_list<Value> params) {
        return execute(sql, Params(params.begin(), params.size()));
    }
    // First column of the first row, or none when there is no row (NULL is an error).
    [[nodiscard]] Result<std::optional<std::int64_t>, Error> query_integer(
        std::string_view sql, std::initializer_list<Value> params = {});
    [[nodiscard]] Result<std::optional<std::string>, Error> query_text(
        std::string_view sql, std::initializer_list<Value> params = {});

    [[nodiscard]] Result<void, Error> set_busy_timeout(int milliseconds);
    std::int64_t last_insert_rowid() const;
    // Rows inserted, changed or deleted by this connection since it was opened (SQLite's
    // total_changes()); rollbacks do not lower it.
    std::int64_t total_changes() const;
    // How many rollbacks, of a whole transaction or back to a savepoint, have run on this
    // connection. A savepoint rollback is counted when its statement is compiled.
    std::uint64_t rollbacks() const;
    // True while a transaction is open on this connection.
    bool in_transaction() const;
    // Whether the file this connection opened no longer stands under its name (a backup put in
    // its place, a sync tool's rename, a removal): found before a commit, and then for good.
    // From then on every commit is refused with `kReplacedText`, and what the write-ahead log
    // held is folded into the file that was opened, so that nothing of it reaches the file
    // that now has the name. Never true for a database in memory.
    bool replaced() const;
    // The same answer for threads that do not hold the connection.
    std::shared_ptr<const std::atomic<bool>> replacement_flag() const;
    sqlite3* handle() const { return db_; }

    // The connection's current error as a `Database` error.
    Error last_error(int rc) const;

  private:
    struct State;
    explicit Connection(sqlite3* db);
    static Result<Connection, Error> open_with(const std::filesystem::path& path, int flags);
    void close() noexcept;

    sqlite3* db_ = nullptr;
    std::unique_ptr<State> state_;  // the statement cache and the rollback count
};

// A write transaction that rolls back unless committed. Outside any transaction it is
// "BEGIN IMMEDIATE" (so the busy timeout covers taking the write lock); inside another one
// it is a savepoint, so library operations compose with a caller's own transaction.
class Transaction {
  public:
    [[nodiscard]] static Result<Transaction, Error> begin(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    [[nodiscard]] Result<void, Error> commit();
    // Undoes everything since `begin`; failures of the rollback itself are ignored.
    void rollback();

  private:
    Transaction(Connection& c, bool nested) : connection_(&c), nested_(nested) {}
    Connection* connection_;
    bool nested_;
    bool active_ = true;
};

}  // namespace db
}  // namespace sonterra::library
