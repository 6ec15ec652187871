/*
 * Cuts the built-in schema text into single statements and fills in the entry tables, which stand
 * in front of the "_local" tables that hold the rows. FleetSchemaStatements reads line by line,
 * drops comments with WithoutComments and replaces one placeholder with an EntryTable statement
 * for each name in kFleetTables. The order of the text is kept, so the placeholder must come after
 * the "_local" tables it builds on.
 */
#include "fleet/fleet_schema.h"

#include <sstream>

#include "fleet/clickhouse_client.h"
#include "fleet_schema_sql.h"

namespace tarn::tool {

const std::vector<std::string> kFleetTables = {
    "runs",          "shares", "share_usage", "share_extensions", "folders",
    "folder_owners", "files",  "duplicates",  "volume_samples",
};

const std::vector<AddedColumn> kAddedColumns = {
    {"runs", "time_zone", "String"}, {"files", "uid", "UInt32"},
    {"files", "owner", "String"},    {"files", "allocated", "UInt64"},
    {"files", "ctime", "Int64"},     {"files", "content_hash", "String"},
};

namespace {

std::string EntryTable(const std::string &table, const std::string &cluster) {
    const std::string name = "tarnreport." + table;
    if (cluster.empty())
        return "CREATE VIEW IF NOT EXISTS " + name + " AS SELECT * FROM " + name + "_local";
    // Hashing the server's name puts all rows of one server on the same shard. IF NOT EXISTS
    // leaves an entry table that is already there as it is, even when another cluster is named.
    return "CREATE TABLE IF NOT EXISTS " + name + " AS " + name + "_local ENGINE = Distributed(" +
           QuoteLiteral(cluster) + ", 'tarnreport', '" + table + "_local', cityHash64(server))";
}

// A statement without its comment lines, or empty when nothing else is left.
std::string WithoutComments(const std::string &statement) {
    std::istringstream lines(statement);
    std::string line;
    std::string kept;
    while (std::getline(lines, line)) {
        const auto first = line.find_first_not_of(" \t");
        // Blank lines go as well. Only lines that begin with "--" are dropped; a comment after
        // code on the same line stays.
        if (first == std::string::npos || line.compare(first, 2, "--") == 0)
            continue;
        kept += line + "\n";
    }
    return kept;
}

}  // namespace

std::vector<std::string> FleetSchemaStatements(const std::string &cluster) {
    std::vector<std::string> statements;
    std::istringstream lines(kFleetSchemaSql);
    std::string line;
    std::string statement;
    auto finish = [&] {
        std::string text = WithoutComments(statement);
        // Cleared before the early returns, so that the next statement starts empty.
        statement.clear();
        if (text.empty())
            return;
        // The placeholder has to be alone in its statement and without indentation, since the
        // whole remaining text is compared.
        if (text == "{entry_tables}\n") {
            for (const std::string &table : kFleetTables)
                statements.push_back(EntryTable(table, cluster));
            return;
        }
        statements.push_back(std::move(text));
    };
    while (std::getline(lines, line)) {
        // Only a line that is exactly ";" ends a statement; a semicolon at the end of a longer
        // line stays part of the text.
        if (line == ";")
            finish();
        else
            statement += line + "\n";
    }
    // Takes a last statement that no ";" follows; after a closing ";" there is nothing left and
    // nothing is added.
    finish();
    return statements;
}

}  // namespace tarn::tool
