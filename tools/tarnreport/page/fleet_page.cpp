/*
 * Builds the fleet page in two steps: FleetPageScript turns the query results, which arrive as
 * strings, into one script statement, and WriteFleetPage puts that statement into the page
 * template with the style, the chart library and the page script. All ScriptList objects append to
 * the same string. None is ended by a call, so a list's closing bracket comes when it leaves its
 * scope; the inner blocks and the order of declarations therefore shape the output.
 */
#include "page/fleet_page.h"

#include <cstdlib>
#include <optional>

#include "page/page_template.h"
#include "page/report_page_script.h"
#include "page/report_page_sources.h"
#include "report_page_files.h"

namespace tarn::tool {

namespace {

const char *CellKind(FleetPageCell cell) {
    switch (cell) {
        case FleetPageCell::kName:
            return "text";
        case FleetPageCell::kTime:
            return "time";
        case FleetPageCell::kCount:
            return "count";
        case FleetPageCell::kBytes:
            return "bytes";
        case FleetPageCell::kSignedBytes:
            return "signed_bytes";
        case FleetPageCell::kDays:
            return "days";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn about a kind added without a case.
    return "text";
}

void AddCell(ScriptList &row, FleetPageCell cell, const std::string &value) {
    switch (cell) {
        case FleetPageCell::kName:
            row.Name(value);
            return;
        case FleetPageCell::kTime:
            row.Text(value);
            return;
        case FleetPageCell::kCount:
        case FleetPageCell::kBytes:
            // Text that is no number, "" included, becomes 0.
            row.Number(std::strtoull(value.c_str(), nullptr, 10));
            return;
        case FleetPageCell::kSignedBytes:
        case FleetPageCell::kDays:
            // A shrinking share needs the signed path: "-5" stays -5 here, while strtoull would
            // wrap it to 18446744073709551611.
            row.Signed(std::strtoll(value.c_str(), nullptr, 10));
            return;
    }
}

// {name, title, columns: [{name, kind}], rows: [[...], ...]}
void AddTable(std::string &out, const FleetPageTable &table) {
    ScriptList object(out, '{');
    object.Key("name").Text(table.name).Key("title").Name(table.title);
    object.Key("columns").Nested();
    {
        // The block closes the columns array before the object takes its next key.
        ScriptList columns(out);
        for (const FleetPageColumn &column : table.columns) {
            columns.Nested();
            ScriptList entry(out, '{');
            entry.Key("name").Text(column.name).Key("kind").Text(CellKind(column.cell));
        }
    }
    object.Key("rows").Nested();
    ScriptList rows(out);
    for (const auto &values : table.rows) {
        rows.Nested();
        ScriptList row(out);
        // The columns set the row's length: with three columns, a row of two values gets "" for
        // the third (0 in a number column), and a fourth value is dropped.
        for (size_t i = 0; i < table.columns.size(); ++i)
            AddCell(row, table.columns[i].cell, i < values.size() ? values[i] : std::string());
    }
}

}  // namespace

std::string FleetPageScript(const FleetPageInput &input) {
    std::string out = "window.TARN_FLEET = ";
    {
        ScriptList page(out, '{');
        page.Key("source").Name(input.source).Key("generated").Text(input.generated);
        page.Key("unavailable_shards").Nested();
        {
            ScriptList shards(out);
            for (const std::string &shard : input.unavailableShards)
                shards.Name(shard);
        }
        page.Key("views").Nested();
        {
            // An object keyed by table name, so a view that was not asked is simply absent; the
            // folder tables below are a plain array in input order.
            ScriptList views(out, '{');
            for (const FleetPageTable &table : input.views) {
                views.Key(table.name).Nested();
                AddTable(out, table);
            }
        }
        page.Key("folders").Nested();
        ScriptList folders(out);
        for (const FleetPageTable &table : input.foldersByServer) {
            folders.Nested();
            AddTable(out, table);
        }
    }
    return out + ";";
}

bool WriteFleetPage(const FleetPageInput &input, std::ostream &out) {
    const std::optional<std::string> chart = ReadChartLibrary(input.chartLibrary);
    // Without the library the hole is filled with nothing and the page is still written.
    const std::string chartBlock = chart ? "<script>\n" + *chart + "\n</script>" : "";
    // The holes hold views, not copies. The string from FleetPageScript is a temporary that lives
    // until this whole call ends, long enough for the writing.
    WritePageTemplate(page::kFleetHtml,
                      {{"@@STYLE@@", page::kReportCss},
                       {"@@CHART_LIBRARY@@", chartBlock},
                       {"@@DATA@@", FleetPageScript(input)},
                       {"@@SCRIPT@@", page::kFleetJs}},
                      out);
    // Flushing first makes a failure on buffered output show in the stream's state.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace tarn::tool
