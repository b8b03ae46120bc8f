/*
 * Turns the program's arguments into a CommandLine, and prints the usage text from the same option
 * table. ParseCommandLine runs a Reader whose steps split an argument, look it up in kOptions,
 * fetch its value when it takes one, and record the effect in a shared result. A step that returns
 * false ends the reading; rules that span two options are checked after that. ParseAccountArgument
 * stands apart, so that the reader can check an account's form and a later caller can split the
 * same text again.
 */
#include "app/command_line.h"

#include <array>
#include <charconv>
#include <optional>

namespace app {

namespace {

enum class Kind { Help, Version, Trace, Receive, Account, Minimized, Qt };

// A row drives the matching, the value reading, the error wording and the help. A new option of
// ours needs a row, a Kind and a case in Apply; another window-system option needs only a row.
struct Option {
    std::string_view name;  // ours with their dashes; Qt's without (one or two dashes work)
    std::string_view alias; // a short spelling, or empty
    std::string_view value; // the value's name in the help, empty for a flag
    bool equalsForm;        // "NAME=VALUE" is understood too
    Kind kind;
    std::string_view help; // empty: not listed (Qt's own options)
};

// Ours first, in the order the help lists them; then the window-system
// options that QApplication takes out of the arguments itself (Qt reads
// "-style=NAME" and "-stylesheet=FILE", but "-platform=NAME" it would not).
constexpr std::array kOptions{
    Option{"--help", "-h", "", false, Kind::Help, "show this help and exit"},
    Option{"--version", "-v", "", false, Kind::Version, "show the version and exit"},
    Option{"--trace", "", "FILE", true, Kind::Trace,
           "append a transcript of every session to FILE (mode 0600,\n"
           "                    passwords as ***); QUORVANE_TRACE=FILE does the same"},
    Option{"--receive", "", "", false, Kind::Receive,
           "receive the mailbox into the local store without a window:\n"
           "                    one line per message, a summary; exit 0, 1 when a\n"
           "                    message or the run failed, 2 for bad arguments"},
    Option{"--account", "", "USER@HOST:PORT", true, Kind::Account,
           "with --receive: this account instead of the window's"},
    Option{"--minimized", "", "", false, Kind::Minimized,
           "start in the notification area when the desktop has one\n"
           "                    (as the autostart entry does); else as usual"},
    Option{"platform", "", "NAME", false, Kind::Qt, ""},
    Option{"platformpluginpath", "", "PATH", false, Kind::Qt, ""},
    Option{"platformtheme", "", "NAME", false, Kind::Qt, ""},
    Option{"plugin", "", "NAME", false, Kind::Qt, ""},
    Option{"qwindowgeometry", "", "GEOMETRY", false, Kind::Qt, ""},
    Option{"qwindowicon", "", "ICON", false, Kind::Qt, ""},
    Option{"qwindowtitle", "", "TITLE", false, Kind::Qt, ""},
    Option{"session", "", "ID", false, Kind::Qt, ""},
    Option{"display", "", "DISPLAY", false, Kind::Qt, ""},
    Option{"geometry", "", "GEOMETRY", false, Kind::Qt, ""},
    Option{"title", "", "TITLE", false, Kind::Qt, ""},
    Option{"icon", "", "ICON", false, Kind::Qt, ""},
    Option{"name", "", "NAME", false, Kind::Qt, ""},
    Option{"style", "", "STYLE", true, Kind::Qt, ""},
    Option{"stylesheet", "", "FILE", true, Kind::Qt, ""},
    Option{"reverse", "", "", false, Kind::Qt, ""},
    Option{"widgetcount", "", "", false, Kind::Qt, ""},
    Option{"nograb", "", "", false, Kind::Qt, ""},
    Option{"dograb", "", "", false, Kind::Qt, ""},
    Option{"sync", "", "", false, Kind::Qt, ""},
};

bool Matches(const Option& option, std::string_view word)
{
    // The alias test matters for an empty argument: without it, "" would equal the empty alias of
    // "--trace" and be taken for that option.
    if (option.kind != Kind::Qt)
        return word == option.name || (!option.alias.empty() && word == option.alias);
    // One of two leading dashes goes, so "--platform" and "-platform" both become "-platform".
    // "---platform" keeps two and does not match.
    if (word.starts_with("--"))
        word.remove_prefix(1);
    // The dash test comes first because substr(1) throws on an empty word.
    return word.starts_with('-') && word.substr(1) == option.name;
}

// The result points into kOptions, which lives as long as the program; nullptr means that no row
// matches.
const Option* Find(std::string_view word)
{
    for (const Option& option : kOptions) {
        if (Matches(option, word))
            return &option;
    }
    return nullptr;
}

// One argument split at its first "=", when it is an option.
struct Word {
    std::string_view name;
    // nullopt means no "=" was split off, while "--trace=" gives an empty value, which TakeValue
    // refuses.
    std::optional<std::string_view> value;
};

Word Split(std::string_view argument)
{
    const auto eq = argument.find('=');
    // Only a dashed argument is split, so "a=b" stays whole in the error message. A later "="
    // belongs to the value: "--trace=x=y" gives "x=y".
    if (!argument.starts_with('-') || eq == std::string_view::npos)
        return {argument, std::nullopt};
    return {argument.substr(0, eq), argument.substr(eq + 1)};
}

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// Qt would leave "-platform=NAME" alone and start on its default platform.
std::string EqualsRefused(const Option& option, const Word& word)
{
    const std::string name(word.name);
    const std::string value(option.value);
    return "write " + Quoted(name + " " + value) + " instead of " + Quoted(name + "=" + value);
}

// Reads the arguments in order; each step says whether to go on.
class Reader {
public:
    Reader(int argc, const char* const argv[]) : argc_(argc), argv_(argv) {}

