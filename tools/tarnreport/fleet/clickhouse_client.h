// A client of ClickHouse's HTTP interface: statements go out as the request body, rows come back
// as text in the format the statement names, inserts carry their rows as the body.
#ifndef TARN_TOOL_CLICKHOUSE_CLIENT_H
#define TARN_TOOL_CLICKHOUSE_CLIENT_H

#include <string>
#include <string_view>

namespace tarn::tool {

class ClickHouseClient {
  public:
    // url: the server's HTTP interface, for example "http://127.0.0.1:8123".
    explicit ClickHouseClient(std::string url);
    ~ClickHouseClient();
    ClickHouseClient(const ClickHouseClient &) = delete;
    ClickHouseClient &operator=(const ClickHouseClient &) = delete;

    // Runs one statement; its output (if any) goes into *output. False with Error() set when
    // the server cannot be reached or answers with an error.
    [[nodiscard]] bool Execute(std::string_view sql, std::string *output = nullptr);
    // Sends rows in ClickHouse's TabSeparated format for "INSERT INTO <into> FORMAT
    // TabSeparated"; into names the table and its column list. Inserts into a Distributed
    // table wait until every shard holds the rows, so that a query right after sees them.
    [[nodiscard]] bool InsertTabSeparated(std::string_view into, std::string_view rows);

    // The last failure: the transport's message, or the server's own exception text.
    const std::string &Error() const { return error_; }
    const std::string &Url() const { return url_; }

  private:
    [[nodiscard]] bool Post(const std::string &query, std::string_view body, std::string *output);

    std::string url_;
    void *curl_;  // CURL handle, reused so that requests share one connection
    std::string error_;
};

// A text as a ClickHouse string literal, quoted: any bytes survive.
std::string QuoteLiteral(std::string_view text);

}  // namespace tarn::tool

#endif
