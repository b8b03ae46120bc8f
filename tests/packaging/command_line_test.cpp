// The command line: the parser alone over a table of argument lists, and the
// installed-to-be binary run with no display at all, where --help, --version
// and a mistake must answer on the terminal without touching a window system.

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

struct ParseCase {
    const char* name;
    std::vector<const char*> arguments; // after the program name
    app::Action action;
    std::string tracePath;
    std::string errorPart; // a part of the error; empty when none is expected
    bool minimized = false;
};

class ParseCommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, GivesActionTraceAndReason)
{
    const ParseCase& c = GetParam();
    std::vector<const char*> argv{"quorvane"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const app::CommandLine result = app::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(result.action, c.action);
    EXPECT_EQ(result.tracePath, c.tracePath);
    EXPECT_EQ(result.minimized, c.minimized);
    if (c.errorPart.empty())
        EXPECT_EQ(result.error, "");
    else
        EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
}

using app::Action;
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseCommandLineTest,
    testing::Values(ParseCase{"NoArgumentsOpensTheWindow", {}, Action::Run, "", ""},
                    ParseCase{"TraceWithItsFileApart", {"--trace", "t.log"}, Action::Run, "t.log", ""},
                    ParseCase{"TraceWithEquals", {"--trace=t.log"}, Action::Run, "t.log", ""},
                    ParseCase{"TraceFileMayHoldEquals", {"--trace=a=b.log"}, Action::Run, "a=b.log", ""},
                    // Deliberate: the next argument is the file whatever it
                    // looks like, as the window's own reading of --trace takes it.
                    ParseCase{"TraceFileMayLookLikeAnOption", {"--trace", "--help"}, Action::Run, "--help", ""},
                    ParseCase{"QtOptionsArePassedOn",
                              {"-platform", "offscreen", "--style", "Fusion", "-style=Fusion", "-reverse", "--trace",
                               "t.log"},
                              Action::Run, "t.log", ""},
                    ParseCase{"QtOptionValueIsNotReadAsOurs", {"-title", "--version"}, Action::Run, "", ""},
                    ParseCase{"MinimizedOpensTheWindowInTheTray", {"--minimized"}, Action::Run, "", "", true},
                    ParseCase{"MinimizedWithATrace", {"--trace", "t.log", "--minimized"}, Action::Run, "t.log", "", true},
                    ParseCase{"HelpLong", {"--help"}, Action::ShowHelp, "", ""},
                    ParseCase{"HelpShort", {"-h"}, Action::ShowHelp, "", ""},
                    ParseCase{"VersionLong", {"--version"}, Action::ShowVersion, "", ""},
                    ParseCase{"VersionShort", {"-v"}, Action::ShowVersion, "", ""},
                    ParseCase{"HelpAnswersBeforeALaterMistake", {"--help", "--bogus"}, Action::ShowHelp, "", ""},
                    ParseCase{"VersionAfterQtOptions", {"-platform", "xcb", "--version"}, Action::ShowVersion, "",
                              ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Refused, ParseCommandLineTest,
    testing::Values(ParseCase{"UnknownOption", {"--bogus"}, Action::Fail, "", "unknown option '--bogus'"},
                    ParseCase{"MistakeBeforeHelpWins", {"--bogus", "--help"}, Action::Fail, "", "'--bogus'"},
                    ParseCase{"OurOptionsTakeTwoDashes", {"-trace", "t.log"}, Action::Fail, "", "'-trace'"},
                    ParseCase{"TraceWithoutFile", {"--trace"}, Action::Fail, "", "needs FILE"},
                    ParseCase{"TraceWithEmptyFile", {"--trace="}, Action::Fail, "", "not an empty one"},
                    ParseCase{"TraceTwice", {"--trace", "a", "--trace=b"}, Action::Fail, "", "twice"},
                    ParseCase{"FlagWithAValue", {"--help=yes"}, Action::Fail, "", "takes no value"},
                    // Qt itself would leave "-platform=xcb" alone and start on
                    // its default platform, so it is refused rather than ignored.
                    ParseCase{"QtOptionWithEqualsQtDoesNotRead", {"-platform=xcb"}, Action::Fail, "", "write '-platform NAME' instead"},
                    ParseCase{"QtOptionWithoutItsValue", {"-platform"}, Action::Fail, "", "needs NAME"},
                    ParseCase{"StrayArgument", {"inbox.eml"}, Action::Fail, "", "unexpected argument 'inbox.eml'"},
                    ParseCase{"LoneDash", {"-"}, Action::Fail, "", "unknown option '-'"},
                    ParseCase{"MinimizedTwice", {"--minimized", "--minimized"}, Action::Fail, "", "twice"},
                    ParseCase{"MinimizedTakesNoValue", {"--minimized=yes"}, Action::Fail, "", "takes no value"},
                    ParseCase{"MinimizedIsNoReceive", {"--receive", "--minimized"}, Action::Fail, "", "'--receive'"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HelpText, ListsOurOptionsTheTraceVariableAndTheManualPage)
{
    const std::string help = app::HelpText();
    for (const char* part :
         {"Usage: quorvane", "-h, --help", "-v, --version", "--trace FILE", "--minimized", "QUORVANE_TRACE",
          "man quorvane"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    EXPECT_EQ(help.back(), '\n');
}

TEST(VersionText, IsTheProjectVersion)
{
    EXPECT_EQ(app::VersionText(), "quorvane " QUORVANE_EXPECTED_VERSION "\n");
}

// The real binary, with no display, no Wayland and no Qt platform chosen:
// whatever tried to open a window would fail or hang here.
struct RunCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    QString stdoutPart; // empty: nothing may be printed there
    QString stderrPart; // empty: nothing may be printed there
};

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome RunProgram(const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QUORVANE_TRACE"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUORVANE_PROGRAM), arguments);
    // Bounded: a program that waited for a display would hang here.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "quorvane did not exit within 20 s";
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

void ExpectStream(const QString& text, const QString& part, const char* stream)
{
    if (part.isEmpty())
        EXPECT_TRUE(text.isEmpty()) << stream << ": " << text.toStdString();
    else
        EXPECT_TRUE(text.contains(part)) << stream << ": " << text.toStdString();
}

class ProgramWithoutDisplayTest : public testing::TestWithParam<RunCase> {};

TEST_P(ProgramWithoutDisplayTest, AnswersOnTheTerminal)
{
    const RunCase& c = GetParam();
    const Outcome run = RunProgram(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    ExpectStream(run.out, c.stdoutPart, "stdout");
    ExpectStream(run.err, c.stderrPart, "stderr");
}

INSTANTIATE_TEST_SUITE_P(
    Options, ProgramWithoutDisplayTest,
    testing::Values(
        RunCase{"Version", {"--version"}, 0, "quorvane " QUORVANE_EXPECTED_VERSION "\n", ""},
        RunCase{"Help", {"--help"}, 0, "--trace FILE", ""},
        RunCase{"HelpAfterQtOptions", {"-platform", "xcb", "-h"}, 0, "Usage: quorvane", ""},
        RunCase{"UnknownOption", {"--bogus"}, 2, "", "quorvane: unknown option '--bogus'\nTry 'quorvane --help'"},
        RunCase{"TraceWithoutFile", {"--trace"}, 2, "", "'--trace' needs FILE"},
        RunCase{"StrayArgument", {"inbox.eml"}, 2, "", "unexpected argument 'inbox.eml'"}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // QProcess wants an application object for its notifiers; a core one
    // touches no window system.
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
