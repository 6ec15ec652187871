/*
 * Turns statements and inserts into HTTP POST requests on one reused libcurl handle. Execute puts
 * the SQL into the body, InsertTabSeparated puts it into the URL because the rows fill the body,
 * and both go through Post. Post maps transport failures and HTTP statuses to a bool and a text in
 * error_. The handle and error_ are unguarded, so each thread needs a client of its own.
 */
#include "fleet/clickhouse_client.h"

#include <curl/curl.h>

#include <mutex>

namespace tarn::tool {

namespace {

// libcurl's process-wide set-up is not thread-safe; do it once, before the first handle.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t AppendToString(char *data, size_t size, size_t count, void *target) {
    // libcurl may deliver an answer in several pieces, hence the append. Returning anything but
    // the full size would abort the transfer.
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

std::string TrimTrailingNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

ClickHouseClient::ClickHouseClient(std::string url) : url_(std::move(url)) {
    while (!url_.empty() && url_.back() == '/')
        url_.pop_back();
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

bool ClickHouseClient::InsertTabSeparated(std::string_view into, std::string_view rows) {
    const std::string statement = "INSERT INTO " + std::string(into) + " FORMAT TabSeparated";
    CURL *curl = static_cast<CURL *>(curl_);
    char *escaped = curl_easy_escape(curl, statement.c_str(), static_cast<int>(statement.size()));
    if (escaped == nullptr) {
        error_ = "out of memory";
        return false;
    }
    // With insert_distributed_sync=1 the server answers only after the shards have the rows.
    const std::string query = std::string("insert_distributed_sync=1&query=") + escaped;
    curl_free(escaped);
    return Post(query, rows, nullptr);
}

bool ClickHouseClient::Post(const std::string &query, std::string_view body, std::string *output) {
    CURL *curl = static_cast<CURL *>(curl_);
    if (curl == nullptr) {
        error_ = "libcurl could not be initialised";
        return false;
    }
    const std::string target = query.empty() ? url_ + "/" : url_ + "/?" + query;
    std::string answer;
    char transportError[CURL_ERROR_SIZE] = "";
    // Drops the options of the previous request, whose pointers refer to locals that are gone, but
    // keeps the open connection.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the body, which therefore has to outlive the transfer. Its size is set
    // explicitly because a string_view need not end in a zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transportError);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // Keeps libcurl from using signals for timeouts, which do not suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        error_ =
            url_ + ": " + (transportError[0] != '\0' ? transportError : curl_easy_strerror(code));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports success for an HTTP error too, so the status is checked apart; the body then
    // holds the server's message.
    if (status != 200) {
        error_ = url_ + ": HTTP " + std::to_string(status) + ": " + TrimTrailingNewlines(answer);
        return false;
    }
    if (output != nullptr)
        *output = std::move(answer);
    error_.clear();
    return true;
}

std::string QuoteLiteral(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        // The text it's becomes 'it\'s', and a single backslash becomes two.
        if (c == '\\' || c == '\'')
            quoted += '\\';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace tarn::tool