    CommandLine Read()
    {
        while (next_ < argc_ && Step()) {
        }
        // Checked after the loop because "--account" may come before "--receive". Help, version
        // and an earlier failure have another action by now and pass both tests, so "--account
        // a@b:995 --help" still shows the help.
        if (result_.action == Action::Run && !result_.account.empty())
            Fail("'--account' needs '--receive'");
        else if (result_.action == Action::Receive && result_.minimized)
            Fail("'--minimized' opens a window; it cannot go with '--receive'");
        return result_;
    }

private:
    bool Fail(std::string error)
    {
        // Drops whatever earlier options had set, so a failed result carries only its action and
        // its error.
        result_ = CommandLine{};
        result_.action = Action::Fail;
        result_.error = std::move(error);
        return false;
    }

    bool Step()
    {
        // next_ moves on before the lookup, so TakeValue finds it at the argument after the
        // option.
        const Word word = Split(argv_[next_++]);
        const Option* option = Find(word.name);
        if (option == nullptr)
            return Fail((word.name.starts_with('-') ? "unknown option " : "unexpected argument ") + Quoted(word.name));
        // Refused before any value is read: "-platform=NAME" gets advice on the spelling,
        // "--receive=x" is told that the option takes no value.
        if (word.value && !option->equalsForm)
            return Fail(option->value.empty() ? Quoted(word.name) + " takes no value" : EqualsRefused(*option, word));
        std::string value;
        if (!option->value.empty() && !TakeValue(*option, word, value))
            return false;
        return Apply(option->kind, std::move(value));
    }

    // The value from "NAME=VALUE" or else the next argument, whatever it is.
    bool TakeValue(const Option& option, const Word& word, std::string& value)
    {
        if (word.value)
            value = *word.value;
        else if (next_ < argc_)
            value = argv_[next_++];
        else
            return Fail(Quoted(word.name) + " needs " + std::string(option.value));
        // Apply counts on this: an empty tracePath or account there means the option has not been
        // given yet, so an empty value would slip past the "given twice" tests.
        if (value.empty())
            return Fail(Quoted(word.name) + " needs " + std::string(option.value) + ", not an empty one");
        return true;
    }

