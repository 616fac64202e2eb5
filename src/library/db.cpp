#include "library/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace sonterra::library::db {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "an integer";
        case SQLITE_FLOAT:
            return "a real";
        case SQLITE_TEXT:
            return "a text";
        case SQLITE_BLOB:
            return "a blob";
        default:
            return "NULL";
    }
}

}  // namespace

std::string Error::text() const {
    return std::visit(
        Overloaded{
            [](const Database& e) { return "database: " + e.message; },
            [](const SchemaTooNew& e) {
                return "the database is at version " + std::to_string(e.found) +
                       " and this build understands " + std::to_string(e.understood);
            },
            [](const FolderTaken& e) { return "another song already uses \"" + e.folder + "\""; },
            [](const NoSong& e) { return "no song with id " + std::to_string(e.id); },
            [](const NoPlaylist& e) { return "no playlist with id " + std::to_string(e.id); },
            [](const NameTaken& e) { return "a playlist is already called \"" + e.name + "\""; },
            [](const NameMissing&) { return std::string("a playlist needs a name"); },
        },
        value_);
}

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Row::name(int column) const {
    const char* n = sqlite3_column_name(stmt_, column);
    return n ? std::string_view(n) : std::string_view();
}

bool Row::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Error Row::type_error(int column, const char* wanted) const {
    return Error::Database{SQLITE_MISMATCH, "column " + std::to_string(column) + " (" +
                                                std::string(name(column)) + ") holds " +
                                                type_name(sqlite3_column_type(stmt_, column)) +
                                                ", not " + wanted};
}

Result<std::int64_t, Error> Row::integer(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
        return fail(type_error(column, "an integer"));
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>, Error> Row::optional_integer(int column) const {
    if (is_null(column)) return std::optional<std::int64_t>();
    return integer(column).map([](std::int64_t v) { return std::optional<std::int64_t>(v); });
}

Result<double, Error> Row::real(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(type_error(column, "a real"));
    return sqlite3_column_double(stmt_, column);
}

Result<std::optional<double>, Error> Row::optional_real(int column) const {
    if (is_null(column)) return std::optional<double>();
    return real(column).map([](double v) { return std::optional<double>(v); });
}

Result<std::string, Error> Row::text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT)
        return fail(type_error(column, "a text"));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return std::string(p ? p : "", static_cast<std::size_t>(n));
}

Result<std::optional<std::string>, Error> Row::optional_text(int column) const {
    if (is_null(column)) return std::optional<std::string>();
    return text(column).map([](std::string v) { return std::optional<std::string>(std::move(v)); });
}

// ---- The file behind a connection ----

namespace {

// What a name names on disk.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const FileId&, const FileId&) = default;
};

std::optional<FileId> file_at(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The database files open in this process, by absolute name: the file each name named when it
// was opened, and how many connections hold it. A name whose file was replaced is not opened
// again while one of them lives: the new file would share the old one's write-ahead log and
// its index, which go by the name.
struct OpenFiles {
    std::mutex mutex;
    std::map<std::string, std::pair<FileId, int>> held;
};

OpenFiles& open_files() {
    static OpenFiles files;
    return files;
}

// Folds what the write-ahead log holds into the file the connection opened and empties the log,
// whose name stays: the next start would read it into whatever file then has the database's
// name. A reader of another connection that keeps the log from being emptied leaves it for
// the next try.
void fold_log_into_opened_file(sqlite3* db) noexcept {
    (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

Error replaced_error(int rc) { return Error::Database{rc, std::string(kReplacedText)}; }

}  // namespace

// ---- Statement cache ----

// One cached statement. The cache owns it; when the connection closes while a Statement still
// holds it, it is orphaned and the Statement finalises and frees it instead.
struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
    bool orphaned = false;
    std::uint64_t last_use = 0;
};

namespace {

constexpr std::size_t kCachedStatements = 64;

struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const {
        return std::hash<std::string_view>{}(sql);
    }
};

}  // namespace

