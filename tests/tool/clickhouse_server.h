// A ClickHouse server of the test's own: its data folder in a temporary folder, its ports on the
// loopback address, stopped when the object goes. Several of them form a cluster of one shard
// each. Tests skip (with the reason) where the server is not installed.
#ifndef TARN_TESTS_TOOL_CLICKHOUSE_SERVER_H
#define TARN_TESTS_TOOL_CLICKHOUSE_SERVER_H

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fleet/clickhouse_client.h"

namespace tarn::test {

inline constexpr const char *kClickHouseServer = "/usr/sbin/clickhouse-server";

inline bool ClickHouseInstalled() {
    return ::access(kClickHouseServer, X_OK) == 0;
}

// A port nobody listens on now: the kernel's choice for a socket bound to port 0.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

class ClickHouseServer {
  public:
    // folder: where the server keeps its data and configuration (created).
    explicit ClickHouseServer(std::string folder)
        : folder_(std::move(folder)), httpPort_(FreeLoopbackPort()), tcpPort_(FreeLoopbackPort()) {}
    ~ClickHouseServer() { Stop(); }
    ClickHouseServer(const ClickHouseServer &) = delete;
    ClickHouseServer &operator=(const ClickHouseServer &) = delete;

    int TcpPort() const { return tcpPort_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }

    // Starts the server, whose cluster `cluster` (when given) has one shard per TCP port listed;
    // waits until it answers. False when it does not start within a minute.
    bool Start(const std::string &cluster = "", const std::vector<int> &shardPorts = {}) {
        std::filesystem::create_directories(folder_ + "/data");
        WriteConfig(cluster, shardPorts);
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string config = "--config-file=" + folder_ + "/config.xml";
            // The server names its log files on standard output; the test's output stays its own.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execl(kClickHouseServer, kClickHouseServer, config.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        tarn::tool::ClickHouseClient client(Url());
        for (int attempt = 0; attempt < 600; ++attempt) {
            std::string answer;
            if (client.Execute("SELECT 1", &answer) && answer == "1\n")
                return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Stops the server's process (SIGSTOP): it still accepts connections, and answers nothing.
    void Pause() {
        if (pid_ > 0)
            ::kill(pid_, SIGSTOP);
    }
    void Resume() {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
    }

    void Stop() {
        if (pid_ <= 0)
            return;
        Resume();
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    void WriteConfig(const std::string &cluster, const std::vector<int> &shardPorts) {
        std::ofstream config(folder_ + "/config.xml");
        config << "<?xml version=\"1.0\"?>\n<yandex>\n"
               << "<logger><level>warning</level><log>" << folder_ << "/server.log</log>"
               << "<errorlog>" << folder_ << "/server.err.log</errorlog></logger>\n"
               << "<http_port>" << httpPort_ << "</http_port>\n"
               << "<tcp_port>" << tcpPort_ << "</tcp_port>\n"
               << "<listen_host>127.0.0.1</listen_host>\n"
               << "<path>" << folder_ << "/data/</path>\n"
               << "<tmp_path>" << folder_ << "/data/tmp/</tmp_path>\n"
               << "<user_files_path>" << folder_ << "/data/user_files/</user_files_path>\n"
               << "<users_config>" << folder_ << "/users.xml</users_config>\n"
               << "<default_profile>default</default_profile>\n"
               << "<default_database>default</default_database>\n"
               << "<mark_cache_size>268435456</mark_cache_size>\n"
               << "<timezone>UTC</timezone>\n";
        if (!cluster.empty()) {
            config << "<remote_servers><" << cluster << ">\n";
            for (const int port : shardPorts)
                config << "<shard><replica><host>127.0.0.1</host><port>" << port
                       << "</port></replica></shard>\n";
            config << "</" << cluster << "></remote_servers>\n";
        }
        config << "</yandex>\n";
        std::ofstream users(folder_ + "/users.xml");
        users << "<?xml version=\"1.0\"?>\n<yandex>\n"
              << "<profiles><default><max_memory_usage>4000000000</max_memory_usage></default>"
              << "</profiles>\n"
              << "<users><default><password></password><networks><ip>127.0.0.1</ip></networks>"
              << "<profile>default</profile><quota>default</quota></default></users>\n"
              << "<quotas><default><interval><duration>3600</duration><queries>0</queries>"
              << "<errors>0</errors><result_rows>0</result_rows><read_rows>0</read_rows>"
              << "<execution_time>0</execution_time></interval></default></quotas>\n"
              << "</yandex>\n";
    }

    std::string folder_;
    int httpPort_;
    int tcpPort_;
    pid_t pid_ = -1;
};

}  // namespace tarn::test

#endif
