// Command-line options: a name with one or two dashes, a value after "=" or in the next argument,
// yes/no options by their bare name or "=true"/"=false"; parsing stops at the first non-option.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class OptionKind { Flag, Text };

struct OptionDef {
    std::string name;
    OptionKind kind = OptionKind::Text;
    std::string defaultValue; // "true"/"false" for flags
    std::string help;
};

struct OptionSet {
    std::string programName;     // base name shown in the usage line
    std::vector<OptionDef> defs; // in the order of definition
};

enum class ParseOutcome { Ok, Help, Bad };

struct ParsedOptions {
    ParseOutcome outcome = ParseOutcome::Ok;
    std::string errorLine; // for Bad: the parser's own error line
    std::map<std::string, std::string> values;
    std::vector<std::string> rest; // arguments after the first non-option

    bool flag(const std::string& name) const;
    const std::string& text(const std::string& name) const;
};

ParsedOptions parseOptions(const OptionSet& set, const std::vector<std::string>& args);

// "Uso: <program> [opções]\n\n" and the listing of the options in alphabetical order.
std::string usageText(const OptionSet& set);

// Parses, and on -h/-help prints the usage and exits 0, on a bad option prints the error line and
// the usage on standard error and exits 2.
ParsedOptions parseOptionsOrExit(const OptionSet& set, int argc, char** argv);