struct Connection::State {
    std::unordered_map<std::string, std::unique_ptr<CachedStatement>, SqlHash, std::equal_to<>>
        cache;
    std::uint64_t uses = 0;
    std::uint64_t rollbacks = 0;
    // The file opened and its absolute name; none for a database in memory.
    std::optional<FileId> file;
    std::string name;
    std::shared_ptr<std::atomic<bool>> replaced = std::make_shared<std::atomic<bool>>(false);

    // The commit hook: non-zero refuses the commit, when the name no longer names the file
    // opened. Looked at before every commit, since a commit is what would reach the log.
    int refuse_commit() {
        if (!file) return 0;
        if (replaced->load()) return 1;
        if (file_at(name) == file) return 0;
        replaced->store(true);
        return 1;
    }

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        for (auto& [sql, cached] : cache) {
            if (cached->busy) {
                cached->orphaned = true;
                (void)cached.release();  // the Statement holding it frees it
            } else {
                sqlite3_finalize(cached->stmt);
            }
        }
    }

    // Makes room for one more entry by dropping the least recently used free one.
    void evict_one() {
        auto oldest = cache.end();
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->second->busy) continue;
            if (oldest == cache.end() || it->second->last_use < oldest->second->last_use) {
                oldest = it;
            }
        }
        if (oldest == cache.end()) return;
        sqlite3_finalize(oldest->second->stmt);
        cache.erase(oldest);
    }
};

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        cached_ = std::exchange(other.cached_, nullptr);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
    if (cached_ && !cached_->orphaned) {
        // Reset now rather than at the next use, so that a half-read query does not keep its
        // read transaction open meanwhile.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cached_->busy = false;
    } else {
        sqlite3_finalize(stmt_);
        delete cached_;  // an orphan, or none
    }
    db_ = nullptr;
    stmt_ = nullptr;
    cached_ = nullptr;
}

Error Statement::error(int rc) const {
    const char* msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    return Error::Database{rc, msg ? msg : sqlite3_errstr(rc)};
}

Result<void, Error> Statement::bind(int index, const Value& value) {
    const int rc =
        std::visit(Overloaded{
                       [&](std::monostate) { return sqlite3_bind_null(stmt_, index); },
                       [&](std::int64_t i) { return sqlite3_bind_int64(stmt_, index, i); },
                       [&](double x) { return sqlite3_bind_double(stmt_, index, x); },
                       [&](const std::string& s) {
                           return sqlite3_bind_text64(stmt_, index, s.data(), s.size(),
                                                      SQLITE_TRANSIENT, SQLITE_UTF8);
                       },
                   },
                   value.get());
    if (rc != SQLITE_OK) return fail(error(rc));
    return {};
}

Result<void, Error> Statement::bind_all(Params values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto r = bind(static_cast<int>(i + 1), values[i]);
        if (!r) return r;
    }
    return {};
}

Result<bool, Error> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if (rc == SQLITE_CONSTRAINT_COMMITHOOK) {
        sqlite3_reset(stmt_);  // so that its own read does not keep the log from emptying
        fold_log_into_opened_file(db_);
        return fail(replaced_error(rc));
    }
    return fail(error(rc));
}

Result<std::int64_t, Error> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return fail(r.error());
        if (!*r) break;
    }
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// ---- Connection ----

Result<Connection, Error> Connection::open(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Connection, Error> Connection::open_read_only(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READONLY);
}

