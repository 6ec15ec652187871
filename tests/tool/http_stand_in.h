// An HTTP server of the test's own on a loopback port, in place of ClickHouse: it answers each
// request as the test's handler says (a fixed text, a byte at a time, an error, or a connection
// closed before its answer), one connection at a time, each closed after its answer.
#ifndef TARN_TESTS_TOOL_HTTP_STAND_IN_H
#define TARN_TESTS_TOOL_HTTP_STAND_IN_H

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarn::test {

struct StandInAnswer {
    int status = 200;
    std::string headers;  // extra header lines, each ending in "\r\n"
    std::string body;
    bool trickle = false;       // the body a byte every 100 ms (the status line too)
    bool closeHalfWay = false;  // close the connection with the request read, without an answer
};

// What ClickHouse answers to SELECT version(), for stand-ins that pass as one.
inline StandInAnswer ClickHouseVersionAnswer() {
    return {200, "X-ClickHouse-Server-Display-Name: stand-in\r\n", "18.16.1\n"};
}

class HttpStandIn {
  public:
    // handler: the answer to a request, given its body (the statement, or the rows of an insert)
    // and its target ("/?query=...").
    using Handler =
        std::function<StandInAnswer(const std::string &target, const std::string &body)>;

    explicit HttpStandIn(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(listener_, 16) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HttpStandIn() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    HttpStandIn(const HttpStandIn &) = delete;
    HttpStandIn &operator=(const HttpStandIn &) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The bodies of the requests so far.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    void Serve() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0)
                continue;
            Answer(connection);
            ::close(connection);
        }
    }

    // Reads until the end of the header lines, or the peer or the test stops.
    bool ReadMore(int connection, std::string &request) {
        while (!stopping_) {
            pollfd waiting{connection, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, 50);
            if (ready == 0)
                continue;
            char buffer[65536];
            const ssize_t got = ready < 0 ? -1 : ::read(connection, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            request.append(buffer, static_cast<size_t>(got));
            return true;
        }
        return false;
    }

    bool Send(int connection, const std::string &text) {
        return ::send(connection, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    void Answer(int connection) {
        std::string request;
        size_t headerEnd = std::string::npos;
        while ((headerEnd = request.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore(connection, request))
                return;
        }
        const std::string head = request.substr(0, headerEnd);
        const size_t lengthAt = head.find("Content-Length: ");
        const size_t length = lengthAt == std::string::npos
                                  ? 0
                                  : std::strtoul(head.c_str() + lengthAt + 16, nullptr, 10);
        const size_t firstSpace = head.find(' ');
        const std::string target =
            head.substr(firstSpace + 1, head.find(' ', firstSpace + 1) - firstSpace - 1);
        if (head.find("Expect: 100-continue") != std::string::npos &&
            !Send(connection, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        std::string body = request.substr(headerEnd + 4);
        while (body.size() < length) {
            if (!ReadMore(connection, body))
                return;
        }
        const StandInAnswer answer = handler_(target, body);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(body);
        }
        if (answer.closeHalfWay)
            return;
        const std::string text =
            "HTTP/1.1 " + std::to_string(answer.status) +
            (answer.status == 200 ? " OK" : " Error") +
            "\r\nConnection: close\r\nContent-Type: text/plain\r\n" + answer.headers +
            "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
        if (!answer.trickle) {
            Send(connection, text);
            return;
        }
        for (const char c : text) {
            if (stopping_ || !Send(connection, std::string(1, c)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace tarn::test

#endif
