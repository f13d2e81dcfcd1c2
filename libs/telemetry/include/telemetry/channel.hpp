/*
 * The Sender handles and the one Receiver share a Shared block through shared_ptr. Its mutex
 * guards the queue, the live sender count and the receiver flag, and its condition variable wakes
 * the receiver on each push and on the last sender's release. create is the only way to get a
 * connected pair, and a default-built Sender refuses every send.
 */
#pragma once
// An unbounded first-in-first-out channel with any number of senders and one receiver. A send
// never waits; it fails only once the receiver is gone. The receiver waits with a deadline and
// sees the channel as disconnected only after it has taken every message left by the last sender.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace telemetry {

struct TimedOut {};
struct Disconnected {};

template <class T>
class Channel {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> queue;
        // Starts at 1 for the Sender that create returns, and each copy adds one while each
        // release takes one away. So create plus one copy gives 2, and Disconnected shows only
        // after both are gone.
        std::size_t senders = 1;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        Sender() = default;
        Sender(const Sender& other) : shared_(other.shared_) {
            if (shared_) {
                std::lock_guard lock(shared_->mutex);
                ++shared_->senders;
            }
        }
        Sender(Sender&& other) noexcept = default;
        // Taken by value, so assigning from an lvalue copies first (one more sender), and this
        // end's old block is released when the swapped-out parameter dies.
        Sender& operator=(Sender other) noexcept {
            std::swap(shared_, other.shared_);
            return *this;
        }
        ~Sender() { release(); }

        // False, with the message dropped, when the receiver is gone.
        bool send(T message) const {
            if (!shared_) return false;
            {
                std::lock_guard lock(shared_->mutex);
                if (!shared_->receiver_alive) return false;
                shared_->queue.push_back(std::move(message));
            }
            shared_->ready.notify_one();
            return true;
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        void release() {
            if (!shared_) return;
            bool last;
            {
                std::lock_guard lock(shared_->mutex);
                last = --shared_->senders == 0;
            }
            // Wakes a waiting receiver so that it sees Disconnected at once instead of at its
            // deadline.
            if (last) shared_->ready.notify_one();
            shared_.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        Receiver() = default;
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                release();
                shared_ = std::move(other.shared_);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        template <class TimePoint>
        std::variant<T, TimedOut, Disconnected> receive_until(const TimePoint& deadline) {
            std::unique_lock lock(shared_->mutex);
            const bool woken = shared_->ready.wait_until(
                lock, deadline, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
            // Checked before the reason for waking, so messages still queued come out even after
            // every sender is gone or after a time-out.
            if (!shared_->queue.empty()) {
                T message = std::move(shared_->queue.front());
                shared_->queue.pop_front();
                return message;
            }
            // The predicate held with an empty queue, which means no sender is left.
            if (woken) return Disconnected{};
            return TimedOut{};
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        void release() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            // Later sends then fail, and whatever was still queued is discarded.
            shared_->receiver_alive = false;
            shared_->queue.clear();
        }
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> create() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), Receiver(shared)};
    }
};

}  // namespace telemetry