Result<Connection, Error> Connection::open_with(const std::filesystem::path& path, int flags) {
    const std::string& native = path.native();
    if (const auto nul = native.find('\0'); nul != std::string::npos) {
        return fail(Error::Database{
            SQLITE_MISUSE, "the path holds a NUL byte at position " + std::to_string(nul)});
    }
    std::string name;  // empty: a database in memory, or a name that cannot be made absolute
    if (native != ":memory:" && !native.empty()) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        if (!ec) name = absolute.lexically_normal().native();
    }
    OpenFiles& files = open_files();
    std::unique_lock held(files.mutex, std::defer_lock);
    if (!name.empty()) {
        held.lock();
        const auto it = files.held.find(name);
        if (it != files.held.end() && file_at(name) != it->second.first) {
            return fail(replaced_error(SQLITE_CANTOPEN));
        }
    }

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(native.c_str(), &raw, flags, nullptr);
    Connection c(raw);  // owns the handle even when opening failed
    if (rc != SQLITE_OK) {
        if (!raw) return fail(Error::Database{rc, sqlite3_errstr(rc)});
        return fail(c.last_error(rc));
    }
    sqlite3_extended_result_codes(raw, 1);
    if (const auto file = name.empty() ? std::nullopt : file_at(name)) {
        c.state_->file = file;
        c.state_->name = name;
        auto [it, added] = files.held.try_emplace(name, *file, 0);
        ++it->second.second;
    }
    return c;
}

Connection::Connection(sqlite3* db) : db_(db), state_(std::make_unique<State>()) {
    if (!db_) return;
    // Both hooks only count: rollbacks of a whole transaction (asked for or forced by an
    // error) and, when compiled, rollbacks to a savepoint, which no hook reports.
    sqlite3_rollback_hook(
        db_, [](void* state) { ++static_cast<State*>(state)->rollbacks; }, state_.get());
    sqlite3_set_authorizer(
        db_,
        [](void* state, int action, const char* operation, const char*, const char*, const char*) {
            if (action == SQLITE_SAVEPOINT && operation &&
                sqlite3_stricmp(operation, "ROLLBACK") == 0) {
                ++static_cast<State*>(state)->rollbacks;
            }
            return SQLITE_OK;
        },
        state_.get());
    sqlite3_commit_hook(
        db_, [](void* state) { return static_cast<State*>(state)->refuse_commit(); }, state_.get());
}

void Connection::close() noexcept {
    if (db_) {
        if (state_ && state_->file) {
            // Looked at once more: the close would leave a replaced file's log under its name,
            // for the next start to read into the file that has the name then.
            if (state_->refuse_commit() != 0) fold_log_into_opened_file(db_);
            OpenFiles& files = open_files();
            const std::lock_guard held(files.mutex);
            if (const auto it = files.held.find(state_->name);
                it != files.held.end() && --it->second.second == 0) {
                files.held.erase(it);
            }
        }
        // Statements still held may outlive the state the hooks point to.
        sqlite3_set_authorizer(db_, nullptr, nullptr);
        sqlite3_rollback_hook(db_, nullptr, nullptr);
        sqlite3_commit_hook(db_, nullptr, nullptr);
    }
    state_.reset();  // finalises the cached statements nobody holds
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), state_(std::move(other.state_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        state_ = std::move(other.state_);
    }
    return *this;
}

Connection::~Connection() { close(); }

Error Connection::last_error(int rc) const {
    const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
    return Error::Database{rc, msg ? msg : sqlite3_errstr(rc)};
}

Result<Statement, Error> Connection::prepare(std::string_view sql) {
    if (state_) {
        if (const auto found = state_->cache.find(sql); found != state_->cache.end()) {
            CachedStatement& cached = *found->second;
            if (!cached.busy) {
                cached.busy = true;
                cached.last_use = ++state_->uses;
                return Statement(db_, cached.stmt, &cached);
            }
            // Still stepping (the same text used re-entrantly): this user gets its own.
        }
    }
    const std::uint64_t rollbacks_before = rollbacks();
    const bool cacheable = state_ && !state_->cache.contains(sql);
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      cacheable ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(last_error(rc));
    }
    if (!stmt) return fail(Error::Database{SQLITE_MISUSE, "the statement is empty"});
    // A savepoint rollback is counted when compiled, so it is compiled every time it runs.
    if (!cacheable || rollbacks() != rollbacks_before) return Statement(db_, stmt);

    if (state_->cache.size() >= kCachedStatements) state_->evict_one();
    auto cached = std::make_unique<CachedStatement>();
    cached->stmt = stmt;
    cached->busy = true;
    cached->last_use = ++state_->uses;
    CachedStatement* slot = cached.get();
    state_->cache.emplace(std::string(sql), std::move(cached));
    return Statement(db_, stmt, slot);
}

