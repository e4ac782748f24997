#pragma once

#include <string>
#include <vector>

namespace halvex {

// One line of halvex-server --check: the item looked at, whether it lets the server
// start, and why. A warning names something to fix that does not stop the start. A value.
struct CheckFinding {
    enum class Verdict { kOk, kWarning, kFailed };

    std::string item;
    Verdict verdict = Verdict::kOk;
    std::string text;

    static CheckFinding Ok(std::string item, std::string text) {
        return {std::move(item), Verdict::kOk, std::move(text)};
    }
    static CheckFinding Warning(std::string item, std::string text) {
        return {std::move(item), Verdict::kWarning, std::move(text)};
    }
    static CheckFinding Failed(std::string item, std::string text) {
        return {std::move(item), Verdict::kFailed, std::move(text)};
    }
};

using CheckFindings = std::vector<CheckFinding>;

}  // namespace halvex
