/*
 * Runs a loopback HTTP server that records each POST it receives and answers it in the mode last
 * set by answer(). One mutex guards the recorded requests, the status, the mode and the stopping
 * flag. One condition variable wakes both the callers of wait_for_requests and the handlers held
 * in Hang mode. The destructor raises the stopping flag before it stops the server, so that held
 * or endless answers end. refused_base gives an address where every connection fails.
 */
#include "recording_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace telemetry_test {

RecordingServer::RecordingServer() {
    // Every path is accepted, but only for POST.
    http_.routes().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    });
    http_.start();
}

RecordingServer::~RecordingServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Wakes handlers held in Hang mode and waiters before the server is stopped. Chunk providers
    // see stopping_ on their next chunk.
    changed_.notify_all();
    http_.stop();
}

std::string RecordingServer::base() const { return http_.base(); }

void RecordingServer::answer(int status, Mode mode) {
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        mode_ = mode;
    }
    changed_.notify_all();
}

std::vector<RecordedRequest> RecordingServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RecordingServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Returns true as soon as the count is reached, and false only if it is still short when limit
    // runs out.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void RecordingServer::handle(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    // The request is recorded before any answer, so a request that hangs still counts and wakes
    // wait_for_requests.
    requests_.push_back({request.method, request.path, request.get_header_value("Content-Type"), request.body});
    changed_.notify_all();
    response.status = status_;
    switch (mode_) {
        case Mode::Answer:
            break;
        case Mode::Hang:
            // wait releases the mutex, so answer(), requests() and other handlers keep running
            // while this request is held.
            changed_.wait(lock, [&] { return stopping_ || mode_ != Mode::Hang; });
            // The status is read again because answer() may have set a new one while this request
            // waited.
            response.status = status_;
            break;
        case Mode::EndlessBody:
            response.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                {
                    std::lock_guard stop_lock(mutex_);
                    // Checked before each chunk; returning false ends the body, otherwise five
                    // bytes are sent every 5 ms.
                    if (stopping_) return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return sink.write("more ", 5);
            });
            break;
    }
}

std::string refused_base() {
    // Bind an ephemeral port and close it again: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays zero, so bind picks a free port, and getsockname reads it back in network
    // byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot find a free port on 127.0.0.1");
    }
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace telemetry_test
