/*
 * Turns the filters of a FindQuery into one ClickHouse SELECT over the rows of the newest runs in
 * tarnreport.files. FindSql passes the name and path globs through GlobToRegex, because match()
 * takes RE2 expressions, and puts each text filter into the SQL through QuoteLiteral. FindView
 * describes the columns of that SELECT, so the two must keep the same order. ParseSize stands
 * apart and reads a size in the unit that FindQuery::largerThan holds. Nothing here talks to a
 * server.
 */
#include "fleet/fleet_find.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "fleet/clickhouse_client.h"

namespace tarn::tool {

namespace {

// A byte that stands for itself in RE2: punctuation escaped with a backslash, a control byte
// as a class of itself, any other byte (letters, digits, the bytes of UTF-8 sequences, which
// RE2 reads as UTF-8) as it is.
std::string Literal(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // The test for 0x80 comes first because ispunct answers by locale for higher bytes, and a
    // backslash inside a UTF-8 sequence would break it.
    if (byte < 0x80 && std::ispunct(byte))
        return std::string("\\") + c;
    if (byte < 0x20 || byte == 0x7F)
        return std::string("[") + c + "]";
    return std::string(1, c);
}

}  // namespace

const FleetView &FindView() {
    using K = ColumnKind;
    static const FleetView view = {"find",
                                   "files of the newest runs",
                                   {{"server", K::kText},
                                    {"share", K::kText},
                                    {"path", K::kText},
                                    {"size", K::kBytes},
                                    {"owner", K::kText},
                                    {"modified", K::kTime}}};
    return view;
}

bool GlobToRegex(const std::string &glob, bool across, std::string &regex, std::string &error) {
    const std::string any = across ? "." : "[^/]";
    // (?s) lets "." match a newline too, which a file name may contain. With across false, "*.iso"
    // becomes (?s)^[^/]*\.iso$.
    regex = "(?s)^";
    for (size_t i = 0; i < glob.size(); ++i) {
        const char c = glob[i];
        if (c == '*') {
            regex += any + "*";
        } else if (c == '?') {
            // A backslash takes the next byte literally, so "\*" matches a star. One at the very
            // end has nothing to escape and falls through to the last branch as itself.
            regex += any;
        } else if (c == '\\' && i + 1 < glob.size()) {
            regex += Literal(glob[++i]);
        } else if (c == '[') {
            // The search skips the first member, so in "[]a]" the first "]" belongs to the class
            // and the second closes it.
            const size_t close = glob.find(']', i + 2);
            if (close == std::string::npos) {
                error = "'[' is not closed in " + glob;
                return false;
            }
            std::string set = glob.substr(i + 1, close - i - 1);
            if (!set.empty() && set[0] == '!')
                set[0] = '^';
            // Backslashes are doubled because RE2 would read "\d" in a class as the digits; here
            // it stands for a backslash or a "d".
            std::string escaped;
            for (const char member : set)
                escaped += member == '\\' ? "\\\\" : std::string(1, member);
            regex += "[" + escaped + "]";
            i = close;
        } else {
            regex += Literal(c);
        }
    }
    regex += "$";
    return true;
}

bool ParseSize(const std::string &text, uint64_t &bytes) {
    char *end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // Rejects text without a leading number, negative numbers, and the "inf" and "nan" that strtod
    // accepts. bytes is written only on success.
    if (end == text.c_str() || number < 0 || !std::isfinite(number))
        return false;
    static const std::string units = "KMGTP";
    double scale = 1;
    if (*end != '\0') {
        const size_t unit = units.find(static_cast<char>(std::toupper(*end)));
        if (unit == std::string::npos)
            return false;
        // The position in units gives the power: "2.5M" finds M at 1, so 2.5 * 1024^2 = 2621440.
        // "K", "Ki", "KB" and "KiB" all mean the same.
        scale = std::pow(1024.0, static_cast<double>(unit + 1));
        ++end;
        if (*end == 'i')
            ++end;
        if (*end == 'B' || *end == 'b')
            ++end;
    }
    // Anything after the unit fails the parse. The limit lies just below 2^64 (about 1.845e19), as
    // converting a larger double to uint64_t is undefined.
    if (*end != '\0' || number * scale >= 1.8e19)
        return false;
    bytes = static_cast<uint64_t>(number * scale);
    return true;
}

std::string FindSql(const FindQuery &query) {
    std::string sql =
        "SELECT server, share, path, size, owner, toString(toDateTime(mtime)) AS modified FROM "
        "tarnreport.files WHERE " +
        std::string(kInNewestRuns);
    std::string regex;
    std::string ignored;
    // Strips everything up to the last "/", since the expression is anchored and its "*" stops at
    // "/": "/a/b/c.iso" is matched as "c.iso".
    if (!query.name.empty() && GlobToRegex(query.name, false, regex, ignored))
        sql += " AND match(replaceRegexpOne(path, '(?s)^.*/', ''), " + QuoteLiteral(regex) + ")";
    if (!query.path.empty() && GlobToRegex(query.path, true, regex, ignored))
        sql += " AND match(path, " + QuoteLiteral(regex) + ")";
    // The parentheses keep the OR from swallowing the other conditions. The uid is compared as
    // text, so the filter may be a name or a number.
    if (!query.owner.empty())
        sql += " AND (owner = " + QuoteLiteral(query.owner) +
               " OR toString(uid) = " + QuoteLiteral(query.owner) + ")";
    if (query.largerThan != 0)
        sql += " AND size > " + std::to_string(query.largerThan);
    // Widened before multiplying: in 32 bits, 49711 days or more would wrap around.
    if (query.olderThan != 0)
        sql += " AND mtime < toInt64(toUnixTimestamp(now())) - " +
               std::to_string(static_cast<uint64_t>(query.olderThan) * 86400);
    if (!query.server.empty())
        sql += " AND server = " + QuoteLiteral(query.server);
    return sql + " ORDER BY size DESC, server, path LIMIT " + std::to_string(query.top);
}

}  // namespace tarn::tool
