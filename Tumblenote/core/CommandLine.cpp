/*
 * Splits a command line text into arguments, or takes a ready list, and hands them out one after
 * another. ParseSwitches reads such a line into the switch structure, and StartProgram uses the
 * same splitting to build the argument list of a new process. The read position moves forward and
 * is not reset, so a line can be parsed once.
 */
#include "Tumblenote/core/CommandLine.h"

#include "Quillbeam/engine/buffer/StringTokenizer.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace tumblenote {

CommandLine::CommandLine(std::string text) {
    CStringTokenizer tokens(text, " \t");
    std::string token;
    while (tokens.NextToken(token)) {
        std::string argument = token;
        const bool quoted = argument.front() == '"';
        // A path with a blank arrives in pieces: "C:\My Files\a.txt" in quotes comes as two
        // tokens, which are joined again up to the one that ends with the closing quote.
        if (quoted && argument.size() > 1 && argument.back() != '"') {
            while (tokens.NextToken(token)) {
                argument += ' ';
                argument += token;
                if (token.back() == '"') break;
            }
        }
        // A lone quote is an empty argument.
        if (quoted) argument = argument.size() >= 2 ? argument.substr(1, argument.size() - 2) : std::string();
        m_arguments.push_back(std::move(argument));
    }
}

CommandLine::CommandLine(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {}

std::string CommandLine::GetNextArgument() { return m_next < m_arguments.size() ? m_arguments[m_next++] : ""; }

int32_t DecimalValue(const std::string& text) { return static_cast<int32_t>(std::atoi(text.c_str())); }

CommandLineSwitches ParseSwitches(CommandLine& line) {
    CommandLineSwitches s;
    for (;;) {
        const std::string argument = line.GetNextArgument();
        if (argument.empty()) break;
        // A switch takes its values before the loop looks again, so "/t" right after /f is a path
        // and not a switch. An argument that matches no switch is passed over.
        if (argument == "/a") {
            s.modulePath = line.GetNextArgument();
        } else if (argument == "/f") {
            std::string path = line.GetNextArgument();
            std::string description = line.GetNextArgument();
            s.items.push_back({false, std::move(path), std::move(description)});
        } else if (argument == "/s") {
            s.requestKey = line.GetNextArgument();
        } else if (argument == "/r") {
            s.items.push_back({true, line.GetNextArgument(), {}});
        } else if (argument == "/t") {
            s.reportType = DecimalValue(line.GetNextArgument());
        } else if (argument == "/ar") {
            s.autoRestart = true;
            s.restartCommandLine = line.GetNextArgument();
        }
    }
    return s;
}

bool StartProgram(const std::string& modulePath, const std::string& commandLine) {
    if (modulePath.empty()) return false;
    std::vector<std::string> arguments{modulePath};
    // HasNextArgument ends the loop, not an empty text, so the text a "" b gives three arguments
    // after the program path.
    CommandLine line(commandLine);
    while (line.HasNextArgument()) arguments.push_back(line.GetNextArgument());
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, so that vector must stay unchanged until
    // posix_spawn has returned.
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, modulePath.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return rc == 0;
}

}  // namespace tumblenote
