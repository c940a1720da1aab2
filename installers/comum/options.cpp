/*
 * Parses command-line arguments against a table of option definitions and renders the usage text
 * from the same table. parseOptions first fills in the defaults, then walks the arguments and
 * overwrites values by name, so the last occurrence wins. It reports help requests and errors in
 * the result without printing; parseOptionsOrExit turns those outcomes into output and a process
 * exit. Flags are stored as the texts "true" and "false", which is what ParsedOptions::flag
 * compares against.
 */
#include "comum/options.h"

#include "comum/exit_codes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Returns a pointer into the set's own vector, valid only while the set lives unchanged. With
// duplicate names, the first definition wins.
const OptionDef* findDef(const OptionSet& set, std::string_view name) {
    for (const auto& d : set.defs)
        if (d.name == name)
            return &d;
    return nullptr;
}

// Accepts just these spellings, so "yes", "tRUE" and an empty value are refused. On refusal, out
// is left untouched.
bool parseBool(std::string_view v, bool& out) {
    static const char* yes[] = {"1", "t", "T", "true", "TRUE", "True"};
    static const char* no[] = {"0", "f", "F", "false", "FALSE", "False"};
    for (const char* y : yes)
        if (v == y) {
            out = true;
            return true;
        }
    for (const char* n : no)
        if (v == n) {
            out = false;
            return true;
        }
    return false;
}

} // namespace

// Compares with the exact text "true". Parsed values are normalized to it, but defaults are copied
// as written, so a flag whose default is "1" would read as false.
bool ParsedOptions::flag(const std::string& name) const {
    auto it = values.find(name);
    return it != values.end() && it->second == "true";
}

// The static empty string gives the returned reference something to point to when the name is
// unknown. Otherwise the reference is valid as long as this object's map entry.
const std::string& ParsedOptions::text(const std::string& name) const {
    static const std::string empty;
    auto it = values.find(name);
    return it == values.end() ? empty : it->second;
}

// On Help or Bad it returns at once: values then hold the defaults plus the options read so far,
// and rest is empty. Callers must look at outcome first.
ParsedOptions parseOptions(const OptionSet& set, const std::vector<std::string>& args) {
    ParsedOptions out;
    for (const auto& d : set.defs)
        out.values[d.name] = d.defaultValue;

    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-')
            break; // first non-option ("-" alone included)
        size_t dashes = 1;
        if (a[1] == '-') {
            dashes = 2;
            if (a.size() == 2) { // "--" ends the options
                ++i;
                break;
            }
        }
        std::string body = a.substr(dashes);
        // Refuses a third dash and a missing name: "---verbose" leaves "-verbose" here, and "--=x"
        // leaves "=x".
        if (body.empty() || body[0] == '-' || body[0] == '=') {
            out.outcome = ParseOutcome::Bad;
            out.errorLine = "sintaxe de opção inválida: " + a;
            return out;
        }
        std::string name = body;
        std::string value;
        bool hasValue = false;
        // Splits at the first "=", so "--out=x=y" gives the name "out" and the value "x=y".
        // hasValue keeps "--out=", an explicit empty value, apart from "--out", which takes the
        // next argument.
        if (auto eq = body.find('='); eq != std::string::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            hasValue = true;
        }
        const OptionDef* def = findDef(set, name);
        if (!def) {
            // Checked only after the lookup fails, so a set may define its own "h" or "help". A
            // value, as in "-h=1", is ignored.
            if (name == "h" || name == "help") {
                out.outcome = ParseOutcome::Help;
                return out;
            }
            out.outcome = ParseOutcome::Bad;
            out.errorLine = "opção não definida: -" + name;
            return out;
        }
        if (def->kind == OptionKind::Flag) {
            bool b = true;
            if (hasValue && !parseBool(value, b)) {
                out.outcome = ParseOutcome::Bad;
                out.errorLine = "valor inválido \"" + value + "\" para a opção -" + name;
                return out;
            }
            out.values[name] = b ? "true" : "false";
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                out.outcome = ParseOutcome::Bad;
                out.errorLine = "a opção precisa de um valor: -" + name;
                return out;
            }
            // Advances the loop's own index so that the value isn't parsed again as an option,
            // even when it starts with a dash.
            value = args[++i];
        }
        out.values[name] = value;
    }
    // i stands at the first non-option, or just past "--", which is thereby left out of rest. If
    // everything was consumed, i equals args.size() and rest is empty.
    out.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return out;
}

std::string usageText(const OptionSet& set) {
    std::string out = "Uso: " + set.programName + " [opções]\n\n";
    // Sorts pointers, so the definitions are not copied and the set keeps its order.
    std::vector<const OptionDef*> sorted;
    for (const auto& d : set.defs)
        sorted.push_back(&d);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
    for (const OptionDef* d : sorted) {
        out += "  -" + d->name;
        if (d->kind == OptionKind::Text)
            out += " string";
        out += "\n    \t" + d->help;
        if (d->kind == OptionKind::Text && !d->defaultValue.empty())
            out += " (default \"" + d->defaultValue + "\")";
        out += "\n";
    }
    return out;
}

ParsedOptions parseOptionsOrExit(const OptionSet& set, int argc, char** argv) {
    // Skips the program name, but with argc 0 there is none to skip, and starting at argv + 1
    // would put the start of the range after its end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedOptions p = parseOptions(set, args);
    if (p.outcome == ParseOutcome::Help) {
        std::fputs(usageText(set).c_str(), stderr);
        std::exit(exitStatus(ExitCode::Success));
    }
    if (p.outcome == ParseOutcome::Bad) {
        std::fprintf(stderr, "%s\n", p.errorLine.c_str());
        std::fputs(usageText(set).c_str(), stderr);
        std::exit(exitStatus(ExitCode::UnknownOption));
    }
    return p;
}
