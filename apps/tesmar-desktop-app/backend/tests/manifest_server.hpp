#pragma once
// A stand-in for the maker's update service on 127.0.0.1: every GET gets one chosen status and
// body, or a reply that misbehaves in a chosen way, and the server remembers the path and
// platform asked for.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "test_support/loopback_server.hpp"

namespace desktop_test {

class ManifestServer {
public:
    enum class Trouble {
        None,
        Silent,  // reads the request and never answers
        Stalls,  // sends the head and the body, then nothing more while the server runs
    };

    ManifestServer() {
        http_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                asked_ = request.path + "?platform=" + request.get_param_value("platform");
                reply = reply_;
            }
            if (reply.trouble == Trouble::Silent) {
                wait_until_stopping();
                return;
            }
            response.status = reply.status;
            if (reply.long_length > 0) {
                serve_long(response, reply.long_length);
            } else if (reply.trouble == Trouble::Stalls) {
                response.set_chunked_content_provider("application/json", [this, body = reply.body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == 0) return sink.write(body.data(), body.size());
                    wait_until_stopping();
                    return false;
                });
            } else if (!reply.body.empty()) {
                response.set_content(reply.body, "application/json");
            }
        });
        http_.start();
    }
    ~ManifestServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopping_changed_.notify_all();
        http_.stop();
    }
    std::string base() const { return http_.base(); }
    void answer(int status, std::string body, Trouble trouble = Trouble::None) {
        std::lock_guard lock(mutex_);
        reply_ = {status, std::move(body), trouble, 0};
    }
    // 200 and {"notes":"x…x"}, `length` bytes in all, made while it is sent and never held whole.
    void answer_long(std::uint64_t length) {
        std::lock_guard lock(mutex_);
        reply_ = {200, {}, Trouble::None, length};
    }
    std::string asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // Bytes of long answers that went out.
    std::uint64_t sent() const { return sent_; }

private:
    struct Reply {
        int status = 200;
        std::string body;
        Trouble trouble = Trouble::None;
        std::uint64_t long_length = 0;  // an answer_long of this many bytes when not 0
    };

    void serve_long(httplib::Response& response, std::uint64_t length) {
        response.set_chunked_content_provider("application/json", [this, length](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= length) {
                sink.done();
                return true;
            }
            static constexpr std::string_view head = "{\"notes\":\"";
            static constexpr std::string_view tail = "\"}";
            std::string piece(std::min<std::uint64_t>(64 * 1024, length - offset), 'x');
            for (std::size_t i = 0; i < piece.size(); ++i) {
                const std::uint64_t at = offset + i;
                if (at < head.size()) piece[i] = head[at];
                if (at >= length - tail.size()) piece[i] = tail[at - (length - tail.size())];
            }
            if (!sink.write(piece.data(), piece.size())) return false;
            sent_ += piece.size();
            return true;
        });
    }

    void wait_until_stopping() {
        std::unique_lock lock(mutex_);
        stopping_changed_.wait(lock, [&] { return stopping_; });
    }

    test_support::LoopbackServer http_;
    mutable std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    Reply reply_;
    std::string asked_;
    std::atomic<std::uint64_t> sent_ = 0;
};

}  // namespace desktop_test
