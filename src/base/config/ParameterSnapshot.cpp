#include "base/config/ParameterSnapshot.h"

namespace halvex {

void CParameterSnapshot::Take(CParameterSet set) {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = std::move(set);
}

CParameterSet CParameterSnapshot::Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return set_;
}

std::string CParameterSnapshot::Value(int number) const {
    std::lock_guard<std::mutex> guard(lock_);
    return set_.Value(number);
}

int CParameterSnapshot::Number(int number) const {
    std::lock_guard<std::mutex> guard(lock_);
    return set_.NumberValue(number);
}

}  // namespace halvex
