// The run's one way onto the display line: whatever is handed in goes out
// one at a time, in the order it came, a command sent now after every job
// owed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run/line_queue.h"

using namespace walltune;

TEST(LineQueueTest, EverythingGoesOutInTheOrderHandedIn) {
    DisplayLinkState line;
    LineQueue queue(line);
    std::vector<std::string> sent;
    auto job = [&](const char* what) {
        return [&sent, &line, what](DisplayLinkState& l) {
            EXPECT_EQ(&l, &line);
            sent.push_back(what);
        };
    };
    queue.Later(job("tables of 1"));
    queue.Later(job("tables of 2"));
    EXPECT_EQ(queue.Owed(), 2u);
    EXPECT_TRUE(sent.empty());  // nothing goes before the line is free
    // Inside a wait: one at a time.
    EXPECT_TRUE(queue.SendOne());
    EXPECT_EQ(sent, std::vector<std::string>{"tables of 1"});
    queue.Later(job("tables of 3"));
    // A command now goes after every job owed.
    DisplayLinkState& now = queue.Now();
    EXPECT_EQ(&now, &line);
    sent.push_back("backlight of 4");
    EXPECT_EQ(sent, (std::vector<std::string>{"tables of 1", "tables of 2", "tables of 3", "backlight of 4"}));
    EXPECT_EQ(queue.Owed(), 0u);
    EXPECT_FALSE(queue.SendOne());
}
