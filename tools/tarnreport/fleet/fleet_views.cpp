/*
 * Defines the fleet's fixed views, builds the SQL for each, and shows the answers as a text table
 * or as JSON. QueryFleetView and QueryFoldersByServer turn a FleetQuery into a SELECT, run it
 * through the client and store the parsed rows in a FleetAnswer beside a pointer to its view.
 * PrintFleetAnswer and FleetAnswersJson then match cells to columns by position alone. The column
 * order of a view and of its SELECT must therefore agree, and a view must outlive the answers that
 * point to it.
 */
#include "fleet/fleet_views.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>

#include "common/name_escape.h"
#include "fleet/tab_separated_rows.h"
#include "text/byte_text.h"
#include "text/json_text.h"

namespace tarn::tool {

// GLOBAL has the subquery run once, on the server that was asked, and its result sent to the
// shards, instead of each shard running it by itself. The tuple includes export_id, so rows of an
// export that latest_runs does not list stay out, even when server, profile and run_time are the
// same.
const char *const kInNewestRuns =
    "(server, profile, run_time, export_id) GLOBAL IN (SELECT server, profile, run_time, "
    "export_id FROM tarnreport.latest_runs)";

namespace {

// The growth of each share (or owner) between its first and its newest run in the window.
std::string GrowthQuery(const std::string &view, const std::string &key, const std::string &where,
                        const FleetQuery &query) {
    // The columns follow the order of the "growth" and "owners" views. The conversion to Int64
    // gives a signed difference: 500 bytes shrinking to 200 is -300 and sorts below everything
    // that grew. A key with a single run in the window has the same first and last run and a
    // growth of 0. Profiles are grouped apart, so the runs of one are never compared with those of
    // another.
    return "SELECT server, profile, " + key +
           ", min(run_time) AS first_run, max(run_time) AS last_run, "
           "argMin(bytes, run_time) AS first_bytes, argMax(bytes, run_time) AS last_bytes, "
           "toInt64(last_bytes) - toInt64(first_bytes) AS growth FROM tarnreport." +
           view + " WHERE run_time >= now() - " + std::to_string(query.days * 86400ull) + where +
           " GROUP BY server, profile, " + key + " ORDER BY growth DESC, server, " + key +
           " LIMIT " + std::to_string(query.top);
}

// The filters of the query as conditions; the share's only where the view has shares.
std::string Conditions(const FleetQuery &query, bool hasShares) {
    // Each condition starts with " AND ", so the text can only follow a condition that is already
    // there.
    std::string where;
    if (!query.server.empty())
        where += " AND server = " + QuoteLiteral(query.server);
    if (hasShares && !query.share.empty())
        where += " AND share = " + QuoteLiteral(query.share);
    return where;
}

// Selecting by the view's own column list keeps the fields of each row in the order in which the
// cells are later read.
std::string ColumnList(const FleetView &view) {
    std::string columns;
    for (const FleetColumn &column : view.columns)
        columns += std::string(columns.empty() ? "" : ", ") + column.name;
    return columns;
}

// Found by name, so the order of the list in FleetViews does not matter; the first view is only a
// fallback to have something to return.
const FleetView &FoldersView() {
    for (const FleetView &view : FleetViews()) {
        if (std::string(view.name) == "folders")
            return view;
    }
    return FleetViews().front();
}

std::string ViewQuery(const FleetView &view, const FleetQuery &query) {
    const std::string name = view.name;
    const std::string limit = " LIMIT " + std::to_string(query.top);
    if (name == "growth")
        return GrowthQuery("share_growth", "share", Conditions(query, true), query);
    // Owners have no share column, so a share filter is left out here rather than sent to fail in
    // the SQL.
    if (name == "owners")
        return GrowthQuery("owner_growth", "owner", Conditions(query, false), query);
    const std::string columns = ColumnList(view);
    // The view largest_folders keeps the fleet's 1,000 largest: the filters come before the
    // limit here, so that one server's or share's folders are complete.
    if (name == "folders")
        return "SELECT " + columns + " FROM tarnreport.folders WHERE " + kInNewestRuns +
               Conditions(query, true) + " ORDER BY bytes DESC, server, path" + limit;
    // Every name not handled above and other than "waste" is read from volume_forecast, so a new
    // view needs its own branch here. "WHERE 1" is a condition that always holds, there for the "
    // AND ..." texts of Conditions to follow.
    const std::string table = name == "waste" ? "duplicate_waste" : "volume_forecast";
    return "SELECT " + columns + " FROM tarnreport." + table + " WHERE 1" +
           Conditions(query, false) + limit;
}

// A time as ClickHouse prints it ("2026-12-03 09:00:00") needs no escapes; anything else does.
std::string TimeText(const std::string &value) {
    return value.find_first_not_of("0123456789-: ") == std::string::npos ? value
                                                                         : EscapeName(value);
}

std::string CellText(const std::string &value, ColumnKind kind) {
    switch (kind) {
        case ColumnKind::kBytes:
            return HumanBytes(std::strtoull(value.c_str(), nullptr, 10));
        case ColumnKind::kSignedBytes: {
            const long long bytes = std::strtoll(value.c_str(), nullptr, 10);
            const std::string magnitude =
                HumanBytes(static_cast<uint64_t>(bytes < 0 ? -bytes : bytes));
            // The sign is put in front by hand because HumanBytes takes an unsigned number; no
            // change shows as "+" with zero bytes.
            return (bytes < 0 ? "-" : "+") + magnitude;
        }
        case ColumnKind::kCount:
            return GroupedNumber(std::strtoull(value.c_str(), nullptr, 10));
        case ColumnKind::kDays:
            // -1 is the mark for a volume that is not filling up. Only the text table puts it in
            // words; the JSON keeps the number.
            return value == "-1" ? "not filling" : value;
        case ColumnKind::kTime:
            return TimeText(value);
        case ColumnKind::kText:
            return EscapeName(value);
    }
    return value;
}

bool RightAligned(ColumnKind kind) {
    // Numbers line up at their right edge, while texts and times start at the left.
    return kind != ColumnKind::kText && kind != ColumnKind::kTime;
}

}  // namespace

// The names here do more than label. A view's name selects its query in ViewQuery and is its key
// in the JSON. Column names are the table's header and the JSON keys, and for folders, waste and
// volumes also the SELECT list, so renaming one changes the SQL too. For growth and owners the
// SELECT is written out in GrowthQuery and has to be changed along with the columns. The list is
// static, so pointers to its views stay valid.
const std::vector<FleetView> &FleetViews() {
    using K = ColumnKind;
    static const std::vector<FleetView> views = {
        {"growth",
         "shares that grew most",
         {{"server", K::kText},
          {"profile", K::kText},
          {"share", K::kText},
          {"first_run", K::kTime},
          {"last_run", K::kTime},
          {"first_bytes", K::kBytes},
          {"last_bytes", K::kBytes},
          {"growth", K::kSignedBytes}}},
        {"owners",
         "owners whose files grew most",
         {{"server", K::kText},
          {"profile", K::kText},
          {"owner", K::kText},
          {"first_run", K::kTime},
          {"last_run", K::kTime},
          {"first_bytes", K::kBytes},
          {"last_bytes", K::kBytes},
          {"growth", K::kSignedBytes}}},
        {"folders",
         "largest folders of the newest runs",
         {{"server", K::kText},
          {"share", K::kText},
          {"path", K::kText},
          {"files", K::kCount},
          {"bytes", K::kBytes}}},
        {"waste",
         "duplicate waste of the newest runs",
         {{"server", K::kText},
          {"profile", K::kText},
          {"run_time", K::kTime},
          {"groups", K::kCount},
          {"files", K::kCount},
          {"wasted_bytes", K::kBytes}}},
        {"volumes",
         "days until each volume is full",
         {{"server", K::kText},
          {"volume", K::kText},
          {"last_time", K::kTime},
          {"used", K::kBytes},
          {"free", K::kBytes},
          {"days_until_full", K::kDays}}},
    };
    return views;
}

bool QueryFleetView(ClickHouseClient &client, const FleetView &view, const FleetQuery &query,
                    FleetAnswer &answer, std::string &error) {
    std::string text;
    // On failure answer is left untouched and error takes the client's message.
    if (!client.Execute(ViewQuery(view, query) + " FORMAT TabSeparated", &text)) {
        error = client.Error();
        return false;
    }
    answer.view = &view;
    answer.rows = ParseTabSeparated(text);
    return true;
}

bool QueryFoldersByServer(ClickHouseClient &client, const FleetQuery &query, FleetAnswer &answer,
                          std::string &error) {
    const FleetView &view = FoldersView();
    // LIMIT n BY server keeps the first n rows of each server instead of n in all: with top 20 and
    // three servers, up to 60 rows come back. The sort by bytes within a server makes those its
    // largest folders.
    const std::string sql = "SELECT " + ColumnList(view) + " FROM tarnreport.folders WHERE " +
                            kInNewestRuns + Conditions(query, true) +
                            " ORDER BY server, bytes DESC, path LIMIT " +
                            std::to_string(query.top) + " BY server FORMAT TabSeparated";
    std::string text;
    if (!client.Execute(sql, &text)) {
        error = client.Error();
        return false;
    }
    answer.view = &view;
    answer.rows = ParseTabSeparated(text);
    return true;
}

// Formats all cells before printing any, since a column's width depends on its longest cell.
// answer.view must be set, as the query functions do when they succeed.
void PrintFleetAnswer(const FleetAnswer &answer, FILE *out) {
    const FleetView &view = *answer.view;
    std::fprintf(out, "%s:\n", view.title);
    if (answer.rows.empty()) {
        std::fprintf(out, "  (no exported runs)\n\n");
        return;
    }
    std::vector<std::vector<std::string>> cells;
    std::vector<size_t> widths;
    // Widths start from the header names, so a column of short values still has room for its
    // title.
    for (const FleetColumn &column : view.columns)
        widths.push_back(std::string(column.name).size());
    for (const auto &row : answer.rows) {
        std::vector<std::string> line;
        // Stops at the shorter of the two, so a row with missing fields prints the cells it has
        // and surplus fields are ignored.
        for (size_t i = 0; i < view.columns.size() && i < row.size(); ++i) {
            line.push_back(CellText(row[i], view.columns[i].kind));
            widths[i] = std::max(widths[i], line.back().size());
        }
        cells.push_back(std::move(line));
    }
    const auto printLine = [&](const std::vector<std::string> &line) {
        std::fputs(" ", out);
        for (size_t i = 0; i < line.size(); ++i) {
            const int width = static_cast<int>(widths[i]);
            // The star takes the width from an int argument, hence the cast. printf pads by bytes,
            // the same measure as the size() used for widths.
            std::fprintf(out, RightAligned(view.columns[i].kind) ? " %*s" : " %-*s", width,
                         line[i].c_str());
        }
        std::fputs("\n", out);
    };
    std::vector<std::string> header;
    for (const FleetColumn &column : view.columns)
        header.push_back(column.name);
    printLine(header);
    for (const auto &line : cells)
        printLine(line);
    std::fputs("\n", out);
}

// Writes into an object the caller has already opened. With no shard missing the key is left out
// altogether, so its presence alone says that the answer is incomplete.
void WriteUnavailableShards(JsonWriter &json, const std::vector<std::string> &unavailableShards) {
    if (unavailableShards.empty())
        return;
    json.BeginArray("unavailable_shards");
    for (const std::string &shard : unavailableShards)
        json.Text({}, shard);
    json.EndArray();
}

std::string FleetAnswersJson(const std::vector<FleetAnswer> &answers,
                             const std::vector<std::string> &unavailableShards) {
    JsonWriter json;
    json.BeginObject();
    WriteUnavailableShards(json, unavailableShards);
    for (const FleetAnswer &answer : answers) {
        // The view's name becomes a key of the outer object, so two answers of the same view would
        // give the same key twice.
        json.BeginArray(answer.view->name);
        for (const auto &row : answer.rows) {
            json.BeginObject();
            for (size_t i = 0; i < answer.view->columns.size() && i < row.size(); ++i) {
                const FleetColumn &column = answer.view->columns[i];
                switch (column.kind) {
                    case ColumnKind::kCount:
                    case ColumnKind::kBytes:
                        // Bytes and counts go out as plain numbers, not in the rounded or grouped
                        // form of the table, so that programs can calculate with them.
                        json.Number(column.name, std::strtoull(row[i].c_str(), nullptr, 10));
                        break;
                    case ColumnKind::kSignedBytes:
                    case ColumnKind::kDays:
                        // Growth may be negative and days may be -1, so both need the signed form.
                        json.Signed(column.name, std::strtoll(row[i].c_str(), nullptr, 10));
                        break;
                    case ColumnKind::kText:
                    case ColumnKind::kTime:
                        json.Text(column.name, row[i]);
                        break;
                }
            }
            json.EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
    return json.str() + "\n";
}

}  // namespace tarn::tool
