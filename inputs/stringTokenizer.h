// Splits one line into tokens at any of a set of delimiter characters (compared in
// any case). Empty tokens never occur. Every token is returned in one buffer that
// the next call overwrites; callers that keep a token copy it.
#pragma once

class StringTokenizer {
public:
    StringTokenizer(const char* text, const char* delimiters);
    ~StringTokenizer();
    StringTokenizer(const StringTokenizer&) = delete;
    StringTokenizer& operator=(const StringTokenizer&) = delete;

    char* getNextToken();
    int countTokens();
    void rewind();
    bool isDelimiter(char c) const;

private:
    char* text;
    char* delimiters;
    int position;
    char* token;
};
