/*
 * Wraps the SQLite C API so that connections and statements are released by their destructors and
 * failing calls surface as SqliteError. Opening a database on disk first settles the file's
 * permissions, then hands the path to SQLite. A statement is prepared from the connection, bound,
 * stepped row by row and read by column. Statements keep the raw connection handle for their error
 * messages, so they should be used only while the connection is open.
 */
#include "app/core/utils/sqlite_database.h"

#include "app/core/utils/private_paths.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace tavlimo {

namespace {

// sqlite3_errmsg describes the connection's latest call, so raise before making another one.
[[noreturn]] void raise(sqlite3* database, int code)
{
    const char* message = database ? sqlite3_errmsg(database) : sqlite3_errstr(code);
    throw SqliteError(code, QString::fromUtf8(message));
}

} // namespace

SqliteError::SqliteError(int code, const QString& message)
    : std::runtime_error(message.toStdString())
    , code_(code)
{
}

SqliteStatement::SqliteStatement(sqlite3* database, const char* sql)
    : database_(database)
{
    // The length -1 reads up to the terminating NUL. Only the first statement in the text is
    // compiled, as the tail pointer is not asked for.
    const int code = sqlite3_prepare_v2(database_, sql, -1, &statement_, nullptr);
    if (code != SQLITE_OK)
        raise(database_, code);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::bind(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because utf8 is gone when this
    // method returns.
    const int code = sqlite3_bind_text(statement_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        raise(database_, code);
    return *this;
}

// All bindings must come before the first step(): SQLite refuses to bind a statement that has been
// stepped and not reset, and this class offers no reset.
SqliteStatement& SqliteStatement::bind(int index, qint64 value)
{
    const int code = sqlite3_bind_int64(statement_, index, value);
    if (code != SQLITE_OK)
        raise(database_, code);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, QByteArrayView blob)
{
    // A null pointer would bind SQL NULL; the address of this byte with length 0 binds an empty
    // blob instead.
    static const char empty = 0;
    const int code = sqlite3_bind_blob64(statement_, index, blob.isEmpty() ? &empty : blob.data(),
                                         static_cast<sqlite3_uint64>(blob.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        raise(database_, code);
    return *this;
}

bool SqliteStatement::step()
{
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    raise(database_, code);
}

void SqliteStatement::run()
{
    // Rows, if the statement yields some, are stepped over and discarded.
    while (step()) {
    }
}

qint64 SqliteStatement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

QString SqliteStatement::text(int column) const
{
    // The text is fetched before its byte count, so that the count is that of the UTF-8 form.
    // Columns count from 0, unlike parameters, and a NULL column gives an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement_, column));
}

QByteArray SqliteStatement::blob(int column) const
{
    const void* data = sqlite3_column_blob(statement_, column);
    // Copied because SQLite's pointer lasts only until the next step. NULL and a zero-length blob
    // both come out empty; isNull() tells them apart.
    return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(statement_, column));
}

// Ask this before text() or blob() on the same column, since SQLite leaves the type undefined
// after a conversion.
bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

namespace {

// The database is the user's alone, and so are the journal, WAL and shared-memory files that
// SQLite makes beside it: it gives them the database file's mode. A new file is made private
// before SQLite first opens it; one an older version made with the default mode is restricted.
void keepPrivate(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes creation and the test for an existing file one step, so the file has mode 0600
    // from the start; an existing file or link gives EEXIST.
    const int created = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (created >= 0) {
        ::close(created);
        return;
    }
    if (errno != EEXIST)
        throw SqliteError(SQLITE_CANTOPEN, QString::fromUtf8(sqlite3_errstr(SQLITE_CANTOPEN)));
    try {
        // The empty suffix is the database file itself; restrictFile passes over the ones that do
        // not exist.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            PrivatePaths::restrictFile(path + QLatin1String(suffix));
    } catch (const std::runtime_error& error) {
        // Translated so that callers of open() meet permission trouble as a SqliteError as well.
        throw SqliteError(SQLITE_PERM, QString::fromUtf8(error.what()));
    }
}

} // namespace

SqliteDatabase SqliteDatabase::open(const QString& path)
{
    if (path != u":memory:")
        keepPrivate(path);
    sqlite3* database = nullptr;
    // FULLMUTEX has SQLite serialise calls on this connection, so threads may share it.
    const int code = sqlite3_open_v2(path.toUtf8().constData(), &database,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // Copied before the close, which frees the connection's message. SQLite usually hands back
        // a handle even when opening fails, and it must still be closed; closing null does
        // nothing.
        const QString message = QString::fromUtf8(database ? sqlite3_errmsg(database) : sqlite3_errstr(code));
        sqlite3_close(database);
        throw SqliteError(code, message);
    }
    return SqliteDatabase(database);
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : database_(std::exchange(other.database_, nullptr))
{
}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept
{
    if (this != &other) {
        close();
        database_ = std::exchange(other.database_, nullptr);
    }
    return *this;
}

SqliteDatabase::~SqliteDatabase() { close(); }

void SqliteDatabase::execute(const char* sql)
{
    char* error = nullptr;
    // Execution stops at the first failing statement; earlier ones in the same text keep their
    // effect unless a transaction is rolled back.
    const int code = sqlite3_exec(database_, sql, nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errstr(code));
        // SQLite allocated this text, so it is released with sqlite3_free once copied.
        sqlite3_free(error);
        throw SqliteError(code, message);
    }
}

SqliteStatement SqliteDatabase::prepare(const QString& sql) { return SqliteStatement(database_, sql.toUtf8().constData()); }

int SqliteDatabase::changes() const { return sqlite3_changes(database_); }

void SqliteDatabase::close()
{
    if (database_)
        sqlite3_close_v2(database_);
    database_ = nullptr;
}

} // namespace tavlimo
