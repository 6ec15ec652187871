// A client of ClickHouse's HTTP interface: statements go out as the request body, rows come back
// as text in the format the statement names, inserts carry their rows as the body.
//
// Before its first statement a client asks the server what it is (SELECT version(), and the
// X-ClickHouse-* headers of the answer): any other HTTP server that answers 200 is refused, so
// that nothing is sent to it and nothing it says is taken for the fleet's records. Every request
// has a limit on the time it may take as a whole, so that a server that stopped, or answers a
// byte at a time, fails the request in place of holding it for ever.
//
// A client may be given several nodes (replicas of the fleet's database, or nodes of its
// cluster), separated by commas: it talks to the first that answers as ClickHouse.
#ifndef TARN_TOOL_CLICKHOUSE_CLIENT_H
#define TARN_TOOL_CLICKHOUSE_CLIENT_H

#include <string>
#include <string_view>
#include <vector>

namespace tarn::tool {

// Seconds a request may take when the settings name no other limit.
constexpr unsigned kDefaultRequestTimeout = 120;

class ClickHouseClient {
  public:
    // url: the server's HTTP interface, for example "http://127.0.0.1:8123", or several,
    // separated by commas.
    // timeoutSeconds: what one request may take, from connecting to the answer's last byte.
    explicit ClickHouseClient(std::string url, unsigned timeoutSeconds = kDefaultRequestTimeout);
    ~ClickHouseClient();
    ClickHouseClient(const ClickHouseClient &) = delete;
    ClickHouseClient &operator=(const ClickHouseClient &) = delete;

    // Runs one statement; its output (if any) goes into *output. False with Error() set when
    // the server cannot be reached, is no ClickHouse server, does not answer in time or answers
    // with an error.
    [[nodiscard]] bool Execute(std::string_view sql, std::string *output = nullptr);
    // Sends rows in ClickHouse's TabSeparated format for "INSERT INTO <into> FORMAT
    // TabSeparated"; into names the table and its column list. Inserts into a Distributed
    // table wait until every shard holds the rows, so that a query right after sees them.
    [[nodiscard]] bool InsertTabSeparated(std::string_view into, std::string_view rows);
    // Asks the server what it is, once, and chooses the node: the first that answers as
    // ClickHouse. False with Error() set when none does. Execute and InsertTabSeparated call it
    // first.
    [[nodiscard]] bool Identify();
    // A setting of ClickHouse's sent with every later statement (skip_unavailable_shards=1).
    void AddSetting(const std::string &name, const std::string &value);
    // Inserts into a Distributed table return once the node has queued the rows for their
    // shards, in place of waiting for every shard: a shard that does not answer then fails no
    // insert (its rows go once it is back), but a query right after may not see them yet.
    void QueueDistributedInserts() { queuedInserts_ = true; }
    bool QueuesDistributedInserts() const { return queuedInserts_; }

    // The last failure: the transport's message, or the server's own exception text.
    const std::string &Error() const { return error_; }
    // The node talked to: the chosen one once Identify() succeeded, else the first given.
    const std::string &Url() const { return url_; }
    unsigned TimeoutSeconds() const { return timeoutSeconds_; }
    // The server's version, as it answered Identify(); "" before.
    const std::string &Version() const { return version_; }

  private:
    [[nodiscard]] bool Post(const std::string &query, std::string_view body, std::string *output);
    [[nodiscard]] bool Request(const std::string &query, std::string_view body, std::string *output,
                               std::string *headers);

    std::vector<std::string> nodes_;
    std::string url_;
    std::string settings_;  // "name=value&" for every setting added
    unsigned timeoutSeconds_;
    bool queuedInserts_ = false;
    void *curl_;  // CURL handle, reused so that requests share one connection
    std::string error_;
    std::string version_;
};

// A text as a ClickHouse string literal, quoted: any bytes survive.
std::string QuoteLiteral(std::string_view text);

}  // namespace tarn::tool

#endif
