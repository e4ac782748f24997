#include "core/OpenItemCounter.h"

namespace halvex {

int32_t COpenItemCounter::Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

void COpenItemCounter::Set(int32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    count_ = count;
}

void COpenItemCounter::Increment() {
    std::lock_guard<std::mutex> guard(lock_);
    ++count_;
}

}  // namespace halvex
