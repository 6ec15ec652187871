/*
 * Sends statements and rows to a ClickHouse node over HTTP with one reused libcurl handle. Execute
 * and InsertTabSeparated both go through Post, which runs Identify first and then Request, the one
 * place where an exchange takes place. Identify calls Request directly, tries the nodes in order
 * and leaves the chosen one in url_, which Request reads for its target. Failures come back as
 * false with the text in error_, and a request that succeeds clears it. The handle and these
 * members are used without a lock, so a client belongs to one thread at a time.
 */
#include "fleet/clickhouse_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "common/name_escape.h"

namespace tarn::tool {

namespace {

// libcurl's process-wide set-up is not thread-safe; do it once, before the first handle.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's callback for both the body and the header lines, called once per piece received.
// Returning any other number than the bytes given would make libcurl abort the transfer.
size_t AppendToString(char *data, size_t size, size_t count, void *target) {
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

std::string TrimTrailingNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool IsHttpUrl(const std::string &url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 ||
           strncasecmp(url.c_str(), "https://", 8) == 0;
}

// "18.16.1", "23.8.2.7": numbers joined by dots, at least two.
bool IsVersion(const std::string &text) {
    // A digit at the front also means that text[i - 1] exists for every dot met below. "23.8"
    // passes; "23" has no dot, and "23..8" has an empty number.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())) ||
        !std::isdigit(static_cast<unsigned char>(text.back())))
        return false;
    bool dot = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.') {
            if (text[i - 1] == '.')
                return false;
            dot = true;
        } else if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return dot;
}

// Whether the answer's header lines hold one of ClickHouse's own (X-ClickHouse-...).
bool HasClickHouseHeader(const std::string &headers) {
    static const std::string prefix = "x-clickhouse-";
    size_t start = 0;
    while (start < headers.size()) {
        // The last line may lack its newline: find then gives npos, which is cut to the end of the
        // text, and the step past it ends the loop.
        const size_t end = std::min(headers.find('\n', start), headers.size());
        if (end - start > prefix.size() &&
            strncasecmp(headers.c_str() + start, prefix.c_str(), prefix.size()) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// An answer for a message: its start, escaped, so that a stranger's page stays one short line.
std::string Quoted(const std::string &answer) {
    constexpr size_t kShown = 80;
    const std::string text = TrimTrailingNewlines(answer);
    // The cut comes before the escaping, so 80 counts bytes of the answer and an escape sequence
    // is not split.
    return "\"" + EscapeName(text.substr(0, kShown)) + (text.size() > kShown ? "..." : "") + "\"";
}

// The nodes of a list "http://a:8123, http://b:8123", without trailing slashes; one (perhaps
// empty) at least.
std::vector<std::string> Nodes(const std::string &list) {
    std::vector<std::string> nodes;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        // With no comma left, npos as the length takes the rest of the list.
        std::string node = list.substr(start, comma == std::string::npos ? comma : comma - start);
        const size_t first = node.find_first_not_of(" \t");
        node = first == std::string::npos ? "" : node.substr(first);
        while (!node.empty() && (node.back() == '/' || node.back() == ' ' || node.back() == '\t'))
            node.pop_back();
        if (!node.empty() || nodes.empty())
            nodes.push_back(node);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (nodes.size() > 1 && nodes.front().empty())
        nodes.erase(nodes.begin());
    return nodes;
}

}  // namespace

ClickHouseClient::ClickHouseClient(std::string url, unsigned timeoutSeconds)
    : nodes_(Nodes(url)), timeoutSeconds_(timeoutSeconds == 0 ? 1 : timeoutSeconds) {
    url_ = nodes_.front();
    InitCurlOnce();
    curl_ = curl_easy_init();
}

ClickHouseClient::~ClickHouseClient() {
    if (curl_ != nullptr)
        curl_easy_cleanup(static_cast<CURL *>(curl_));
}

bool ClickHouseClient::Execute(std::string_view sql, std::string *output) {
    return Post("", sql, output);
}

// The statement travels in the URL because the body is taken up by the rows. It is escaped for
// that, giving for example "insert_distributed_sync=1&query=INSERT%20INTO%20...", and Request puts
// the settings in front.
bool ClickHouseClient::InsertTabSeparated(std::string_view into, std::string_view rows) {
    const std::string statement = "INSERT INTO " + std::string(into) + " FORMAT TabSeparated";
    CURL *curl = static_cast<CURL *>(curl_);
    char *escaped = curl == nullptr ? nullptr
                                    : curl_easy_escape(curl, statement.c_str(),
                                                       static_cast<int>(statement.size()));
    if (escaped == nullptr) {
        error_ = "out of memory";
        return false;
    }
    const std::string query = std::string("insert_distributed_sync=") +
                              (queuedInserts_ ? "0" : "1") + "&query=" + escaped;
    // The escaped text is libcurl's memory and is released by curl_free, after query has copied
    // it.
    curl_free(escaped);
    return Post(query, rows, nullptr);
}

// A version once stored marks the client as identified, so the chosen node stays for the client's
// life, even if later requests to it fail. After a failure version_ is still empty and the next
// call tries all nodes again.
bool ClickHouseClient::Identify() {
    if (!version_.empty())
        return true;
    std::string failures;
    for (const std::string &node : nodes_) {
        url_ = node;
        std::string answer;
        std::string headers;
        if (Request("", "SELECT version() FORMAT TabSeparated", &answer, &headers)) {
            const std::string version = TrimTrailingNewlines(answer);
            if (HasClickHouseHeader(headers) && IsVersion(version)) {
                version_ = version;
                return true;
            }
            error_ = url_ + " is not a ClickHouse server: it answered SELECT version() with " +
                     Quoted(answer) +
                     (HasClickHouseHeader(headers) ? "" : " and no X-ClickHouse-* header");
        }
        // error_ holds either Request's own failure or the refusal built above; joined, they tell
        // what went wrong at each node.
        failures += (failures.empty() ? "" : "; ") + error_;
    }
    error_ = failures;
    url_ = nodes_.front();
    return false;
}

// Both texts go into the URL as given, so they must already be fit for a query string. The closing
// "&" lets Request append its query directly: "skip_unavailable_shards=1&" and then "query=...".
void ClickHouseClient::AddSetting(const std::string &name, const std::string &value) {
    settings_ += name + "=" + value + "&";
}

bool ClickHouseClient::Post(const std::string &query, std::string_view body, std::string *output) {
    return Identify() && Request(query, body, output, nullptr);
}

bool ClickHouseClient::Request(const std::string &query, std::string_view body, std::string *output,
                               std::string *headers) {
    CURL *curl = static_cast<CURL *>(curl_);
    if (curl == nullptr) {
        error_ = "libcurl could not be initialised";
        return false;
    }
    if (!IsHttpUrl(url_)) {
        error_ = EscapeName(url_) + " is not an HTTP URL (http://HOST:PORT or https://HOST:PORT)";
        return false;
    }
    const std::string parameters = settings_ + query;
    const std::string target = parameters.empty() ? url_ + "/" : url_ + "/?" + parameters;
    std::string answer;
    char transportError[CURL_ERROR_SIZE] = "";
    const long timeout = static_cast<long>(timeoutSeconds_);
    // Resetting drops the options of the last request, among them pointers to buffers that no
    // longer exist, but keeps the open connection for reuse.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes, so body must outlive the perform call. The size is given
    // explicitly because a string_view need not end in a zero byte and rows may contain one.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (headers != nullptr) {
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendToString);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, headers);
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transportError);
    // Connecting gets at most 10 seconds of the limit: with 120 it is 10, with 5 it is 5.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(timeout, 10L));
    // The whole request, and a transfer that stalls below a byte a second for as long: a
    // stopped server still accepts connections, and one that trickles would never end.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
    // Keeps libcurl from using signals for its timeouts, which does not work with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(curl);
    // The connect, whole-request and stall limits all end in this code, so the message names the
    // overall limit even when connecting gave up after 10 seconds.
    if (code == CURLE_OPERATION_TIMEDOUT) {
        error_ = "ClickHouse at " + url_ + " did not answer within " +
                 std::to_string(timeoutSeconds_) + " s";
        return false;
    }
    if (code != CURLE_OK) {
        error_ =
            url_ + ": " + (transportError[0] != '\0' ? transportError : curl_easy_strerror(code));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The body of such an answer carries the server's explanation, so it becomes part of the
    // error.
    if (status != 200) {
        error_ = url_ + ": HTTP " + std::to_string(status) + ": " + TrimTrailingNewlines(answer);
        return false;
    }
    // The caller's string is replaced only on success; after a failure it still holds what it held
    // before.
    if (output != nullptr)
        *output = std::move(answer);
    error_.clear();
    return true;
}

// Backslashes and single quotes get a backslash in front, all other bytes pass unchanged: a'b\c
// becomes 'a\'b\\c'.
std::string QuoteLiteral(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'')
            quoted += '\\';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace tarn::tool