Result<void, Error> Connection::execute_batch(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_CONSTRAINT_COMMITHOOK) {
        sqlite3_free(message);
        fold_log_into_opened_file(db_);
        return fail(replaced_error(rc));
    }
    if (rc != SQLITE_OK) {
        Error e = Error::Database{rc, message ? message : sqlite3_errstr(rc)};
        sqlite3_free(message);
        return fail(std::move(e));
    }
    return {};
}

Result<std::int64_t, Error> Connection::execute(std::string_view sql, Params params) {
    auto stmt = prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(params); !b) return fail(b.error());
    return stmt->run();
}

namespace {

// The first column of the first row, read by `read`; none when there is no row.
template <class T, class Read>
Result<std::optional<T>, Error> query_first(Connection& connection, std::string_view sql,
                                            std::initializer_list<Value> params, Read read) {
    auto stmt = connection.prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(Params(params.begin(), params.size())); !b) return fail(b.error());
    auto has = stmt->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<T>();
    return read(stmt->row()).map([](T v) { return std::optional<T>(std::move(v)); });
}

}  // namespace

Result<std::optional<std::int64_t>, Error> Connection::query_integer(
    std::string_view sql, std::initializer_list<Value> params) {
    return query_first<std::int64_t>(*this, sql, params, [](Row row) { return row.integer(0); });
}

Result<std::optional<std::string>, Error> Connection::query_text(
    std::string_view sql, std::initializer_list<Value> params) {
    return query_first<std::string>(*this, sql, params, [](Row row) { return row.text(0); });
}

Result<void, Error> Connection::set_busy_timeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return fail(last_error(rc));
    return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::total_changes() const {
    return static_cast<std::int64_t>(sqlite3_total_changes64(db_));
}

std::uint64_t Connection::rollbacks() const { return state_ ? state_->rollbacks : 0; }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Connection::replaced() const { return state_ && state_->replaced->load(); }

std::shared_ptr<const std::atomic<bool>> Connection::replacement_flag() const {
    if (state_) return state_->replaced;
    return std::make_shared<const std::atomic<bool>>(false);
}

// ---- Transaction ----

namespace {
constexpr std::string_view kSavepoint = "SAVEPOINT library_step";
constexpr std::string_view kRelease = "RELEASE library_step";
constexpr std::string_view kRollbackTo = "ROLLBACK TO library_step";
}  // namespace

Result<Transaction, Error> Transaction::begin(Connection& connection) {
    const bool nested = connection.in_transaction();
    auto r = connection.execute_batch(nested ? kSavepoint : std::string_view("BEGIN IMMEDIATE"));
    if (!r) return fail(r.error());
    return Transaction(connection, nested);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_),
      nested_(other.nested_),
      active_(std::exchange(other.active_, false)) {}

Transaction::~Transaction() { rollback(); }

Result<void, Error> Transaction::commit() {
    if (!active_) return {};
    auto r = connection_->execute_batch(nested_ ? kRelease : std::string_view("COMMIT"));
    if (!r) return r;  // still active: the destructor or the caller rolls back
    active_ = false;
    return {};
}

void Transaction::rollback() {
    if (!active_) return;
    active_ = false;
    if (nested_) {
        (void)connection_->execute_batch(kRollbackTo);
        (void)connection_->execute_batch(kRelease);
    } else if (connection_->in_transaction()) {
        // SQLite may already have ended the transaction itself after some errors.
        (void)connection_->execute_batch("ROLLBACK");
    }
}

}  // namespace sonterra::library::db
