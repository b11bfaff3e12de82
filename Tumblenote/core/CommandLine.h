// The report sender's command line and the restart of the crashed program.
//
// Switches (each a whole argument, compared exactly; the arguments that follow are its values):
//   /a <path>                 the crashed program
//   /f <path> <description>   a file of the caller's to report (never deleted)
//   /s <key path>             the crash-report request under HKEY_CURRENT_USER
//   /r <registry path>        a registry tree to export and report
//   /t <number>               the report type (0 a crash, 1 a log; no digits give 0)
//   /ar <command line>        restart the crashed program with these arguments instead of reporting
// An empty argument ends the parsing. A switch at the end takes "" as its value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tumblenote {

// Arguments one by one: from a command line text (split on blanks and tabs with the string
// tokenizer; a token that begins with a double quote takes the following tokens, each after one
// blank, until one that ends with a double quote, and loses its first and last characters, so a
// lone `"` is an empty argument), or from a program's argument list taken as it is.
class CommandLine {
public:
    explicit CommandLine(std::string text);
    explicit CommandLine(std::vector<std::string> arguments);

    // The next argument; "" when none is left.
    std::string GetNextArgument();
    // Whether an argument (maybe an empty one) is left.
    bool HasNextArgument() const { return m_next < m_arguments.size(); }

private:
    std::vector<std::string> m_arguments;
    size_t m_next = 0;
};

// A report item that a switch asks for, in the order of the switches.
struct SwitchItem {
    bool registryTree = false;  // /r: `path` is a registry path to export; else /f: a file and its description
    std::string path;
    std::string description;
    bool operator==(const SwitchItem&) const = default;
};

struct CommandLineSwitches {
    std::string modulePath;          // /a
    std::vector<SwitchItem> items;   // /f and /r
    std::string requestKey;          // /s
    int32_t reportType = 0;          // /t
    bool autoRestart = false;        // /ar
    std::string restartCommandLine;  // /ar
};

CommandLineSwitches ParseSwitches(CommandLine& line);

// The decimal value of the leading digits (an optional sign first); no digits give 0.
int32_t DecimalValue(const std::string& text);

// Starts `modulePath` with the arguments of `commandLine` (split as a command line text, empty
// quoted arguments kept), in its
// own session, with this process's environment and folder; nobody waits for it. False when it
// could not be started.
bool StartProgram(const std::string& modulePath, const std::string& commandLine);

}  // namespace tumblenote
