// Checks that file-local names are unique across a set of .cpp files.
//
// The library and the tests are compiled as unity (jumbo) builds: several .cpp files become one
// translation unit. Two files that each keep a `kGreen` or a `helper()` in an anonymous namespace
// then clash, or worse, one silently picks up the other's. Which files share a unit changes
// whenever a file is added, so a clash can surface in someone else's change; this check reports
// every repeated name at once, in every build, whatever the batches are.
//
// It reads the declarations at namespace scope of each file, without a real C++ parser:
//   - everything declared in an anonymous namespace;
//   - `static`, `const` and `constexpr` variables and `static` functions at namespace scope;
//   - classes, enums and aliases defined at namespace scope;
//   - macros a file defines and does not #undef;
//   - `using namespace` at namespace scope, which leaks into the files after it. A directive
//     naming the project's own namespaces (`using namespace tolvex;`, as the test files start) is
//     allowed; since it reaches every later file of a batch, the names of the namespace it opens
//     are then compared as if declared where the directive stands: a test file's `kNow` and a
//     `kNow` that another file keeps in `namespace tolvex { namespace { ... } }` clash. Any other
//     directive (`using namespace std;`) is reported.
//
// Usage: file_local_names <file listing one source path per line>
// Prints one compiler-style error per repeated name and exits with 1 when there is any.

#include "source_tokens.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Declaration {
    std::string name;
    std::string file;
    int line = 0;
    std::string space; // enclosing named namespaces, "a::b::"; macros are "" (everywhere)
    std::string alias; // what a `using X = ...` names: repeating an alias of the same type is fine
    std::string visible; // `space` with the namespaces that directives open merged into theirs
};

// The project's namespace: a file-scope `using namespace` of it or of one inside it is fine.
const std::string kProjectNamespace = "tolvex";

// `using namespace target;` standing in namespace `scope` ("a::b::", "" at file scope).
struct Directive {
    std::string scope;
    std::string target; // "tolvex::docdb::"
};

struct FileScan {
    std::vector<Token> tokens;
    std::vector<Declaration> macros;
    std::vector<Declaration> leakingUsings;
};

// Splits a source into tokens (tools/source_tokens.h), keeping aside the names that its
// #defines leave defined.
FileScan tokenize(const std::string &path, const std::string &src)
{
    FileScan scan;
    std::map<std::string, int> defined;
    std::set<std::string> undefined;
    scan.tokens = sourceTokens(src, [&](const std::string &directive, int line) {
        std::istringstream in(directive);
        std::string word, name;
        in >> word >> name;
        name = name.substr(0, name.find('('));
        if (word == "define") defined.emplace(name, line);
        else if (word == "undef") undefined.insert(name);
    });
    for (const auto &[name, at] : defined)
        if (!undefined.count(name)) scan.macros.push_back({"macro " + name, path, at, {}, {}, {}});
    return scan;
}

bool contains(const std::vector<Token> &tokens, const char *text)
{
    return std::any_of(tokens.begin(), tokens.end(), [&](const Token &t) { return t.text == text; });
}

// Drops `template <...>` and `[[...]]` in front of a declaration.
std::size_t skipPrefix(const std::vector<Token> &head)
{
    std::size_t i = 0;
    for (bool again = true; again;) {
        again = false;
        if (i < head.size() && head[i].text == "template" && i + 1 < head.size() && head[i + 1].text == "<") {
            int depth = 0;
            for (i += 1; i < head.size(); ++i) {
                if (head[i].text == "<") ++depth;
                else if (head[i].text == ">" && --depth == 0) { ++i; break; }
            }
            again = true;
        }
        if (i + 1 < head.size() && head[i].text == "[" && head[i + 1].text == "[") {
            while (i < head.size() && head[i].text != "]") ++i;
            i += 2;
            again = true;
        }
    }
    return i;
}

// The file-local name a namespace-scope declaration introduces, if any.
// `head` holds its tokens up to the `;` or the `{` that opens its body.
// What an alias or a using-declaration names: repeating one of the same thing is fine.
std::string aliasTarget(const std::vector<Token> &head)
{
    const std::size_t start = skipPrefix(head);
    if (start + 2 >= head.size() || head[start].text != "using") return {};
    const bool alias = head[start + 2].text == "=";
    std::string target;
    for (std::size_t k = start + (alias ? 3 : 1); k < head.size(); ++k) target += head[k].text + " ";
    return target;
}

