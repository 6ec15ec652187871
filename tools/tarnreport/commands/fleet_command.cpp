// tarnreport fleet: what the fleet's exported runs say, view by view.
#include <algorithm>
#include <memory>
#include <set>

#include "base/exit_status.h"
#include "commands/command.h"
#include "commands/option_checks.h"
#include "fleet/fleet_target.h"
#include "fleet/fleet_views.h"
#include "fleet/run_export.h"
#include "run/run_log.h"

namespace tarn::tool {

namespace {

struct FleetOptions {
    FleetTarget target;
    std::string profile = "default";
    std::vector<std::string> views;
    FleetQuery query;
    bool json = false;
    bool init = false;
};

int RunFleetCommand(const FleetOptions &options) {
    const std::string url = FleetUrl(options.target, options.profile);
    if (url.empty()) {
        std::fprintf(
            stderr, "tarnreport fleet: no server: give --to URL or set the profile's export_url\n");
        return kExitUsage;
    }
    ClickHouseClient client(url, FleetTimeout(options.profile));
    if (options.init) {
        std::string error;
        if (!EnsureFleetSchema(client, options.target.cluster, error)) {
            std::fprintf(stderr, "tarnreport fleet: %s\n", error.c_str());
            return kExitFailed;
        }
        std::fprintf(UserOutput(), "the fleet tables are ready on %s\n", url.c_str());
        return kExitComplete;
    }
    std::vector<FleetAnswer> answers;
    for (const FleetView &view : FleetViews()) {
        const bool wanted =
            options.views.empty() ||
            std::find(options.views.begin(), options.views.end(), view.name) != options.views.end();
        if (!wanted)
            continue;
        FleetAnswer answer;
        std::string error;
        if (!QueryFleetView(client, view, options.query, answer, error)) {
            std::fprintf(stderr, "tarnreport fleet: %s\n", error.c_str());
            return kExitFailed;
        }
        answers.push_back(std::move(answer));
    }
    FILE *out = UserOutput();
    if (options.json) {
        std::fputs(FleetAnswersJson(answers).c_str(), out);
    } else {
        for (const FleetAnswer &answer : answers)
            PrintFleetAnswer(answer, out);
    }
    return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
}

}  // namespace

CommandRun DefineFleetCommand(CLI::App &command) {
    auto options = std::make_shared<FleetOptions>();
    command.description(
        "Asks the fleet's ClickHouse server what the exported runs of every server say: the "
        "shares and owners that grew most, the largest folders, the duplicate waste and the "
        "days until each volume is full. Without a VIEW, all of them.");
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
    command.add_flag("--json", options->json, "print the answers as JSON");
    command.add_flag("--init", options->init,
                     "only create the fleet's tables where they are missing (with --cluster: on "
                     "this node, as Distributed tables over the cluster)");
    return [options](const ToolContext &) { return RunFleetCommand(*options); };
}

}  // namespace tarn::tool
