// The file lists of a report page, as script arrays and list file lines, and the page's share
// path script.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tarn/services.h>
#include <tarnreport/list_report.h>
#include <tarnreport/rendering.h>
#include <tarnreport/report_rows.h>
#include <tarnreport/time_list.h>

#include "common/log.h"
#include "common/name_escape.h"
#include "workspace/text_handles.h"
#include "workspace/web_address.h"

static_assert(sizeof(REP_LIST_OUTPUT) == 9 * 8, "every field of REP_LIST_OUTPUT is 64 bits");

namespace {

constexpr int kEscapeSize = 8192;
constexpr int kTimeSize = 128;
constexpr int kHostSize = 1024;
constexpr int kInterfaceCount = 16;
constexpr const char *kScriptStart = "<script type='text/javascript'>\n";

enum RowField { kShare = 0, kPath = 1, kSize = 2, kMtime = 3, kFieldCount = 4 };

// Set once the share path script has been written: later pages of the process get none.
bool sharePathScriptWritten = false;

// The text escaped for a single-quoted script string, or "" when it cannot be (the escaper has
// logged why). The text itself is left as it is.
std::string ScriptText(const char *text) {
    if (text == nullptr || *text == '\0')
        return std::string();
    std::string input(text);
    char escaped[kEscapeSize];
    if (TarnDarEncodeJsString(input.data(), escaped, sizeof escaped) != 0)
        return std::string();
    return escaped;
}

void WriteScriptRow(FILE *script, char **row, int type, uint64_t rowCount, const char *szVarName) {
    if (rowCount == 0) {
        std::fputs(kScriptStart, script);
        std::fprintf(script, "var %s = [\n", szVarName);
    } else {
        std::fputs(",\n", script);
    }
    std::fprintf(script, "[ '%s'", ScriptText(row[kShare]).c_str());
    // A copy is escaped: the escaper flattens line breaks in its input, and the list file must
    // get the path as it is on disk.
    std::string original(row[kPath]);
    char path[kEscapeSize];
    if (TarnDarEncodeJsString(original.data(), path, sizeof path) == 0) {
        std::fprintf(script, ", '%s'", path);
    } else {
        TARN_LOG(tarn::kLogError, "escape file failed, file=%s",
                 tarn::EscapeName(row[kPath]).c_str());
        std::fputs(", ''", script);
    }
    std::fprintf(script, ", '%s'", row[kSize]);
    if (type != 0)
        std::fprintf(script, ", '%s'", row[kMtime]);
    std::fputs(" ]", script);
}

// A cell's text with its double quotes doubled, behind a single quote when a spreadsheet would
// read it as a formula; the text itself when it cannot be quoted.
std::string CsvCellText(const char *text) {
    char quoted[kEscapeSize];
    const std::string cell =
        TarnDarFormatCsvString(text, quoted, sizeof quoted) == 0 ? quoted : text;
    return tarn::CsvReadAsFormula(text) ? "'" + cell : cell;
}

bool IsBelow(uint64_t count, uint64_t limit) {
    return limit == 0 || count < limit;
}

void ReleaseRow(char **row) {
    for (int i = 0; i < kFieldCount; ++i) {
        std::free(row[i]);
        row[i] = nullptr;
    }
}

// Writes "'<a>': '<b>'\n" per share, a before b being path before name or, reversed, name
// before path, with "," between entries.
void WriteShareObject(FILE *script, const TLIBC_SZHASH *pSharePaths, const TLIBC_SZLIST *paths,
                      bool nameFirst) {
    for (int i = 0; i < paths->nCount; ++i) {
        const char *path = TLIBCSzListGet(paths, i);
        const char *name = TLIBCSzHashGetValue(pSharePaths, path);
        if (i > 0)
            std::fputc(',', script);
        const std::string first = ScriptText(nameFirst ? name : path);
        const std::string second = ScriptText(nameFirst ? path : name);
        std::fprintf(script, "'%s': '%s'\n", first.c_str(), second.c_str());
    }
    std::fputs("};\n", script);
}

// The host by which the page reaches the web interface: the first dynamic-DNS host name, else
// the address of the first Ethernet interface that has one; "" when there is none.
std::string WebHost() {
    char host[kHostSize] = {};
    if (GetDdnsHostName(host, sizeof host) == 0 && host[0] != '\0') {
        char *space = std::strchr(host, ' ');
        if (space != nullptr)
            *space = '\0';
        return host;
    }
    for (int i = 0; i < kInterfaceCount; ++i) {
        char interface[16];
        std::snprintf(interface, sizeof interface, "eth%d", i);
        if (TARNILnxGetIP(interface, host, sizeof host) == 1)
            return host;
    }
    return std::string();
}

void EndSharePathScript(FILE *script) {
    std::fputs("</script>\n", script);
    std::fflush(script);
    sharePathScriptWritten = true;
}

}  // namespace

