/*
 * Finds equal files across servers and shares with two queries and prints them as text or JSON.
 * QueryFleetDuplicates first fetches the groups that would save the most, then asks for the copies
 * of just those groups and sorts them in by hash and size. Both queries draw on the same selection
 * of files, so counts and listed copies follow the same rules. The two output functions work from
 * the finished groups and ask the server nothing.
 */
#include "fleet/fleet_duplicates.h"

#include <cstdlib>
#include <map>
#include <utility>

#include "common/name_escape.h"
#include "fleet/fleet_views.h"
#include "fleet/tab_separated_rows.h"
#include "text/byte_text.h"
#include "text/json_text.h"

namespace tarn::tool {

namespace {

// Text without leading digits gives 0.
uint64_t Number(const std::string &text) {
    return std::strtoull(text.c_str(), nullptr, 10);
}

// The files with a hash of the newest runs; empty files are alike but save nothing.
std::string HashedFiles() {
    return std::string("FROM tarnreport.files WHERE ") + kInNewestRuns +
           " AND content_hash != '' AND size > 0";
}

}  // namespace

std::string DuplicateGroupsSql(const DuplicatesQuery &query) {
    // Copies within a single share of one server do not make a group: at least two different pairs
    // of server and share are needed.
    std::string having = "places > 1";
    // The server is tested on the finished group, not on the rows, so copies elsewhere still count
    // and are listed.
    if (!query.server.empty())
        having += " AND countIf(server = " + QuoteLiteral(query.server) + ") > 0";
    // One copy has to stay, so three copies of 1000 bytes save 2000. The hash as second sort key
    // keeps the order stable among equal savings.
    return "SELECT content_hash, size, count() AS copies, uniqExact(server, share) AS places, "
           "size * (copies - 1) AS saved_bytes " +
           HashedFiles() + " GROUP BY content_hash, size HAVING " + having +
           " ORDER BY saved_bytes DESC, content_hash LIMIT " + std::to_string(query.top);
}

// groups must not be empty, as IN () would have nothing to match; QueryFleetDuplicates returns
// before that case.
std::string DuplicateCopiesSql(const std::vector<FleetDuplicateGroup> &groups) {
    std::string hashes;
    for (const FleetDuplicateGroup &group : groups)
        hashes += (hashes.empty() ? "" : ", ") + QuoteLiteral(group.hash);
    // LIMIT ... BY applies to each pair of hash and size, so one group with very many copies does
    // not crowd out the others.
    return "SELECT content_hash, size, server, share, path " + HashedFiles() +
           " AND content_hash IN (" + hashes +
           ") ORDER BY content_hash, size, server, share, path LIMIT " +
           std::to_string(kListedCopies) + " BY content_hash, size";
}

bool QueryFleetDuplicates(ClickHouseClient &client, const DuplicatesQuery &query,
                          std::vector<FleetDuplicateGroup> &groups, std::string &error) {
    groups.clear();
    std::string text;
    if (!client.Execute(DuplicateGroupsSql(query) + " FORMAT TabSeparated", &text)) {
        error = client.Error();
        return false;
    }
    // Leads from hash and size to the group's place in groups, which keeps the server's order.
    std::map<std::pair<std::string, uint64_t>, size_t> index;
    for (const auto &row : ParseTabSeparated(text)) {
        if (row.size() < 5)
            continue;
        FleetDuplicateGroup group;
        group.hash = row[0];
        group.size = Number(row[1]);
        group.copies = Number(row[2]);
        group.places = Number(row[3]);
        group.savedBytes = Number(row[4]);
        // Filled before the push, while size() is still the new group's position and its hash has
        // not been moved away.
        index[{group.hash, group.size}] = groups.size();
        groups.push_back(std::move(group));
    }
    if (groups.empty())
        return true;
    if (!client.Execute(DuplicateCopiesSql(groups) + " FORMAT TabSeparated", &text)) {
        error = client.Error();
        return false;
    }
    for (auto &row : ParseTabSeparated(text)) {
        if (row.size() < 5)
            continue;
        // The second query selects by hash alone, so it may return files of the same hash but
        // another size, whose group was not among those fetched. These find no entry and are
        // dropped.
        const auto found = index.find({row[0], Number(row[1])});
        if (found != index.end())
            groups[found->second].files.push_back(
                {std::move(row[2]), std::move(row[3]), std::move(row[4])});
    }
    return true;
}

void PrintFleetDuplicates(const std::vector<FleetDuplicateGroup> &groups, FILE *out) {
    std::fprintf(out, "files with the same content on several servers or shares:\n");
    if (groups.empty()) {
        std::fprintf(out, "  (none among the files hashed)\n\n");
        return;
    }
    uint64_t saved = 0;
    for (const FleetDuplicateGroup &group : groups) {
        saved += group.savedBytes;
        std::fprintf(out, "  %s copies of %s in %s places, %s to save (content %s):\n",
                     GroupedNumber(group.copies).c_str(), HumanBytes(group.size).c_str(),
                     GroupedNumber(group.places).c_str(), HumanBytes(group.savedBytes).c_str(),
                     group.hash.c_str());
        for (const FleetCopy &copy : group.files)
            std::fprintf(out, "    %s  %s  %s\n", EscapeName(copy.server).c_str(),
                         EscapeName(copy.share).c_str(), EscapeName(copy.path).c_str());
        // With 1500 copies and 1000 listed this reports 500 more. The test also keeps the unsigned
        // subtraction from wrapping if the second query returned more rows than were counted.
        if (group.files.size() < group.copies)
            std::fprintf(out, "    ... and %s more\n",
                         GroupedNumber(group.copies - group.files.size()).c_str());
    }
    // The sum covers the groups shown, not duplicates beyond the query's limit.
    std::fprintf(out, "  %s shown, %s to save\n\n", GroupedNumber(groups.size()).c_str(),
                 HumanBytes(saved).c_str());
}

std::string FleetDuplicatesJson(const std::vector<FleetDuplicateGroup> &groups,
                                const std::vector<std::string> &unavailableShards) {
    JsonWriter json;
    json.BeginObject();
    WriteUnavailableShards(json, unavailableShards);
    json.BeginArray("duplicates");
    for (const FleetDuplicateGroup &group : groups) {
        json.BeginObject()
            .Text("hash", group.hash)
            .Number("size", group.size)
            .Number("copies", group.copies)
            .Number("places", group.places)
            .Number("saved_bytes", group.savedBytes);
        // Holds just the copies listed, so it can be shorter than the "copies" number written
        // before it.
        json.BeginArray("files");
        for (const FleetCopy &copy : group.files)
            json.BeginObject()
                .Text("server", copy.server)
                .Text("share", copy.share)
                .Text("path", copy.path)
                .EndObject();
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return json.str() + "\n";
}

}  // namespace tarn::tool
