/*
 * Keeps its own copies of the text and delimiter set and hands out tokens from one buffer as long
 * as the whole text, so a token can never overflow it. position is the only cursor: getNextToken
 * skips delimiters and then copies up to the next one. countTokens runs that same scan and puts
 * position back, and rewind returns it to the start.
 */
#include "stringTokenizer.h"

#include <cctype>
#include <cstring>

static char* copyText(const char* text) {
    // A null text or delimiter set is read as empty: no tokens at all, or no delimiters, so the
    // whole text becomes one token.
    const char* source = text ? text : "";
    size_t n = strlen(source);
    char* copy = new char[n + 1];
    memcpy(copy, source, n + 1);
    return copy;
}

StringTokenizer::StringTokenizer(const char* text, const char* delimiters)
    : text(copyText(text)), delimiters(copyText(delimiters)), position(0), token(nullptr) {
    // A token is never longer than the text, so one buffer serves every call.
    token = new char[strlen(this->text) + 1];
    token[0] = '\0';
}

StringTokenizer::~StringTokenizer() {
    delete[] text;
    delete[] delimiters;
    delete[] token;
}

bool StringTokenizer::isDelimiter(char c) const {
    // Both sides are upper-cased, so a delimiter 'x' also splits at 'X'.
    int upper = toupper(static_cast<unsigned char>(c));
    for (const char* d = delimiters; *d; ++d)
        if (toupper(static_cast<unsigned char>(*d)) == upper) return true;
    return false;
}

char* StringTokenizer::getNextToken() {
    while (text[position] != '\0' && isDelimiter(text[position])) ++position;
    if (text[position] == '\0') return nullptr;
    int length = 0;
    while (text[position] != '\0' && !isDelimiter(text[position])) token[length++] = text[position++];
    token[length] = '\0';
    return token;
}

int StringTokenizer::countTokens() {
    int saved = position;
    int count = 0;
    while (getNextToken()) ++count;
    position = saved;
    return count;
}

void StringTokenizer::rewind() { position = 0; }