namespace tarn {

void WriteListFileLine(FILE *listFile, const char *share, const char *path, const char *size,
                       const char *mtime) {
    std::fprintf(listFile, "\"%s\"", CsvCellText(share).c_str());
    std::fprintf(listFile, "\t\"%s\"", CsvCellText(path).c_str());
    std::fprintf(listFile, "\t%s", CsvCellText(size).c_str());
    if (mtime != nullptr) {
        char time[kTimeSize] = {};
        if (TarnDarTimeConvert(mtime, time, sizeof time) == 0 && time[0] != '\0') {
            std::fprintf(listFile, "\t\"%s\"", time);
        } else {
            TARN_LOG(tarn::kLogError, "translate time format error, time=%s", mtime);
            std::fputs("\t\"\"", listFile);
        }
    }
    std::fputc('\n', listFile);
}

}  // namespace tarn

extern "C" {

int TarnDarGenListReport(REP_LIST_OUTPUT *pOutput, const char *szVarName, int type) {
    if (pOutput == nullptr || pOutput->pScript == nullptr || pOutput->pCsv == nullptr) {
        TARN_LOG(tarn::kLogError, "bad parameter\n");
        return -1;
    }
    if (pOutput->pSharePaths != nullptr)
        TarnDarImportSharePathHash(pOutput->pSharePaths, pOutput->pScript);
    char *row[kFieldCount] = {};
    int end = 0;
    for (int first = 1; SeqGetListReportData(first, type, row, &end) == 0; first = 0) {
        const uint64_t count = pOutput->rowCount;
        const bool toScript = IsBelow(count, pOutput->scriptLimit);
        const bool toCsv = IsBelow(count, pOutput->csvLimit);
        if (!toScript && !toCsv) {
            ReleaseRow(row);
            return 0;
        }
        if (toScript)
            WriteScriptRow(pOutput->pScript, row, type, count, szVarName);
        if (toCsv)
            tarn::WriteListFileLine(pOutput->pCsv, row[kShare], row[kPath], row[kSize],
                                    type != 0 ? row[kMtime] : nullptr);
        pOutput->rowCount = count + 1;
    }
    ReleaseRow(row);
    if (end != 0)
        return 0;
    TARN_LOG(tarn::kLogError, "Failed to get %s record\n", szVarName);
    return -1;
}

void TarnDarImportSharePathHash(TLIBC_SZHASH *pSharePaths, FILE *pScript) {
    if (sharePathScriptWritten || pSharePaths == nullptr || pScript == nullptr)
        return;
    std::fputs(kScriptStart, pScript);
    std::fputs("var tarnSharePathHash = {\n", pScript);
    tarn::OwnedList paths(TLIBCSzListAlloc(512));
    if (!paths) {
        TARN_LOG(tarn::kLogError, "malloc list failed\n");
        return;
    }
    if (TLIBCSzHashEnumKey(pSharePaths, paths.address()) < 0)
        return;
    WriteShareObject(pScript, pSharePaths, paths.get(), false);
    std::fputs("var tarnSharePathHash2 = {\n", pScript);
    WriteShareObject(pScript, pSharePaths, paths.get(), true);
    const std::string host = WebHost();
    if (host.empty()) {
        TARN_LOG(tarn::kLogError, "get hostname and ip failed");
        EndSharePathScript(pScript);
        return;
    }
    std::fprintf(pScript, "var tarnWebIp='%s';\n", ScriptText(host.c_str()).c_str());
    char port[kWebPortSize] = "5000";
    std::fputs(GetWebPort(port) == 1 ? "var blHttps=true;" : "var blHttps=false;", pScript);
    std::fprintf(pScript, "var tarnWebPort='%s';\n", port);
    EndSharePathScript(pScript);
}

}  // extern "C"
