/*
 * Tests for StringTokenizer. A token is a maximal run of non-delimiter characters, empty runs are
 * dropped, and a letter in the delimiter set matches both of its cases. countTokens reports how
 * many tokens remain without moving the position, and rewind starts again from the first token.
 * The tokenizer works on its own copy of the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stringTokenizer.h"

namespace {

// Calls getNextToken until it returns null, so the tokenizer is left exhausted; the check after
// each case relies on this.
std::vector<std::string> allTokens(StringTokenizer& t) {
    std::vector<std::string> out;
    while (const char* token = t.getNextToken()) out.push_back(token);
    return out;
}

struct SplitCase {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
};

TEST(StringTokenizer, SplitsAtDelimitersWithoutEmptyTokens) {
    const SplitCase cases[] = {
        {"  REM  1 2\n", " \n", {"REM", "1", "2"}},
        {"", " \t\r\n", {}},
        {" \t \r\n  ", " \t\r\n", {}},
        {"a,,b,", ",", {"a", "b"}},
        {"word", " ", {"word"}},
        // A letter in the delimiter set splits on both of its cases.
        {"AxBXC", "x", {"A", "B", "C"}},
        {"key=value = 3", "= ", {"key", "value", "3"}},
        // No delimiters at all: the whole text is one token.
        {"a b", "", {"a b"}},
    };
    for (const SplitCase& c : cases) {
        StringTokenizer t(c.text, c.delimiters);
        EXPECT_EQ(allTokens(t), c.tokens) << "text \"" << c.text << "\"";
        // Once exhausted it stays exhausted.
        EXPECT_EQ(t.getNextToken(), nullptr) << "text \"" << c.text << "\"";
    }
}

TEST(StringTokenizer, CountTokensKeepsThePosition) {
    StringTokenizer t("a b c", " ");
    EXPECT_EQ(t.countTokens(), 3);
    ASSERT_NE(t.getNextToken(), nullptr);
    t.rewind();
    EXPECT_STREQ(t.getNextToken(), "a");
    // After one token has been taken, countTokens counts only the two left, yet the next token is
    // still b, so counting does not advance the position.
    EXPECT_EQ(t.countTokens(), 2);
    EXPECT_STREQ(t.getNextToken(), "b");
    EXPECT_STREQ(t.getNextToken(), "c");
    EXPECT_EQ(t.countTokens(), 0);
    t.rewind();
    EXPECT_EQ(allTokens(t), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(StringTokenizer, IsDelimiterIgnoresCase) {
    StringTokenizer t("", "x\t");
    EXPECT_TRUE(t.isDelimiter('x'));
    EXPECT_TRUE(t.isDelimiter('X'));
    EXPECT_TRUE(t.isDelimiter('\t'));
    EXPECT_FALSE(t.isDelimiter(' '));
    EXPECT_FALSE(t.isDelimiter('y'));
}

TEST(StringTokenizer, WorksOnItsOwnCopyOfTheText) {
    std::string line = "one two";
    StringTokenizer t(line.c_str(), " ");
    // The source string is overwritten after construction and the tokens stay the same, which
    // shows the constructor copied the text.
    line.assign("xxxxxxx");
    EXPECT_EQ(allTokens(t), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
