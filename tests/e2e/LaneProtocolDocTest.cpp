#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HostedServerFixture.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

// One example of docs/lane-protocol.md: the fields of a ```request block and the lines of
// the ```answer block after it.
struct DocExample {
    int line;  // of the request block in the document
    std::vector<std::string> fields;
    std::vector<std::string> answer;
};

std::vector<DocExample> ReadExamples(const std::string& document) {
    std::vector<DocExample> examples;
    std::istringstream lines(document);
    std::vector<std::string>* block = nullptr;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line == "```request") {
            examples.push_back({number, {}, {}});
            block = &examples.back().fields;
        } else if (line == "```answer" && !examples.empty()) {
            block = &examples.back().answer;
        } else if (line.rfind("```", 0) == 0) {
            block = nullptr;
        } else if (block && !line.empty()) {
            block->push_back(line);
        }
    }
    return examples;
}

// An answer line of the document as a pattern: "…" stands for a value that changes from
// one run to the next (an approval code); everything else must be there as written. The
// document indents with blanks, the server with tabs: the indentation is not compared.
std::regex AnswerLinePattern(const std::string& line) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    const size_t text = line.find_first_not_of(" \t");
    std::string pattern = std::regex_replace(line.substr(text == std::string::npos ? 0 : text), special, R"(\$&)");
    const std::string anything = "…";
    for (size_t at = pattern.find(anything); at != std::string::npos; at = pattern.find(anything, at))
        pattern.replace(at, anything.size(), "[^<]*");
    return std::regex(pattern);
}

// The examples of the lane protocol document are sent, in the document's order, by
// halvex-pos to a real server that authorises through the simulator, and every line of
// each documented answer must come back: the document cannot drift from the server.
class LaneProtocolDocTest : public test::HostedServerTest {};

TEST_F(LaneProtocolDocTest, EveryExampleGetsItsDocumentedAnswer) {
    const std::vector<DocExample> examples =
        ReadExamples(test::ReadFile(HALVEX_FIXTURES_DIR "/../../docs/lane-protocol.md"));
    ASSERT_GE(examples.size(), 20u);
    // A restaurant merchant (parameter 7) may send every TranCode, PreAuth included.
    StartAll({}, {"7=1"});
    ASSERT_TRUE(server_->Start());
    for (const DocExample& example : examples) {
        SCOPED_TRACE("docs/lane-protocol.md line " + std::to_string(example.line));
        ASSERT_FALSE(example.answer.empty()) << "an example without its answer";
        const std::string printed = Pos(example.fields);
        for (const std::string& line : example.answer)
            EXPECT_TRUE(std::regex_search(printed, AnswerLinePattern(line))) << line << "\n" << printed;
    }
}

}  // namespace
}  // namespace halvex
