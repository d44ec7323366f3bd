#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace tavlimo {

// An error SQLite reported (busy beyond the timeout, disk full, a constraint), with its code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const QString& message);
    int code() const { return code_; }

private:
    int code_;
};

// One prepared statement; finalized when it goes out of scope. Values are always bound, never
// spliced into the SQL text.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* database, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters are numbered from 1, as in SQL.
    SqliteStatement& bind(int index, const QString& text);
    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, QByteArrayView blob);
    SqliteStatement& bind(int index, const QByteArray& blob) { return bind(index, QByteArrayView(blob)); }

    // True while a row is available; false when done. Raises SqliteError on failure.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    qint64 integer(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
};

// One SQLite connection through the C API; closed when it goes out of scope.
class SqliteDatabase {
public:
    // Opens or creates the file (":memory:" for a private in-memory database).
    static SqliteDatabase open(const QString& path);

    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs statements without parameters (pragmas, DDL, transaction control).
    void execute(const char* sql);
    SqliteStatement prepare(const char* sql) { return SqliteStatement(database_, sql); }
    SqliteStatement prepare(const QString& sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    void close();
    bool isOpen() const { return database_ != nullptr; }

private:
    explicit SqliteDatabase(sqlite3* database) : database_(database) {}

    sqlite3* database_ = nullptr;
};

} // namespace tavlimo
