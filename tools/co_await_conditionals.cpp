// Finds conditional expressions inside what a `co_await` awaits.
//
// g++ 12 destroys a temporary twice when a conditional expression builds it inside a co_await's
// operand: `co_await save(cond ? Bill() : std::move(bill))` frees the bill's memory twice and
// corrupts the heap, in a debug build as in a release one. The project's rule is to name such a
// value first (`Bill chosen = cond ? Bill() : std::move(bill); co_await save(std::move(chosen));`).
// Which conditionals build a class-type temporary takes a compiler to know, so this check refuses
// every `?` in the operand: in a call's arguments, an initializer list, a subscript or a
// parenthesised operand, at any depth. A lambda's body in the arguments is its own code and is
// not looked at; a conditional on what the co_await answers (`co_await f() ? a : b`) is fine.
//
// Usage: co_await_conditionals <file or folder>...
// Reads every .cpp and .h file under the folders, prints one compiler-style error per co_await
// whose operand holds a conditional, and exits with 1 when there is any.

#include "source_tokens.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The index of the bracket that closes the one at `open`, or tokens.size().
std::size_t closing(const std::vector<Token> &tokens, std::size_t open)
{
    int depth = 0;
    for (std::size_t k = open; k < tokens.size(); ++k) {
        const std::string &t = tokens[k].text;
        if (t == "(" || t == "[" || t == "{") ++depth;
        else if ((t == ")" || t == "]" || t == "}") && --depth == 0) return k;
    }
    return tokens.size();
}

// Whether the `{` at `k` opens a lambda's (or a local class's) body rather than a braced value.
bool opensBody(const std::vector<Token> &tokens, std::size_t k)
{
    const std::string &before = tokens[k - 1].text;
    return before == ")" || before == "]" || before == "mutable" || before == "noexcept";
}

// The first `?` between the brackets at `open` and `close`, outside lambdas' bodies; 0 if none.
int conditionalLine(const std::vector<Token> &tokens, std::size_t open, std::size_t close)
{
    for (std::size_t k = open + 1; k < close; ++k) {
        if (tokens[k].text == "{" && opensBody(tokens, k)) k = closing(tokens, k);
        else if (tokens[k].text == "?") return tokens[k].line;
    }
    return 0;
}

// The closing `>` of a template's arguments opened at `open`, if they are that: followed by a
// call, a braced value or a scope. 0 otherwise (a comparison).
std::size_t templateArgumentsEnd(const std::vector<Token> &tokens, std::size_t open)
{
    int depth = 0;
    for (std::size_t k = open; k < tokens.size(); ++k) {
        const std::string &t = tokens[k].text;
        if (t == "(" || t == "[") k = closing(tokens, k);
        else if (t == "<") ++depth;
        else if (t == ">" && --depth == 0) {
            const std::string next = k + 1 < tokens.size() ? tokens[k + 1].text : "";
            return next == "(" || next == "{" || next == "::" ? k : 0;
        }
        else if (t == ";" || t == "{" || t == "}" || t == ")" || t == "?") return 0;
    }
    return 0;
}

// For the co_await at `at`: the line of a conditional inside its operand, or 0.
int conditionalInOperand(const std::vector<Token> &tokens, std::size_t at)
{
    bool expectName = true; // at the operand's start, or after `::`, `.` or `->`
    for (std::size_t k = at + 1; k < tokens.size();) {
        const Token &t = tokens[k];
        if (t.text == "(" || t.text == "[" || (t.text == "{" && !expectName)) {
            if (expectName && t.text != "(") return 0;
            const std::size_t end = closing(tokens, k);
            if (const int line = conditionalLine(tokens, k, end)) return line;
            k = end + 1;
            expectName = false;
        } else if (expectName) {
            if (t.identifier() || t.text == "::") expectName = t.text == "::";
            else if (t.text != "*" && t.text != "&" && t.text != "~") return 0;
            ++k;
        } else if (t.text == "::" || t.text == ".") {
            expectName = true;
            ++k;
        } else if (t.text == "-" && k + 1 < tokens.size() && tokens[k + 1].text == ">") {
            expectName = true;
            k += 2;
        } else if (t.text == "<" && tokens[k - 1].identifier()) {
            const std::size_t end = templateArgumentsEnd(tokens, k);
            if (end == 0) return 0;
            k = end + 1;
        } else {
            return 0; // the operand ends
        }
    }
    return 0;
}

bool isSource(const fs::path &path)
{
    return path.extension() == ".cpp" || path.extension() == ".h";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::cerr << "usage: co_await_conditionals <file or folder>...\n";
        return 2;
    }
    std::set<fs::path> files;
    for (int a = 1; a < argc; ++a) {
        const fs::path given(argv[a]);
        if (fs::is_directory(given)) {
            for (const auto &entry : fs::recursive_directory_iterator(given))
                if (entry.is_regular_file() && isSource(entry.path())) files.insert(entry.path());
        } else if (fs::is_regular_file(given)) {
            files.insert(given);
        } else {
            std::cerr << given.string() << ": no such file or folder\n";
            return 2;
        }
    }
    int found = 0;
    for (const fs::path &file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        const std::vector<Token> tokens = sourceTokens(text.str(), [](const std::string &, int) {});
        for (std::size_t k = 0; k < tokens.size(); ++k) {
            if (tokens[k].text != "co_await") continue;
            if (const int line = conditionalInOperand(tokens, k)) {
                std::cerr << file.string() << ':' << tokens[k].line << ": error: a conditional expression (line " << line
                          << ") inside what co_await awaits: g++ 12 may destroy its temporary twice; name the value "
                             "first, then co_await with it\n";
                ++found;
            }
        }
    }
    if (found) std::cerr << found << " co_await operand(s) with a conditional in " << files.size() << " files\n";
    return found ? 1 : 0;
}