int openParentheses(const std::vector<Token> &head)
{
    int depth = 0;
    for (const Token &t : head) depth += t.text == "(" ? 1 : t.text == ")" ? -1 : 0;
    return depth;
}

// Whether a declaration that opens a body is a function: its parameter list comes before any
// `=` (a default argument is not an initializer, a lambda's parameters come after its `=`).
bool isFunctionHead(const std::vector<Token> &head)
{
    const std::size_t start = skipPrefix(head);
    if (start >= head.size()) return false;
    const std::string &first = head[start].text;
    if (first == "class" || first == "struct" || first == "enum" || first == "union") return false;
    int angle = 0;
    for (std::size_t k = start; k < head.size(); ++k) {
        const std::string &t = head[k].text;
        if (t == "<") ++angle;
        else if (t == ">" && angle > 0) --angle;
        else if (angle == 0 && t == "=") return false;
        else if (angle == 0 && t == "(") return true;
    }
    return false;
}

std::vector<Token> localNames(const std::vector<Token> &head, bool inAnonymous, bool opensBody)
{
    const std::size_t start = skipPrefix(head);
    if (start >= head.size()) return {};
    const std::string &first = head[start].text;
    if (first == "using" && start + 2 < head.size() && head[start + 2].text == "=") return {head[start + 1]};
    // `using other::name;` brings the name into this namespace for the files after this one too.
    if (first == "using" && head.size() > start + 2 && head[start + 1].text != "namespace" && head.back().identifier()
        && head[head.size() - 2].text == "::")
        return {head.back()};
    if (first == "using" || first == "extern" || first == "friend" || first == "static_assert") return {};
    if (first == "typedef") return {head.back()};
    if (first == "class" || first == "struct" || first == "union" || first == "enum") {
        if (!opensBody) return {}; // a forward declaration
        std::size_t k = start + 1;
        if (first == "enum" && k < head.size() && (head[k].text == "class" || head[k].text == "struct")) ++k;
        if (k < head.size() && head[k].identifier() && (k + 1 >= head.size() || head[k + 1].text != "::"))
            return {head[k]};
        return {};
    }
    if (contains(head, "operator")) return {};
    // The declared name stands right before the first top-level `(`, `=`, `{`, `[` or the end.
    int angle = 0;
    std::size_t at = head.size();
    for (std::size_t k = start; k < head.size(); ++k) {
        const std::string &t = head[k].text;
        if (t == "<") ++angle;
        else if (t == ">" && angle > 0) --angle;
        else if (angle == 0 && (t == "(" || t == "=" || t == "[")) { at = k; break; }
    }
    if (at == 0 || at <= start || !head[at - 1].identifier()) return {};
    if (at >= 2 && head[at - 2].text == "::") return {}; // defines a member or a namespaced name
    const Token &name = head[at - 1];
    if (inAnonymous) return {name};
    const bool isFunction = at < head.size() && head[at].text == "(";
    const bool isStatic = contains(head, "static");
    const bool isConstant = (contains(head, "const") || contains(head, "constexpr")) && !contains(head, "inline");
    if (isStatic || (!isFunction && isConstant && !contains(head, "*"))) return {name};
    return {};
}

struct Scope {
    enum Kind { namedNamespace, anonymousNamespace } kind;
    std::string name; // "a::b" for a named namespace
};

