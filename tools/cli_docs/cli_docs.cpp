// Writes the manual page tarnreport.1 and the bash completion of tarnreport from the tool's own
// CLI11 definitions, so that neither can drift from the program. The build runs it:
//   tarnreport_cli_docs MAN_PAGE BASH_COMPLETION
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_line.h"

namespace {

using tarn::tool::CommandLine;

// A command's words below the program ("share add") and its sub-application.
struct Command {
    std::string words;
    const CLI::App *app;
};

void Collect(const CLI::App &app, const std::string &words, std::vector<Command> &commands) {
    for (const CLI::App *sub : app.get_subcommands({})) {
        const std::string path = words.empty() ? sub->get_name() : words + " " + sub->get_name();
        commands.push_back({path, sub});
        Collect(*sub, path, commands);
    }
}

std::vector<const CLI::Option *> Options(const CLI::App &app, bool positional) {
    std::vector<const CLI::Option *> options;
    for (const CLI::Option *option : app.get_options()) {
        if (option->get_positional() == positional && option->get_single_name() != "help")
            options.push_back(option);
    }
    return options;
}

bool TakesValue(const CLI::Option &option) {
    return option.get_items_expected_max() > 0;
}

// The value's name as the option declares it; CLI11 appends its checks' descriptions after ":".
std::string ValueName(const CLI::Option &option) {
    const std::string name = option.get_type_name();
    return name.substr(0, name.find(':'));
}

// Text as roff reads it: no request at a line's start, backslashes and dashes as such.
std::string Roff(const std::string &text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string OptionNames(const CLI::Option &option) {
    std::string names;
    for (const std::string &name : option.get_lnames())
        names += (names.empty() ? "" : ", ") + std::string("\\fB\\-\\-") + Roff(name) + "\\fR";
    if (TakesValue(option))
        names += " \\fI" + Roff(ValueName(option)) + "\\fR";
    return names;
}

std::string Synopsis(const Command &command) {
    std::string line = "tarnreport " + command.words;
    if (!Options(*command.app, false).empty())
        line += " [OPTIONS]";
    for (const CLI::Option *positional : Options(*command.app, true)) {
        const bool many = positional->get_items_expected_max() > 1;
        const std::string name = positional->get_name() + (many ? "..." : "");
        line += " " + (positional->get_required() ? name : "[" + name + "]");
    }
    if (!command.app->get_subcommands({}).empty())
        line += " COMMAND";
    return line;
}

void WriteOptions(std::ostream &out, const CLI::App &app) {
    for (const CLI::Option *option : Options(app, false))
        out << ".TP\n" << OptionNames(*option) << "\n" << Roff(option->get_description()) << "\n";
    for (const CLI::Option *option : Options(app, true))
        out << ".TP\n\\fI" << Roff(option->get_name()) << "\\fR\n"
            << Roff(option->get_description()) << "\n";
}

void WriteManPage(std::ostream &out, const CLI::App &app, const std::vector<Command> &commands) {
    out << ".\\\" Generated from the tool's command definitions; do not edit.\n"
        << ".TH TARNREPORT 1 \"\" \"tarnreport " << tarn::tool::ToolVersion()
        << "\" \"User Commands\"\n"
        << ".SH NAME\ntarnreport \\- storage reports of folder trees\n"
        << ".SH SYNOPSIS\n\\fBtarnreport\\fR [\\fB\\-\\-root\\fR \\fIDIR\\fR] \\fICOMMAND\\fR "
           "[\\fIOPTIONS\\fR]\n"
        << ".SH DESCRIPTION\n"
        << Roff(app.get_description()) << "\n"
        << ".SH OPTIONS\n";
    WriteOptions(out, app);
    out << ".SH COMMANDS\n";
    for (const Command &command : commands) {
        out << ".SS \"" << Roff(Synopsis(command)) << "\"\n";
        const std::string about = command.app->get_description();
        out << Roff(about) << "\n";
        if (!command.app->get_footer().empty())
            out << ".PP\n" << Roff(command.app->get_footer()) << "\n";
        WriteOptions(out, *command.app);
    }
    out << ".SH EXIT STATUS\n"
        << ".TP\n0\nthe command did all it was asked\n"
        << ".TP\n1\nthe run or command failed; the message names the cause\n"
        << ".TP\n2\na usage error: a bad option or value, a missing PATH, a profile, share or "
           "run that does not exist; nothing was done\n"
        << ".TP\n3\nthe run finished, but folders or files could not be read\n"
        << ".SH ENVIRONMENT\n"
        << ".TP\nTARN_ROOT\nthe folder that holds everything when \\fB\\-\\-root\\fR is not "
           "given\n"
        << ".TP\nTARN_LOG\n\\fBstderr\\fR or a file name: log lines go there instead of syslog\n"
        << ".SH FILES\n"
        << ".TP\nROOT/usr/tarn/etc/tarnreport.conf\nthe profiles and the section global\n"
        << ".TP\nROOT/etc/tarn/shares.conf\nthe shares\n"
        << ".TP\nROOT/reports/tarnreport/PROFILE/RUN/\na finished run: report.html, csv/, "
           "log.txt, the scan database and RUN\n";
}

std::string Words(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Bash arrays keyed by the command's words after "tarnreport": its sub-commands, its options,
// and the options that take a value (whose next word is not a command or PATH).
void WriteCompletion(std::ostream &out, const CLI::App &app, std::vector<Command> commands) {
    commands.insert(commands.begin(), Command{"", &app});
    out << "# bash completion of tarnreport, generated from its command definitions; do not "
           "edit.\n"
        << "declare -gA _tarnreport_commands=() _tarnreport_options=() "
           "_tarnreport_value_options=()\n";
    for (const Command &command : commands) {
        const std::string key = "tarnreport" + (command.words.empty() ? "" : " " + command.words);
        std::vector<std::string> subs, options, valued;
        for (const CLI::App *sub : command.app->get_subcommands({}))
            subs.push_back(sub->get_name());
        for (const CLI::Option *option : Options(*command.app, false)) {
            for (const std::string &name : option->get_lnames()) {
                options.push_back("--" + name);
                if (TakesValue(*option))
                    valued.push_back("--" + name);
            }
        }
        options.push_back("--help");
        out << "_tarnreport_commands[\"" << key << "\"]=\"" << Words(subs) << "\"\n"
            << "_tarnreport_options[\"" << key << "\"]=\"" << Words(options) << "\"\n"
            << "_tarnreport_value_options[\"" << key << "\"]=\"" << Words(valued) << "\"\n";
    }
    out << R"bash(
_tarnreport() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local key=tarnreport word i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ " ${_tarnreport_value_options[$key]} ${_tarnreport_value_options[tarnreport]} " == *" $word "* ]]; then
            ((i++))
        elif [[ $word != -* && " ${_tarnreport_commands[$key]} " == *" $word "* ]]; then
            key="$key $word"
        fi
    done
    if [[ " ${_tarnreport_value_options[$key]} ${_tarnreport_value_options[tarnreport]} " == *" $prev "* ]]; then
        case $prev in
            --root) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
            --profile) mapfile -t COMPREPLY < <(compgen -W "$(tarnreport profile list 2>/dev/null)" -- "$cur") ;;
            *) COMPREPLY=() ;;
        esac
    elif [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_tarnreport_options[$key]}" -- "$cur")
    elif [[ -n ${_tarnreport_commands[$key]} ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_tarnreport_commands[$key]}" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    fi
}
complete -F _tarnreport tarnreport
)bash";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnreport_cli_docs MAN_PAGE BASH_COMPLETION\n");
        return 2;
    }
    const std::unique_ptr<CommandLine> line = tarn::tool::DefineCommandLine();
    std::vector<Command> commands;
    Collect(line->app, "", commands);
    std::ofstream man(argv[1], std::ios::binary | std::ios::trunc);
    WriteManPage(man, line->app, commands);
    std::ofstream completion(argv[2], std::ios::binary | std::ios::trunc);
    WriteCompletion(completion, line->app, commands);
    man.close();
    completion.close();
    if (!man || !completion) {
        std::fprintf(stderr, "tarnreport_cli_docs: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
