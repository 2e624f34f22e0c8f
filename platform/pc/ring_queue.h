// A queue of at most N elements in one fixed block, oldest first: the UART's
// line queues, pushed and popped at every byte, with no allocation and a
// size that is one load.
#pragma once

#include <array>
#include <cstddef>

template <typename T, std::size_t N>
class RingQueue {
public:
    static constexpr std::size_t capacity = N;

    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == N; }
    std::size_t size() const { return count_; }

    // The i-th element from the oldest; i < size().
    T& operator[](std::size_t i) { return slots_[wrap(head_ + i)]; }
    const T& operator[](std::size_t i) const { return slots_[wrap(head_ + i)]; }
    T& front() { return slots_[head_]; }

    // Not on a full queue.
    void push_back(const T& value) {
        slots_[wrap(head_ + count_)] = value;
        ++count_;
    }
    // Drops the n oldest; n ≤ size().
    void drop_front(std::size_t n) {
        head_ = wrap(head_ + n);
        count_ -= n;
    }

private:
    static std::size_t wrap(std::size_t i) { return i >= N ? i - N : i; }

    std::array<T, N> slots_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};
