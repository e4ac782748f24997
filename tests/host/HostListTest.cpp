/*
 * Tests the host list's cursor and ping records: an empty list, empty names being skipped,
 * snapshots of the last pings with the current host, NextHost wrapping past the last host, one
 * host being its own next, and AdvanceHost running past the end. The name passed in is only
 * written when a call succeeds.
 */
#include <gtest/gtest.h>

#include "host/datawire/HostList.h"

namespace halvex::test {
namespace {

TEST(HostListTest, EmptyListHasNoHostAndNoCursor) {
    CHostList list;
    std::string name = "unchanged";
    EXPECT_FALSE(list.GetCurrentHost(name));
    EXPECT_FALSE(list.AdvanceHost());
    EXPECT_FALSE(list.NextHost(name));
    EXPECT_EQ(name, "unchanged");
    // A list made only of empty names is refused.
    EXPECT_FALSE(list.SetHosts("", "", "", ""));
}

TEST(HostListTest, SkipsEmptyNamesAndStartsAtTheFirst) {
    CHostList list;
    // Empty names are dropped, the rest keep their order, and the cursor starts on the first.
    ASSERT_TRUE(list.SetHosts("", "b", "", "d"));
    EXPECT_EQ(list.Hosts(), (std::vector<std::string>{"b", "d"}));
    std::string name;
    ASSERT_TRUE(list.GetCurrentHost(name));
    EXPECT_EQ(name, "b");
}

TEST(HostListTest, SnapshotShowsTheLastPingsAndTheCursor) {
    CHostList list;
    list.SetHosts("a", "b", "c");
    list.RecordPing("a", 30);
    // Only the last ping of a host is kept, so "a" shows 12, not 30.
    list.RecordPing("a", 12);
    // A -1 ping still counts as pinged and shows as -1, while the never-pinged "c" shows "-".
    list.RecordPing("b", -1);
    // Pings of names that are not listed give way to the listed ones' (the list stays bounded).
    for (int i = 0; i < 20; ++i) list.RecordPing("gone-" + std::to_string(i), i);
    std::string name;
    // Nothing has read the cursor yet, so the first NextHost lands on "a".
    list.NextHost(name);  // the cursor on "a"
    list.NextHost(name);  // and on "b"
    const std::vector<HostStatus> snapshot = list.Snapshot();
    ASSERT_EQ(snapshot.size(), 3u);
    const auto shown = [](const HostStatus& h) {
        return h.name + (h.pinged ? " " + std::to_string(h.pingMs) : " -") + (h.current ? " *" : "");
    };
    EXPECT_EQ(shown(snapshot[0]), "a 12");
    EXPECT_EQ(shown(snapshot[1]), "b -1 *");
    EXPECT_EQ(shown(snapshot[2]), "c -");

    // A ping recorded before a host is listed is shown once it is listed, and the ping of "a"
    // carries over into the new list.
    list.RecordPing("d", 7);  // pinged before it is listed, as discovery does
    list.SetHosts("d", "a");
    const std::vector<HostStatus> next = list.Snapshot();
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(shown(next[0]), "d 7");
    EXPECT_EQ(shown(next[1]), "a 12");
}

TEST(HostListTest, NextHostWrapsPastTheLast) {
    CHostList list;
    list.SetHosts("a", "b", "c");
    std::string name;
    // Reading the host first puts the cursor on "a", so NextHost starts from "b" and wraps around
    // after "c".
    list.GetCurrentHost(name);
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(list.NextHost(name));
        seen.push_back(name);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "c", "a", "b"}));
}

TEST(HostListTest, OneHostIsItsOwnNext) {
    CHostList list;
    list.SetHosts("only");
    std::string name;
    // Even without an earlier read, one host always gives itself.
    ASSERT_TRUE(list.NextHost(name));
    EXPECT_EQ(name, "only");
    ASSERT_TRUE(list.NextHost(name));
    EXPECT_EQ(name, "only");
}

TEST(HostListTest, AdvancePastTheLastLeavesTheCursorNowhereUntilRead) {
    CHostList list;
    list.SetHosts("a", "b");
    std::string name;
    list.GetCurrentHost(name);
    list.AdvanceHost();
    // GetCurrentHost then starts again from the first host.
    list.AdvanceHost();  // past "b": nowhere
    ASSERT_TRUE(list.GetCurrentHost(name));
    EXPECT_EQ(name, "a");
    list.SetHosts("x", "y");  // a new list starts over
    ASSERT_TRUE(list.GetCurrentHost(name));
    EXPECT_EQ(name, "x");
}

}  // namespace
}  // namespace halvex::test
