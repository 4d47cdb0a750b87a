// The source checkers' tokenizer: C++ split into tokens without a real parser, enough to walk
// declarations and expressions by their brackets.
#pragma once

#include <cctype>
#include <string>
#include <vector>

struct Token {
    std::string text;
    int line = 0;
    bool identifier() const { return !text.empty() && (std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_'); }
};

inline bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Splits a source into tokens: identifiers and numbers whole, `::` as one, any other character
// alone. Comments are dropped, a literal keeps only its quotes ("" or ''), and each preprocessor
// directive goes to `directive` instead (its text after the `#`, continuations joined, with the
// line it ends on).
template <typename OnDirective>
std::vector<Token> sourceTokens(const std::string &src, OnDirective directive)
{
    std::vector<Token> tokens;
    int line = 1;
    bool lineStart = true;
    const std::size_t n = src.size();
    for (std::size_t i = 0; i < n;) {
        const char c = src[i];
        if (c == '\n') { ++line; lineStart = true; ++i; continue; }
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            while (i < n && src[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(src[i] == '*' && src[i + 1] == '/')) { if (src[i] == '\n') ++line; ++i; }
            i += 2;
            continue;
        }
        if (c == '#' && lineStart) {
            // A directive runs to the end of the line, continuations included.
            std::string text;
            for (++i; i < n && src[i] != '\n';) {
                if (src[i] == '\\' && i + 1 < n && src[i + 1] == '\n') { ++line; i += 2; continue; }
                text += src[i++];
            }
            directive(text, line);
            continue;
        }
        lineStart = false;
        if (c == 'R' && i + 1 < n && src[i + 1] == '"') {
            // Raw string: R"delim( ... )delim"
            const std::size_t open = src.find('(', i + 2);
            // Built by appending: g++ 12 at -O3 warns of an overlapping copy in ")" + substr(...).
            std::string close = ")";
            close.append(src, i + 2, open == std::string::npos ? n : open - i - 2);
            close += '"';
            const std::size_t end = src.find(close, open);
            for (std::size_t k = i; k < end && k < n; ++k) if (src[k] == '\n') ++line;
            tokens.push_back({"\"\"", line});
            i = end == std::string::npos ? n : end + close.size();
            continue;
        }
        if (c == '"' || c == '\'') {
            std::size_t k = i + 1;
            while (k < n && src[k] != c) { if (src[k] == '\\') ++k; ++k; }
            tokens.push_back({c == '"' ? "\"\"" : "''", line});
            i = k + 1;
            continue;
        }
        if (isIdentChar(c)) {
            std::size_t k = i;
            while (k < n && (isIdentChar(src[k]) || (std::isdigit(static_cast<unsigned char>(c)) && (src[k] == '\'' || src[k] == '.')))) ++k;
            tokens.push_back({src.substr(i, k - i), line});
            i = k;
            continue;
        }
        if (c == ':' && i + 1 < n && src[i + 1] == ':') { tokens.push_back({"::", line}); i += 2; continue; }
        tokens.push_back({std::string(1, c), line});
        ++i;
    }
    return tokens;
}