    bool Apply(Kind kind, std::string value)
    {
        switch (kind) {
        case Kind::Help:
            result_.action = Action::ShowHelp;
            // Stops the reading, so "--help --bogus" shows the help, while "--bogus --help" fails
            // at the first word.
            return false;
        case Kind::Version:
            result_.action = Action::ShowVersion;
            return false;
        case Kind::Trace:
            // Twice would leave it unclear which file gets the transcript.
            if (!result_.tracePath.empty())
                return Fail("'--trace' given twice");
            result_.tracePath = std::move(value);
            return true;
        case Kind::Receive:
            // The action itself marks a repeat: it starts as Run, and the other actions end the
            // reading before a second "--receive" is reached.
            if (result_.action == Action::Receive)
                return Fail("'--receive' given twice");
            result_.action = Action::Receive;
            return true;
        case Kind::Account:
            if (!result_.account.empty())
                return Fail("'--account' given twice");
            // Only the form is checked and the parts are dropped; the result keeps the text as
            // typed.
            if (!ParseAccountArgument(value))
                return Fail("'--account' needs USER@HOST:PORT, not " + Quoted(value));
            result_.account = std::move(value);
            return true;
        case Kind::Minimized:
            if (result_.minimized)
                return Fail("'--minimized' given twice");
            result_.minimized = true;
            return true;
        case Kind::Qt:
            // Nothing is stored, as QApplication reads these itself. Their values still had to be
            // consumed in Step, or the "xcb" of "-platform xcb" would fail as an unexpected
            // argument.
            return true;
        }
        return true;
    }

    int argc_;
    const char* const* argv_;
    // Starts past the program's name in argv[0]. It is not rewound, so a Reader is good for one
    // Read.
    int next_ = 1;
    CommandLine result_;
};

std::string HelpLine(const Option& option)
{
    std::string left = "  ";
    if (!option.alias.empty())
        left += std::string(option.alias) + ", ";
    left += std::string(option.name);
    if (!option.value.empty())
        left += " " + std::string(option.value);
    // The help starts at column 20, the indent also written into the continuation lines in
    // kOptions; change them together. "  -h, --help" has 12 characters and is padded to 20, while
    // "  --account USER@HOST:PORT" has 26, so its help goes on the next line behind 20 spaces.
    if (left.size() >= 20) // too long to share its line with the help
        left += "\n";
    left.resize(left.back() == '\n' ? left.size() + 20 : 20, ' ');
    return left + std::string(option.help) + "\n";
}

} // namespace

CommandLine ParseCommandLine(int argc, const char* const argv[])
{
    return Reader(argc, argv).Read();
}

std::optional<AccountArgument> ParseAccountArgument(std::string_view text)
{
    const auto at = text.rfind('@');
    const auto colon = text.rfind(':');
    // A colon below at + 2 lies before the "@" or right behind it, leaving no host: in "a@:995" at
    // is 1 and colon is 2.
    if (at == std::string_view::npos || at == 0 || colon == std::string_view::npos || colon < at + 2)
        return std::nullopt;
    std::string_view host = text.substr(at + 1, colon - at - 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so the end test refuses "995x". An empty port, a
    // sign or an overflow sets ec, and the range test keeps the cast to 16 bits from losing
    // anything.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535 || host.empty())
        return std::nullopt;
    return AccountArgument{std::string(text.substr(0, at)), std::string(host), static_cast<std::uint16_t>(value)};
}

std::string_view Version()
{
    return QUORVANE_VERSION;
}

std::string VersionText()
{
    return "quorvane " + std::string(Version()) + "\n";
}

std::string HelpText()
{
    std::string text = "Usage: quorvane [OPTION]...\n"
                       "Receive mail from one POP3 mailbox: without options, open the window.\n\n";
    for (const Option& option : kOptions) {
        if (!option.help.empty())
            text += HelpLine(option);
    }
    return text + "\nQt's window-system options (-platform NAME, -style STYLE, -reverse, ...)\n"
                  "are passed on to Qt.\n"
                  "\nSee 'man quorvane' for the files, the environment and the exit status.\n";
}

} // namespace app