// Collects the file-local declarations of a file, its leaking using-directives and the named
// namespaces it opens ("a::b::").
void collect(const std::string &path, const FileScan &scan, std::vector<Declaration> &out,
             std::vector<Declaration> &leaks, std::vector<Directive> &directives, std::set<std::string> &spaces)
{
    // A namespace of this file that it opens with `using namespace` at namespace scope is seen by
    // the files after it in a batch just like an anonymous one.
    std::set<std::string> opened;
    for (std::size_t i = 0; i + 3 < scan.tokens.size(); ++i)
        if (scan.tokens[i].text == "using" && scan.tokens[i + 1].text == "namespace" && scan.tokens[i + 3].text == ";")
            opened.insert(scan.tokens[i + 2].text);
    std::set<std::string> ownNamespaces;
    std::vector<Scope> scopes;
    std::vector<Token> statement;
    int blockDepth = 0;         // braces inside a body at namespace scope
    bool statementDone = false; // the current statement's names are already taken
    auto anonymous = [&] {
        return std::any_of(scopes.begin(), scopes.end(), [](const Scope &s) { return s.kind == Scope::anonymousNamespace; });
    };
    auto space = [&] {
        std::string path;
        for (const Scope &s : scopes)
            if (s.kind == Scope::namedNamespace && !s.name.empty()) path += s.name + "::";
        return path;
    };
    for (std::size_t i = 0; i < scan.tokens.size(); ++i) {
        const Token &t = scan.tokens[i];
        if (blockDepth > 0) {
            if (t.text == "{") ++blockDepth;
            else if (t.text == "}" && --blockDepth == 0) {
                // After a function body the statement is over; after a class or an initializer
                // it runs to its `;`.
                if (isFunctionHead(statement)) { statement.clear(); statementDone = false; }
            }
            continue;
        }
        // Braces inside parentheses are a default argument or an initializer (`= {}`), not a body.
        if ((t.text == "{" || t.text == "}") && openParentheses(statement) > 0) {
            statement.push_back(t);
            continue;
        }
        if (t.text == "}") {
            if (!scopes.empty()) scopes.pop_back();
            statement.clear();
            statementDone = false;
            continue;
        }
        if (t.text == ";") {
            if (!statementDone) {
                if (statement.size() >= 3 && statement[0].text == "using" && statement[1].text == "namespace"
                    && !ownNamespaces.count(statement[2].text) && statement.back().text.find("literals") == std::string::npos) {
                    std::string target;
                    for (std::size_t k = 2; k < statement.size(); ++k) target += statement[k].text;
                    // `using namespace docdb;` inside `namespace tolvex` names tolvex::docdb.
                    if (target.rfind("::", 0) == 0) target.erase(0, 2);
                    else if (target.rfind(kProjectNamespace, 0) != 0) target = space() + target;
                    const bool project = target == kProjectNamespace || target.rfind(kProjectNamespace + "::", 0) == 0;
                    if (project) directives.push_back({space(), target + "::"});
                    else leaks.push_back({"using namespace", path, statement[0].line, {}, {}, {}});
                }
                for (const Token &name : localNames(statement, anonymous(), false))
                    out.push_back({name.text, path, name.line, space(), aliasTarget(statement), {}});
            }
            statement.clear();
            statementDone = false;
            continue;
        }
        if (t.text == "{") {
            if (!statementDone && !statement.empty() && statement[0].text == "namespace") {
                std::string name;
                for (std::size_t k = 1; k < statement.size(); ++k) name += statement[k].text;
                if (opened.count(name)) ownNamespaces.insert(name);
                const bool local = name.empty() || opened.count(name);
                scopes.push_back({local ? Scope::anonymousNamespace : Scope::namedNamespace, name});
                spaces.insert(space());
                statement.clear();
                continue;
            }
            if (!statementDone && statement.size() >= 2 && statement[0].text == "extern" && statement[1].text == "\"\"") {
                scopes.push_back({Scope::namedNamespace, {}});
                statement.clear();
                continue;
            }
            if (!statementDone)
                for (const Token &name : localNames(statement, anonymous(), true)) out.push_back({name.text, path, name.line, space(), {}, {}});
            statementDone = true;
            blockDepth = 1;
            continue;
        }
        // A macro at namespace scope such as Q_GLOBAL_STATIC(Type, name) often has no `;`.
        if (statement.empty() && t.identifier() && t.text.size() > 2 && t.text[0] == 'Q' && t.text[1] == '_'
            && i + 1 < scan.tokens.size() && scan.tokens[i + 1].text == "(") {
            // The last identifier of each top-level argument.
            std::vector<Token> args(1);
            int depth = 0, angle = 0;
            for (++i; i < scan.tokens.size(); ++i) {
                const Token &a = scan.tokens[i];
                if (a.text == "(") ++depth;
                else if (a.text == ")" && --depth == 0) break;
                else if (a.text == "<") ++angle;
                else if (a.text == ">" && angle > 0) --angle;
                else if (depth == 1 && angle == 0 && a.text == ",") args.emplace_back();
                else if (depth == 1 && a.identifier()) args.back() = a;
            }
            if (t.text.rfind("Q_GLOBAL_STATIC", 0) == 0 && args.size() >= 2) out.push_back({args[1].text, path, args[1].line, space(), {}, {}});
            if (i + 1 < scan.tokens.size() && scan.tokens[i + 1].text == ";") ++i;
            continue;
        }
        statement.push_back(t);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: file_local_names <file listing the sources>\n";
        return 2;
    }
    std::ifstream list(argv[1]);
    std::vector<Declaration> declarations, leaks;
    std::vector<Directive> directives;
    std::map<std::string, std::set<std::string>> opensByFile;
    for (std::string path; std::getline(list, path);) {
        if (path.empty()) continue;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << path << ": error: cannot read this source\n";
            return 2;
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        const FileScan scan = tokenize(path, buffer.str());
        std::vector<Declaration> names;
        collect(path, scan, names, leaks, directives, opensByFile[path]);
        // One file may declare a name several times (overloads, a declaration before use).
        std::set<std::string> seen;
        for (const Declaration &d : names)
            if (seen.insert(d.space + d.name).second) declarations.push_back(d);
        for (const Declaration &d : scan.macros) declarations.push_back(d);
    }

    // A file-scope directive of a batch reaches the files after it, and which files those are
    // changes as files come and go: compare every name as if each directive of the set stood in
    // every file, that is as if the namespace it opens were merged into the one it stands in.
    auto visibleSpace = [&](std::string space) {
        for (std::size_t round = 0; round <= directives.size(); ++round) {
            bool changed = false;
            for (const Directive &d : directives)
                if (space.compare(0, d.target.size(), d.target) == 0) {
                    space = d.scope + space.substr(d.target.size());
                    changed = true;
                }
            if (!changed) break;
        }
        return space;
    };
    for (Declaration &d : declarations) d.visible = visibleSpace(d.space);
    for (auto &[file, spaces] : opensByFile) {
        std::set<std::string> visible;
        for (const std::string &space : spaces) visible.insert(visibleSpace(space));
        spaces = visible;
    }

    // Two files clash when they declare a name in the same namespace, or when one declares it
    // further out and also has code in the other's namespace: that code would find the other
    // file's name first. Namespaces named after a file keep their names to themselves.
    auto encloses = [](const std::string &outer, const std::string &inner) {
        return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0;
    };
    auto clash = [&](const Declaration &a, const Declaration &b) {
        if (a.file == b.file || (!a.alias.empty() && a.alias == b.alias)) return false;
        if (a.visible == b.visible) return true;
        const Declaration &outer = encloses(a.visible, b.visible) ? a : b;
        const Declaration &inner = &outer == &a ? b : a;
        if (!encloses(outer.visible, inner.visible)) return false;
        const std::set<std::string> &opens = opensByFile[outer.file];
        return std::any_of(opens.begin(), opens.end(), [&](const std::string &space) {
            return space.compare(0, inner.visible.size(), inner.visible) == 0;
        });
    };
    std::map<std::string, std::vector<Declaration>> byName;
    for (const Declaration &d : declarations) byName[d.name].push_back(d);
    int problems = 0;
    for (const auto &[name, places] : byName) {
        for (const Declaration &d : places) {
            std::vector<const Declaration *> clashes;
            for (const Declaration &other : places)
                if (clash(d, other))
                    clashes.push_back(&other);
            if (clashes.empty()) continue;
            ++problems;
            std::cerr << d.file << ":" << d.line << ": error: file-local name '" << d.space << name
                      << "' clashes in a unity build with";
            for (std::size_t k = 0; k < clashes.size() && k < 3; ++k)
                std::cerr << (k ? ", " : " ") << clashes[k]->space << name << " (" << clashes[k]->file << ":" << clashes[k]->line << ")";
            if (clashes.size() > 3) std::cerr << " and " << clashes.size() - 3 << " more";
            std::cerr << "\n";
        }
    }
    for (const Declaration &d : leaks) {
        ++problems;
        std::cerr << d.file << ":" << d.line
                  << ": error: 'using namespace' at namespace scope reaches the files compiled after this one;"
                     " put it inside a function\n";
    }
    if (problems > 0) {
        std::cerr << "file_local_names: " << problems
                  << " problem(s). Files are compiled together in unity batches, so a name kept in one"
                     " .cpp file must not repeat in another: give it a prefix of its file"
                     " (kGreen -> kChecklistGreen) or put it in a namespace named after the file.\n";
        return 1;
    }
    return 0;
}
