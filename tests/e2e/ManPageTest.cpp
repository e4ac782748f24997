#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "base/config/Settings.h"
#include "support/CaseName.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

using test::BuiltProgram;
using test::ReadFile;
using test::RunProgram;

const std::string kManSources = HALVEX_FIXTURES_DIR "/../../docs/man/";

// Every match of the pattern's first group in the text.
std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1]);
    return found;
}

struct ProgramPage {
    const char* name;
    const char* program;
    const char* page;
};

const ProgramPage kProgramPages[] = {
    {"Server", "halvex-server", "halvex-server.8.scd"},
    {"Pos", "halvex-pos", "halvex-pos.1.scd"},
    {"HostSim", "halvex-hostsim", "halvex-hostsim.1.scd"},
};

class ManPageOptionsTest : public testing::TestWithParam<ProgramPage> {};

// The man page documents exactly the long options the program's --help lists: neither
// can gain or lose one without the other.
TEST_P(ManPageOptionsTest, ListsTheSameLongOptionsAsHelp) {
    test::ScopedTempDir dir;
    std::string help, errors;
    ASSERT_EQ(RunProgram(BuiltProgram(GetParam().program), {"--help"}, dir.Path(), &help, &errors), 0) << errors;
    // Option lines of the help text start with the option ("  --port INT ...", "  -h,--help").
    const std::set<std::string> helpOptions =
        Matches(help, std::regex(R"((?:^|\n) +(?:-[a-zA-Z],)?(--[a-z][a-z0-9-]*))"));
    // An option's entry in the page starts its line: "*--port* _PORT_", "*-h*, *--help*".
    const std::string page = ReadFile(kManSources + GetParam().page);
    const std::set<std::string> pageOptions =
        Matches(page, std::regex(R"((?:^|\n)\*(?:-[a-zA-Z]\*, \*)?(--[a-z][a-z0-9-]*)\*)"));
    ASSERT_FALSE(helpOptions.empty()) << help;
    EXPECT_EQ(pageOptions, helpOptions) << "--help:\n" << help;
}

INSTANTIATE_TEST_SUITE_P(Programs, ManPageOptionsTest, testing::ValuesIn(kProgramPages), test::CaseName());

TEST(ManPageSettingsTest, SettingsPageDescribesEveryKey) {
    const std::string page = ReadFile(kManSources + "halvex.conf.5.scd");
    // "*client_port* = _9000_", possibly two keys on one line.
    const std::set<std::string> pageKeys = Matches(page, std::regex(R"(\*([a-z][a-z0-9_]*)\* = )"));
    const std::vector<std::string> keys = CSettings::KeyNames();
    EXPECT_EQ(pageKeys, std::set<std::string>(keys.begin(), keys.end()));
}

}  // namespace
}  // namespace halvex
