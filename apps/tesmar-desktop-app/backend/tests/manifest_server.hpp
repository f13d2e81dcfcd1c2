#pragma once
// A stand-in for the maker's update service on 127.0.0.1: every GET gets one chosen status and
// body, and the server remembers the path and platform asked for.

#include <mutex>
#include <string>

#include "test_support/loopback_server.hpp"

namespace desktop_test {

class ManifestServer {
public:
    ManifestServer() {
        http_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            asked_ = request.path + "?platform=" + request.get_param_value("platform");
            response.status = status_;
            if (!body_.empty()) response.set_content(body_, "application/json");
        });
        http_.start();
    }
    ~ManifestServer() { http_.stop(); }
    std::string base() const { return http_.base(); }
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::string asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    test_support::LoopbackServer http_;
    mutable std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    std::string asked_;
};

}  // namespace desktop_test
