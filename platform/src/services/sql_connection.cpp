// The SQL connection layer on SQLite. A statement runs to completion inside TARNDBExecute and
// its rows are kept as text, so that a failure anywhere in the statement is that call's
// failure, never a short result that looks complete.
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarn/services.h>

#include "../core/error.h"

struct TARNDB {
    sqlite3 *connection = nullptr;
};

struct TARNDB_ROW {
    std::vector<std::optional<std::string>> fields;  // nullopt: SQL NULL
};

struct TARNDB_RESULT {
    std::vector<std::string> columns;
    std::vector<TARNDB_ROW> rows;
    size_t next = 0;  // the row TARNDBFetchRow hands out next
};

namespace {

// How long a statement waits for another process's write lock before it fails.
constexpr int kBusyTimeoutMs = 5000;

struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Only blanks and semicolons after the first statement: one statement per call, so that a
// text built by a caller can never carry a second one.
bool IsOnlyStatementEnd(const char *tail) {
    for (; tail != nullptr && *tail != '\0'; ++tail) {
        if (*tail != ';' && *tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r')
            return false;
    }
    return true;
}

// Prepares the one statement of szSql; null with a code recorded on failure.
Statement Prepare(sqlite3 *connection, const char *szSql) {
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(connection, szSql, -1, &raw, &tail) != SQLITE_OK) {
        TLIBC_FAIL(TLIBC_ERR_IO);
        return nullptr;
    }
    Statement statement(raw);
    if (statement == nullptr || !IsOnlyStatementEnd(tail)) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return nullptr;
    }
    return statement;
}

[[nodiscard]] bool BindTexts(sqlite3_stmt *statement, const char *const aszParams[], int count) {
    if (count != sqlite3_bind_parameter_count(statement) || (count > 0 && aszParams == nullptr)) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (aszParams[i] == nullptr) {
            TLIBC_FAIL(TLIBC_ERR_PARAM);
            return false;
        }
        if (sqlite3_bind_text(statement, i + 1, aszParams[i], -1, SQLITE_TRANSIENT) != SQLITE_OK) {
            TLIBC_FAIL(TLIBC_ERR_NOMEM);
            return false;
        }
    }
    return true;
}

TARNDB_ROW ReadRow(sqlite3_stmt *statement, int columns) {
    TARNDB_ROW row;
    row.fields.reserve(static_cast<size_t>(columns));
    for (int column = 0; column < columns; ++column) {
        const auto *text = sqlite3_column_text(statement, column);
        if (text == nullptr) {
            row.fields.emplace_back(std::nullopt);
        } else {
            row.fields.emplace_back(std::string(reinterpret_cast<const char *>(text),
                                                sqlite3_column_bytes(statement, column)));
        }
    }
    return row;
}

// Steps the statement to its end, keeping its rows when it has result columns.
[[nodiscard]] int Run(sqlite3_stmt *statement, TARNDB_RESULT **ppResult) {
    const int columns = sqlite3_column_count(statement);
    auto result = std::make_unique<TARNDB_RESULT>();
    for (int column = 0; column < columns; ++column)
        result->columns.emplace_back(sqlite3_column_name(statement, column));
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW)
            return TLIBC_FAIL(TLIBC_ERR_IO);
        result->rows.push_back(ReadRow(statement, columns));
    }
    *ppResult = columns > 0 ? result.release() : nullptr;
    return 0;
}

int ExecuteBound(TARNDB *pDb, const char *szSql, const char *const aszParams[], int count,
                 TARNDB_RESULT **ppResult) {
    if (ppResult != nullptr)
        *ppResult = nullptr;
    if (pDb == nullptr || szSql == nullptr || *szSql == '\0' || count < 0)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        const Statement statement = Prepare(pDb->connection, szSql);
        if (statement == nullptr || !BindTexts(statement.get(), aszParams, count))
            return -1;
        TARNDB_RESULT *result = nullptr;
        if (Run(statement.get(), &result) != 0)
            return -1;
        if (ppResult != nullptr) {
            *ppResult = result;
        } else {
            delete result;
        }
        return 0;
    });
}

}  // namespace

extern "C" {

TARNDB *TARNDBConnect(const char *, const char *, const char *, const char *szDatabase) {
    if (szDatabase == nullptr || *szDatabase == '\0') {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return nullptr;
    }
    // The file must exist already: creating a database from its schema is the caller's step.
    sqlite3 *connection = nullptr;
    const int opened = sqlite3_open_v2(szDatabase, &connection, SQLITE_OPEN_READWRITE, nullptr);
    if (opened != SQLITE_OK) {
        sqlite3_close(connection);
        TLIBC_FAIL(opened == SQLITE_CANTOPEN ? TLIBC_ERR_NOT_FOUND : TLIBC_ERR_IO);
        return nullptr;
    }
    sqlite3_busy_timeout(connection, kBusyTimeoutMs);
    return TLIBC_GUARDED(static_cast<TARNDB *>(nullptr), [&] {
        auto *db = new TARNDB;
        db->connection = connection;
        connection = nullptr;
        return db;
    });
}

void TARNDBClose(TARNDB *pDb) {
    if (pDb == nullptr)
        return;
    sqlite3_close(pDb->connection);
    delete pDb;
}

int TARNDBExecute(TARNDB *pDb, const char *szSql, TARNDB_RESULT **ppResult) {
    return ExecuteBound(pDb, szSql, nullptr, 0, ppResult);
}

int TARNDBExecuteBound(TARNDB *pDb, const char *szSql, const char *const aszParams[], int count,
                       TARNDB_RESULT **ppResult) {
    return ExecuteBound(pDb, szSql, aszParams, count, ppResult);
}

int TARNDBFetchRow(TARNDB_RESULT *pResult, TARNDB_ROW **ppRow) {
    if (pResult == nullptr || ppRow == nullptr)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    if (pResult->next >= pResult->rows.size()) {
        *ppRow = nullptr;
        return -1;
    }
    *ppRow = &pResult->rows[pResult->next++];
    return 0;
}

const char *TARNDBFetchField(TARNDB_RESULT *pResult, TARNDB_ROW *pRow, const char *szColumn) {
    if (pResult == nullptr || pRow == nullptr || szColumn == nullptr) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return nullptr;
    }
    // Column names compare as SQL compares them: ASCII letters in either case.
    for (size_t column = 0; column < pResult->columns.size() && column < pRow->fields.size();
         ++column) {
        if (sqlite3_stricmp(pResult->columns[column].c_str(), szColumn) != 0)
            continue;
        const std::optional<std::string> &field = pRow->fields[column];
        return field ? field->c_str() : nullptr;
    }
    TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
    return nullptr;
}

void TARNDBFreeResult(TARNDB_RESULT *pResult) {
    delete pResult;
}

}  // extern "C"
