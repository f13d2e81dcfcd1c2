#pragma once
// An HTTP server on 127.0.0.1 for telemetry tests: it records every request and answers with a
// chosen status, after a delay, with a body that never ends, or not at all.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "test_support/eventually.hpp"
#include "test_support/loopback_server.hpp"

namespace telemetry_test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
};

class RecordingServer {
public:
    enum class Mode {
        Answer,       // the chosen status, empty body
        EndlessBody,  // the chosen status, then a chunked body that never ends
        Hang,         // no answer until another mode is chosen or the server stops
    };

    RecordingServer();
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base() const;

    // Also releases the requests that hang, with the new status.
    void answer(int status, Mode mode = Mode::Answer);
    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests have arrived; false after `limit`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = test_support::kHangLimit) const;

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    test_support::LoopbackServer http_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedRequest> requests_;
    int status_ = 200;
    Mode mode_ = Mode::Answer;
    bool stopping_ = false;
};

// An address on 127.0.0.1 where nothing listens: every connection is refused.
std::string refused_base();

}  // namespace telemetry_test
