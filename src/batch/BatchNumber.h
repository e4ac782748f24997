#pragma once

#include <atomic>
#include <string>

namespace halvex {

// The number of the open batch, 1 to 999. Only the database thread changes it (at its
// start and when a batch closes); the host record builder, the batch summary and the
// batch operations read it. Reads and writes are atomic; one process-wide instance.
class CBatchNumber {
public:
    static constexpr int kLast = 999;

    static CBatchNumber& Instance();

    int Get() const { return number_.load(); }
    void Set(int number) { number_.store(number); }
    // The number as written into rows and answers ("%03d").
    std::string Text() const;

private:
    std::atomic<int> number_{0};
};

}  // namespace halvex
