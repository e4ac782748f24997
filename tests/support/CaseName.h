#pragma once

#include <gtest/gtest.h>

#include <string>

namespace halvex::test {

// Names each case of a table-driven test after its `name` member.
struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& testCase) const {
        return testCase.param.name;
    }
};

}  // namespace halvex::test
