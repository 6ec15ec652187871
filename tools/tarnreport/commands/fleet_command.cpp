// tarnreport fleet: what the fleet's exported runs say, view by view.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "commands/command.h"
#include "commands/option_checks.h"
#include "fleet/cluster_shards.h"
#include "fleet/fleet_duplicates.h"
#include "fleet/fleet_find.h"
#include "fleet/fleet_target.h"
#include "fleet/fleet_views.h"
#include "fleet/run_export.h"
#include "fleet/tab_separated_rows.h"
#include "page/fleet_page.h"
#include "run/run_log.h"

namespace tarn::tool {

namespace {

// Filled while the command line is parsed and only read afterwards. query serves the views and
// also lends its top and server to find and duplicates; largerThan stays text until AnswerFind
// parses it.
struct FleetOptions {
    FleetTarget target;
    std::string profile = "default";
    std::vector<std::string> views;
    FleetQuery query;
    bool json = false;
    bool init = false;
    bool find = false;        // the subcommand find was given
    bool duplicates = false;  // the subcommand duplicates was given
    bool page = false;        // the subcommand page was given
    std::string pageFile = "fleet.html";
    FindQuery files;
    std::string largerThan;
};

// The answer of fleet find, checked first: a glob or a size that means nothing is refused.
bool AnswerFind(ClickHouseClient &client, const FleetOptions &options, FleetAnswer &answer,
                int &status) {
    // --top and --only-server belong to the fleet command itself and land in options.query, so
    // they are copied into the find query here; without this, find would ignore them.
    FindQuery query = options.files;
    query.top = options.query.top;
    query.server = options.query.server;
    std::string regex;
    std::string problem;
    // GlobToRegex is called only to learn whether each glob is valid: regex is overwritten and
    // dropped, and the query keeps the globs as typed. The flag is true for the path and false for
    // the name.
    if ((!query.name.empty() && !GlobToRegex(query.name, false, regex, problem)) ||
        (!query.path.empty() && !GlobToRegex(query.path, true, regex, problem))) {
        Complain("%s\n", problem.c_str());
        status = kExitUsage;
        return false;
    }
    // An empty text means the option was not given, and query.largerThan keeps its default.
    // Otherwise a text such as 10K has to parse, or the command ends with a usage status before
    // the find query is sent.
    if (!options.largerThan.empty() && !ParseSize(options.largerThan, query.largerThan)) {
        Complain(
            "--larger-than: '%s' is no size (1500, 10K, 2.5M, "
            "1G)\n",
            options.largerThan.c_str());
        status = kExitUsage;
        return false;
    }
    std::string text;
    // The format is named here because ParseTabSeparated reads the reply. The columns FindSql
    // selects have to stay in the order of FindView's columns, since the rows carry no names of
    // their own.
    if (!client.Execute(FindSql(query) + " FORMAT TabSeparated", &text)) {
        Complain("%s\n", client.Error().c_str());
        status = kExitFailed;
        return false;
    }
    answer.view = &FindView();
    answer.rows = ParseTabSeparated(text);
    return true;
}

// The status a fleet answer ends with: complete, or skipped when a shard was left out.
int AnsweredStatus(FILE *out, const std::vector<std::string> &unavailable) {
    // Flushing brings out write errors that buffering had held back, such as a full disk. A failed
    // write outranks a missing shard, so skipped means that the answer was written but is partial.
    if (std::fflush(out) != 0)
        return kExitFailed;
    return unavailable.empty() ? kExitComplete : kExitSkipped;
}

int AnswerDuplicates(ClickHouseClient &client, const FleetOptions &options,
                     const std::vector<std::string> &unavailable) {
    // Duplicates come as groups rather than as rows of a view, so they have their own query and
    // printers and do not pass through FleetAnswer. The JSON also names the shards left out; the
    // text relies on the complaints RunFleetCommand printed before.
    DuplicatesQuery query;
    query.top = options.query.top;
    query.server = options.query.server;
    std::vector<FleetDuplicateGroup> groups;
    std::string error;
    if (!QueryFleetDuplicates(client, query, groups, error)) {
        Complain("%s\n", error.c_str());
        return kExitFailed;
    }
    FILE *out = UserOutput();
    if (options.json)
        std::fputs(FleetDuplicatesJson(groups, unavailable).c_str(), out);
    else
        PrintFleetDuplicates(groups, out);
    return AnsweredStatus(out, unavailable);
}

FleetPageCell PageCell(ColumnKind kind) {
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later. The return after the switch covers values outside the enum and shows them as plain
    // text.
    switch (kind) {
        case ColumnKind::kText:
            return FleetPageCell::kName;
        case ColumnKind::kCount:
            return FleetPageCell::kCount;
        case ColumnKind::kBytes:
            return FleetPageCell::kBytes;
        case ColumnKind::kSignedBytes:
            return FleetPageCell::kSignedBytes;
        case ColumnKind::kTime:
            return FleetPageCell::kTime;
        case ColumnKind::kDays:
            return FleetPageCell::kDays;
    }
    return FleetPageCell::kName;
}

FleetPageTable PageTable(const FleetView &view, std::string name, std::string title,
                         std::vector<std::vector<std::string>> rows) {
    FleetPageTable table{std::move(name), std::move(title), {}, std::move(rows)};
    // Cells are matched to columns by position alone, so each row must hold its values in the
    // order of view.columns. Rows may also be empty here and be added later, as AskForPage does
    // for the folders.
    for (const FleetColumn &column : view.columns)
        table.columns.push_back({column.name, PageCell(column.kind)});
    return table;
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The text takes 20 characters, as in "2026-12-24 16:05 UTC", and its terminator, so 32 bytes
    // leave room.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

// What the page shows, asked view by view; false after saying why.
bool AskForPage(ClickHouseClient &client, const FleetOptions &options, FleetPageInput &input) {
    std::string error;
    for (const FleetView &view : FleetViews()) {
        FleetAnswer answer;
        // The page shows the largest folders of each server, not of the whole fleet, so this view
        // is left out here and QueryFoldersByServer is asked after the loop.
        if (std::string(view.name) == "folders")
            continue;
        if (!QueryFleetView(client, view, options.query, answer, error)) {
            Complain("%s\n", error.c_str());
            return false;
        }
        input.views.push_back(PageTable(view, view.name, view.title, std::move(answer.rows)));
    }
    FleetAnswer folders;
    if (!QueryFoldersByServer(client, options.query, folders, error)) {
        Complain("%s\n", error.c_str());
        return false;
    }
    for (auto &row : folders.rows) {
        if (row.empty())
            continue;
        // A new table starts whenever the server in the first column changes, so the rows must
        // arrive grouped by server: a, a, b gives folders-1 for a with two rows and folders-2 for
        // b with one. A server that came back later would get a second table.
        if (input.foldersByServer.empty() || input.foldersByServer.back().title != row[0])
            input.foldersByServer.push_back(PageTable(
                *folders.view, "folders-" + std::to_string(input.foldersByServer.size() + 1),
                row[0], {}));
        // Moved last, since row[0] is still needed above for the comparison and the title. The row
        // keeps its server cell, in line with the columns taken from the view.
        input.foldersByServer.back().rows.push_back(std::move(row));
    }
    return true;
}

// Writes the page beside its name and renames it, so that a reader never sees half of it.
int WritePage(ClickHouseClient &client, const FleetOptions &options,
              const std::vector<std::string> &unavailable) {
    FleetPageInput input;
    input.source = client.Url();
    input.generated = UtcNow();
    input.unavailableShards = unavailable;
    if (!AskForPage(client, options, input))
        return kExitFailed;
    // The part file lies in the same folder as the page, hence on the same file system, where
    // rename replaces the old page in one step. Until then an earlier page stays as it was.
    const std::string part = options.pageFile + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    const bool written = out && WriteFleetPage(input, out);
    // Closing writes out what is still buffered and records a failure in the stream, so out is
    // tested again below before the rename; otherwise a cut-off page could replace a whole one.
    out.close();
    if (!written || !out || std::rename(part.c_str(), options.pageFile.c_str()) != 0) {
        // Saved at once, because removing the part file can change errno before the message is
        // made.
        const int cause = errno;
        std::remove(part.c_str());
        Complain("%s cannot be written: %s\n", options.pageFile.c_str(), std::strerror(cause));
        return kExitFailed;
    }
    FILE *said = UserOutput();
    std::fprintf(said, "wrote the fleet page %s\n", options.pageFile.c_str());
    return AnsweredStatus(said, unavailable);
}

int RunFleetCommand(const FleetOptions &options) {
    const std::string url = FleetUrl(options.target, options.profile);
    if (url.empty()) {
        Complain("no server: give --to URL or set the profile's export_url\n");
        return kExitUsage;
    }
    ClickHouseClient client(url, FleetTimeout(options.profile));
    // --init ends here, before any fleet query, so views, subcommands and --json given along with
    // it have no effect.
    if (options.init) {
        std::string error;
        if (!EnsureFleetSchema(client, options.target.cluster, error)) {
            Complain("%s\n", error.c_str());
            return kExitFailed;
        }
        std::fprintf(UserOutput(), "the fleet tables are ready on %s\n", url.c_str());
        return kExitComplete;
    }
    std::vector<std::string> unavailable;
    std::string error;
    // Comes before every kind of answer below: it finds the shards that do not answer, which are
    // named once here and then passed on, so that AnsweredStatus can report a partial answer as
    // skipped.
    if (!PrepareFleetQueries(client, unavailable, error)) {
        Complain("%s\n", error.c_str());
        return kExitFailed;
    }
    for (const std::string &shard : unavailable)
        Complain("%s does not answer: the rows it holds are left out\n", shard.c_str());
    if (options.duplicates)
        return AnswerDuplicates(client, options, unavailable);
    if (options.page)
        return WritePage(client, options, unavailable);
    std::vector<FleetAnswer> answers;
    if (options.find) {
        FleetAnswer answer;
        int status = kExitComplete;
        if (!AnswerFind(client, options, answer, status))
            return status;
        answers.push_back(std::move(answer));
    }
    // With find the loop below runs over this empty list, so answers holds the find result alone
    // and both cases share the printing at the end.
    static const std::vector<FleetView> none;
    for (const FleetView &view : options.find ? none : FleetViews()) {
        // No VIEW means all of them. The answers follow the order of FleetViews(), not that of the
        // command line, and a view named twice is asked and printed once.
        const bool wanted =
            options.views.empty() ||
            std::find(options.views.begin(), options.views.end(), view.name) != options.views.end();
        if (!wanted)
            continue;
        FleetAnswer answer;
        if (!QueryFleetView(client, view, options.query, answer, error)) {
            Complain("%s\n", error.c_str());
            return kExitFailed;
        }
        answers.push_back(std::move(answer));
    }
    FILE *out = UserOutput();
    if (options.json) {
        std::fputs(FleetAnswersJson(answers, unavailable).c_str(), out);
    } else {
        for (const FleetAnswer &answer : answers)
            PrintFleetAnswer(answer, out);
    }
    return AnsweredStatus(out, unavailable);
}

}  // namespace

CommandRun DefineFleetCommand(CLI::App &command) {
    // Shared by the returned function and the subcommand callbacks, which run after this function
    // has returned; the options are bound to its fields by reference, so it must outlive the
    // parsing.
    auto options = std::make_shared<FleetOptions>();
    command.description(
        "Asks the fleet's ClickHouse server what the exported runs of every server say: the "
        "shares and owners that grew most, the largest folders, the duplicate waste and the "
        "days until each volume is full. Without a VIEW, all of them.");
    // The accepted names are taken from FleetViews(), so a view added there can be given as VIEW
    // at once; only the help text lists them by hand.
    std::vector<std::string> names;
    for (const FleetView &view : FleetViews())
        names.push_back(view.name);
    command.add_option("VIEW", options->views, "growth, owners, folders, waste or volumes")
        ->check(CLI::IsMember(names));
    command
        .add_option("--profile", options->profile,
                    "the profile whose export_url names the server when --to is not given")
        ->type_name("NAME")
        ->check(ProfileName())
        ->capture_default_str();
    AddFleetTargetOptions(command, options->target);
    command.add_option("--days", options->query.days, "growth over the runs of the last N days")
        ->type_name("N")
        ->check(CountBetween(1, 36500))
        ->capture_default_str();
    command.add_option("--top", options->query.top, "rows of each view")
        ->type_name("N")
        ->check(CountBetween(1, 100000))
        ->capture_default_str();
    command.add_option("--only-server", options->query.server, "only this server's rows")
        ->type_name("NAME");
    command
        .add_option("--only-share", options->query.share,
                    "growth and folders: only this share's rows")
        ->type_name("NAME");
    command.add_flag("--json", options->json, "print the answers as JSON");
    CLI::App *find = command.add_subcommand(
        "find",
        "files of every server's newest runs, the largest first (--top, --only-server, "
        "--json apply)");
    // Lets options of the fleet command follow the subcommand's name, as in "fleet find --top 5".
    // Without it --top would have to come before find.
    find->fallthrough();
    find->add_option("--name", options->files.name, "a glob on the file's name, \"*.iso\"")
        ->type_name("GLOB");
    find->add_option("--path", options->files.path,
                     "a glob on the whole path; * also matches \"/\"")
        ->type_name("GLOB");
    find->add_option("--owner", options->files.owner, "the owner's name or uid")->type_name("USER");
    find->add_option("--larger-than", options->largerThan, "bytes, or 10K, 2.5M, 1G, ...")
        ->type_name("SIZE");
    find->add_option("--older-than", options->files.olderThan, "last modified more than N days ago")
        ->type_name("DAYS")
        ->check(CountBetween(1, 36500));
    // Only records that find was given; RunFleetCommand does the work later, once the whole
    // command line has been read. duplicates and page are noted in the same way.
    find->parse_complete_callback([options] { options->find = true; });
    CLI::App *duplicates = command.add_subcommand(
        "duplicates",
        "files whose whole content is alike on different servers or shares, with the bytes one "
        "copy of each would save; the most first (--top groups, --only-server, --json apply)");
    duplicates->fallthrough();
    duplicates->parse_complete_callback([options] { options->duplicates = true; });
    CLI::App *page = command.add_subcommand(
        "page",
        "writes one self-contained HTML page of the fleet: growth, owners, volumes to fill, "
        "duplicate waste and the largest folders of each server (--days, --top, --only-server, "
        "--only-share apply)");
    page->fallthrough();
    page->add_option("--output,-o", options->pageFile, "the page's file")
        ->type_name("FILE")
        ->capture_default_str();
    page->parse_complete_callback([options] { options->page = true; });
    command.add_flag("--init", options->init,
                     "only create the fleet's tables where they are missing (with --cluster: on "
                     "this node, as Distributed tables over the cluster)");
    return [options](const ToolContext &) { return RunFleetCommand(*options); };
}

}  // namespace tarn::tool
