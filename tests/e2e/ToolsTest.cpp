// The programs around the library as a person or a script meets them: what each exits with,
// what it prints and where, what it refuses, and what it leaves alone. Real processes
// throughout: the message service, the host and the peers, each a program of this build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DmStatus.h"
#include "LogWait.h"
#include "ServiceWorld.h"

namespace {

using e2e::CountOf;
using e2e::PeerRun;

// Runs the built programs as child processes and checks their exit status, what they print on
// stdout and stderr, the logs, and the files they leave. Each test owns one ServiceWorld; where a
// live system is needed, the message service starts first, then the host, and dm-peer runs go
// through Peer(), which cuts out the stderr of that single run. Programs that need no such system
// go through RunProgram(). Settings reach the children through the inherited environment, so a
// ScopedEnv has to be in place before the program it is meant for starts.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Kept apart from kExitFailed: there the host did answer, here no answer came, whether the request
// timed out, could not be sent, or the wanted module id was taken.
constexpr int kExitNotAnswered = 3;
// The largest request a parcel takes.
constexpr size_t kParcelLimit = 102400;

// What a program printed and how it ended: its exit status, or -1 when a signal ended it or it
// did not end within the patience of the tests.
struct ProgramRun {
    // Also stays -1 when the program could not be started, so a case that expects 0, 1 or 2 cannot
    // pass by accident.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end, its stderr in a file of the scratch folder; `inChild` runs in its
// process before the exec and may only make system calls.
ProgramRun RunProgram(const ScratchDir& scratch, const std::string& program, const std::vector<std::string>& args,
                      const std::function<void()>& inChild = {})
{
    // Counts over all calls in this process, so each run writes to a file of its own (run-1.err,
    // run-2.err) and never picks up the stderr of an earlier one.
    static int runs = 0;
    const std::string errPath = (scratch / ("run-" + std::to_string(++runs) + ".err")).string();
    ProgramRun run;
    ChildProcess child;
    if (!child.Start(program, args, errPath, inChild)) {
        return run;
    }
    const int patienceMs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(e2e::kPatience).count());
    // The output is drained before the wait: a child that fills the pipe blocks in its write and
    // would never exit. One that outlasts the patience is killed, so that the wait below can
    // return.
    if (!child.ReadToEnd(run.out, patienceMs)) {
        child.Signal(SIGKILL);
    }
    const int status = child.Wait();
    // An exit with status 2 gives 2. A child ended by SIGKILL has no exit status, so it gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after the wait, when the program can write nothing more.
    run.err = e2e::ReadText(errPath);
    return run;
}

// Sets (or, given no value, removes) an environment variable for the programs started in its
// scope, then puts it back.
class ScopedEnv {
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the object; the callers
    // here pass literals.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        // The old value is copied at once, because the pointer from getenv may no longer hold once
        // setenv or unsetenv has changed the variable.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Being a destructor, it also runs when a failed ASSERT leaves the test early. Nested scopes
    // for the same name unwind in reverse order, so the outermost value comes back last.
    ~ScopedEnv()
    {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, perhaps in the middle of another scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    // Empty means the variable was not set, which differs from set to an empty text: the first is
    // removed again, the second is set to "".
    std::optional<std::string> old_;
};

// A peer run with what it wrote on stderr in this run alone.
struct PeerResult {
    PeerRun run;
    std::string err;
};

class Tools : public ::testing::Test {
protected:
    // Some tests stop the host themselves, hence the check. A host still running must end with
    // status 0, which makes a clean shutdown part of each test that leaves it up.
    void TearDown() override
    {
        if (world.HostAlive()) {
            EXPECT_EQ(world.StopHost(), 0) << world.HostLog();
        }
    }

    // The order matters: the host connects to the message service, so the service has to be up
    // before it.
    void StartBoth()
    {
        ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
        ASSERT_TRUE(world.StartHost()) << world.HostLog();
    }

    // Run as a person runs it: without the tests' VERLO_MIN_LEVEL, which would show every line
    // of the libraries.
    PeerResult Peer(const std::vector<std::string>& args)
    {
        const ScopedEnv quiet("VERLO_MIN_LEVEL", std::nullopt);
        // The peer log grows over all runs of a test. With 120 bytes before the run and 175 after
        // it, err is the last 55. A peer running at the same time would add its own lines to that
        // slice.
        const size_t before = world.PeerLog().size();
        PeerResult result;
        result.run = world.Peer(args);
        result.err = world.PeerLog().substr(before);
        return result;
    }

    e2e::ServiceWorld world;
};

// One run of dm-peer, its exit status and the line it must print on stderr ("" for none).
struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Looked for as a part of stderr, so it may leave out the end of a long line. The pointer is
    // not owned: a text built at run time, such as noReply, must outlive the call that uses the
    // case.
    const char* line;
};

// Takes the runner as a function because Peer() is a protected member of the fixture, which a free
// function cannot call; the test wraps it in a lambda.
void ExpectRuns(const std::function<PeerResult(const std::vector<std::string>&)>& peer,
                const std::vector<ExitCase>& cases)
{
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerResult result = peer(c.args);
        EXPECT_EQ(result.run.status, c.status) << result.run.out << result.err;
        if (*c.line == '\0') {
            EXPECT_EQ(result.err, "");
        } else {
            // Finding the text is not enough, so the line ends are counted as well: a usage error
            // prints its reason and then the "Try 'dm-peer --help'" hint, which makes 2, and every
            // other failure prints 1.
            EXPECT_NE(result.err.find(c.line), std::string::npos) << result.err;
            // One line, and no line of the library after it.
            EXPECT_EQ(CountOf(result.err, "\n"), c.status == kExitUsage ? 2u : 1u) << result.err;
        }
    }
}

TEST_F(Tools, PeerExitStatusSaysWhetherTheHostAnsweredZeroAnotherResultOrNothing)
{
    StartBoth();
    const auto peer = [this](const std::vector<std::string>& args) { return Peer(args); };
    // The cases run in this order on one host and build on each other: the pair must be inserted
    // before it is found, and deleted before the last query can miss it.
    ExpectRuns(peer, {
                         {"result 0", {"set", "bound", "k", R"({"a":1})"}, kExitOk, ""},
                         {"failure result",
                          {"set", "bound", "k", ""},
                          kExitFailed,
                          "dm-peer: the host answered -4995: adding the record failed\n"},
                         {"delete of an empty key",
                          {"delete", "udid", ""},
                          kExitFailed,
                          "dm-peer: the host answered -4994: deleting the key id's records failed\n"},
                         {"bad command line",
                          {"--timeout", "abc", "set", "bound", "k", "{}"},
                          kExitUsage,
                          "dm-peer: option --timeout: 'abc' is not a whole number\n"},
                         {"trust-insert, confirmed", {"trust-insert", "dev-A", "grp-B", "ext"}, kExitOk, ""},
                         {"trust-query, found", {"trust-query", "dev-A", "grp-B"}, kExitOk, ""},
                         {"trust-delete, confirmed", {"trust-delete", "dev-A", "grp-B"}, kExitOk, ""},
                         {"trust-query, missing",
                          {"trust-query", "dev-A", "grp-B"},
                          kExitFailed,
                          "dm-peer: the pair has no extra information"},
                     });
    // Still the record of the first case: the failed set with an empty text did not replace or
    // remove it.
    EXPECT_EQ(world.Peer({"read", "bound", "k"}).out, "record {\"a\":1}\nresult=0\n");

    // With the host gone and the message service still up, a request can be sent but nobody
    // answers, so the peer waits out its timeout. The 500 ms given to these cases bounds that
    // wait.
    ASSERT_EQ(world.StopHost(), 0) << world.HostLog();
    const std::string noReply = "dm-peer: no reply from the device data manager (module 0xd00000) within 500 ms";
    ExpectRuns(peer,
               {
                   {"no host", {"--timeout", "500", "set", "bound", "k", "{}"}, kExitNotAnswered, noReply.c_str()},
                   {"trust-insert, no host",
                    {"--timeout", "500", "trust-insert", "d", "g", "e"},
                    kExitNotAnswered,
                    noReply.c_str()},
                   {"trust-delete, no host",
                    {"--timeout", "500", "trust-delete", "d", "g"},
                    kExitNotAnswered,
                    noReply.c_str()},
               });

    // Now the sending itself fails. The status is the same as for a missing reply, and only the
    // line on stderr tells the two apart.
    world.KillMessageService();
    ExpectRuns(peer, {
                         {"no message service",
                          {"set", "bound", "k", "{}"},
                          kExitNotAnswered,
                          "dm-peer: the request was not sent: the message service is not reachable"},
                         {"listen, no message service",
                          {"--timeout", "300", "listen"},
                          kExitNotAnswered,
                          "dm-peer: listen never connected: the message service is not reachable"},
                     });
}

TEST_F(Tools, PeersWithoutAModuleIdRunSideBySide)
{
    StartBoth();
    constexpr int kPeers = 5;
    std::vector<e2e::ServiceWorld::StartedPeer> started;
    for (int peer = 0; peer < kPeers; ++peer) {
        const std::string id = std::to_string(peer);
        // All peers are started before the first is waited for, so that they overlap. Each has its
        // own key and record, so a mixed-up request would show in the reads below.
        started.push_back(world.StartPeer({"set", "bound", "side-" + id, R"({"peer":)" + id + "}"}));
    }
    for (const auto& peer : started) {
        const PeerRun run = e2e::ServiceWorld::Finish(peer);
        EXPECT_EQ(run.status, kExitOk) << run.out << world.PeerLog();
        // Exactly one: a peer that received a neighbour's reply as well would print two, and one
        // whose reply went elsewhere would print none.
        EXPECT_EQ(CountOf(run.out, " result=0\n"), 1u) << run.out;
    }
    for (int peer = 0; peer < kPeers; ++peer) {
        const std::string id = std::to_string(peer);
        EXPECT_EQ(world.Peer({"read", "bound", "side-" + id}).out, "record {\"peer\":" + id + "}\nresult=0\n");
    }
    EXPECT_EQ(world.PeerLog().find("is taken"), std::string::npos) << world.PeerLog();
}

TEST_F(Tools, AGivenModuleIdThatIsTakenFailsAtOnceWithItsOwnLine)
{
    StartBoth();
    // Given to the peer in hexadecimal, but the service logs it in decimal: 0xa00031 appears there
    // as 10485809.
    constexpr int kModule = 0xa00031;
    // Peer() quiets only its own runs. The listener is started directly and shares the peer log,
    // so a library line from it could land in the text compared below.
    const ScopedEnv quiet("VERLO_MIN_LEVEL", std::nullopt);
    // The long timeout keeps the listener connected, and the id taken, while the second peer
    // tries. The wait for the service's log line then makes sure that the listener got the id
    // first.
    const auto listener = world.StartPeer({"--module", e2e::Hex(kModule), "--timeout", "60000", "listen"});
    ASSERT_TRUE(LogHolds([this] { return world.ServiceLog(); }, "Module " + std::to_string(kModule) + " connected."));

    const PeerResult taken = Peer({"--module", e2e::Hex(kModule), "set", "bound", "never", "{}"});
    EXPECT_EQ(taken.run.status, kExitNotAnswered);
    EXPECT_EQ(taken.err, "dm-peer: the request was not sent: module id " + e2e::Hex(kModule) +
                             " is taken by another connection (name another with --module, or leave --module out)\n");
    // The refused set left nothing behind: there is no such record to read.
    EXPECT_EQ(world.Peer({"read", "bound", "never"}).status, kExitFailed);

    ::kill(listener.pid, SIGTERM);
    e2e::ServiceWorld::Finish(listener);
}

// A program of this build and the name it gives itself in its usage.
struct Program {
    // Must match what the program prints, since the tests look for it in the usage and build the
    // expected error lines from it.
    const char* name;
    const char* path;
};

// The order is relied on: the cases for bad options pick the host as 0, msgservice as 2 and
// dm-regwrite as 3, so a new program belongs at the end.
const std::vector<Program>& AllTools()
{
    static const std::vector<Program> tools {{"dm-host", DM_HOST_BINARY},
                                             {"dm-peer", DM_PEER_BINARY},
                                             {"msgservice", MSGSERVICE_BINARY},
                                             {"dm-regwrite", DM_REGWRITE_BINARY}};
    return tools;
}

TEST_F(Tools, HelpGoesToStdoutWithStatusZeroAndListsExitCodesAndEnvironment)
{
    // Nothing is started first, so the help must work with no message service and no host.
    for (const Program& tool : AllTools()) {
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(tool.name) + " " + flag);
            const ProgramRun run = RunProgram(world.Scratch(), tool.path, {flag});
            EXPECT_EQ(run.status, kExitOk);
            EXPECT_EQ(run.err, "");
            EXPECT_NE(run.out.find(std::string(tool.name) + " "), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Exit status"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Environment"), std::string::npos) << run.out;
        }
    }
}

TEST_F(Tools, BadNumbersAndOptionsAreRefusedWithStatusTwoAndNothingIsSent)
{
    StartBoth();
    // The record alone fills the limit, so the key and the two lengths push the request over it: 4
    // + 5 + 4 + 102400 = 102413 bytes.
    const std::string tooLarge(kParcelLimit, 'x');
    // Two texts, each after its 4-byte length: the key "never" and the record.
    const std::string tooLargeSize = std::to_string(4 + 5 + 4 + kParcelLimit);
    const std::vector<std::pair<std::vector<std::string>, std::string>> peerCases {
        {{"--timeout", "abc"}, "option --timeout: 'abc' is not a whole number"},
        {{"--timeout", "99999999999"}, "option --timeout: '99999999999' is out of range (0 to 3600000)"},
        {{"--timeout=-1"}, "option --timeout: '-1' is out of range (0 to 3600000)"},
        {{"--module", "99999999999"}, "option --module: '99999999999' is out of range (1 to 2147483647)"},
        {{"--module", "0xd00000"}, "option --module: '0xd00000' is the device data manager's own module id"},
        {{"--module", "0x"}, "option --module: '0x' is not a whole number"},
        {{"--sync", "12abc"}, "option --sync: '12abc' is not a whole number"},
        {{"--linger", ""}, "option --linger: '' is not a whole number"},
        {{"--bogus", "1"}, "unknown option --bogus"},
    };
    for (const auto& c : peerCases) {
        std::vector<std::string> args = c.first;
        // The bad option is followed by a complete, valid command. A peer that merely ignored the
        // option would store the key "never", which the checks after the loops would find.
        args.insert(args.end(), {"set", "bound", "never", "{}"});
        SCOPED_TRACE(testing::PrintToString(args));
        const PeerResult result = Peer(args);
        EXPECT_EQ(result.run.status, kExitUsage);
        EXPECT_EQ(result.run.out, "");
        EXPECT_EQ(result.err, "dm-peer: " + c.second + "\nTry 'dm-peer --help' for the usage.\n");
    }
    // Unlike the cases above, these are whole command lines, used as they are, so they can also
    // leave out the command or its arguments.
    const std::vector<std::pair<std::vector<std::string>, std::string>> commandCases {
        {{}, "name a command"},
        {{"--timeout"}, "option --timeout needs a value (MS)"},
        {{"raw", "12abc", "00"}, "raw: MSG_ID '12abc' is not a whole number"},
        {{"raw", "0xd00001", "0g"}, "raw: HEX_PAYLOAD must be pairs of hexadecimal digits"},
        {{"set", "bound", "never", tooLarge},
         "the request would take " + tooLargeSize +
             " bytes, more than a parcel's limit of 102400 bytes; nothing was sent"},
        {{"set", "tables", "never", "{}"}, "set: unknown table 'tables' (bound, present or udid)"},
        {{"set", "bound", "never"}, "set needs TABLE KEY JSON"},
        {{"fetch"}, "unknown command 'fetch'"},
    };
    for (const auto& c : commandCases) {
        SCOPED_TRACE(c.second);
        const PeerResult result = Peer(c.first);
        EXPECT_EQ(result.run.status, kExitUsage);
        EXPECT_EQ(result.err, "dm-peer: " + c.second + "\nTry 'dm-peer --help' for the usage.\n");
    }
    // Two views of the same promise: the store has no record under "never", and the host never
    // logged a set. The second also catches a request that arrived but failed. Both must come
    // before the set of "--key" below, which is a real one.
    EXPECT_EQ(world.Peer({"read", "bound", "never"}).out, "result=-4991\n");
    EXPECT_EQ(world.HostLog().find("Set bound device."), std::string::npos) << world.HostLog();

    // "--" ends the options: a text that begins with "--" is a key.
    EXPECT_EQ(Peer({"--", "set", "bound", "--key", "{}"}).run.status, kExitOk);
    EXPECT_EQ(world.Peer({"read", "bound", "--key"}).out, "record {}\nresult=0\n");

    // The numbers lie just outside a range or far beyond it: 4294967296 is one more than the
    // highest author state, and the 23-digit count, too large for 64 bits, must still be called
    // out of range and not malformed.
    const std::vector<std::tuple<Program, std::vector<std::string>, std::string>> otherCases {
        {AllTools()[0], {"--library"}, "option --library needs a value (PATH)"},
        {AllTools()[0], {"serve"}, "unexpected argument 'serve'"},
        {AllTools()[2], {"--stall-ms", "abc"}, "option --stall-ms: 'abc' is not a whole number"},
        {AllTools()[2],
         {"--max-connections", "99999999999999999999999"},
         "option --max-connections: '99999999999999999999999' is out of range (1 to 1073741824)"},
        {AllTools()[2], {"--hello-timeout-ms=0"}, "option --hello-timeout-ms: '0' is out of range (1 to 3600000)"},
        {AllTools()[2],
         {"--ready-fd", "4000"},
         "option --ready-fd: '4000' is not an open descriptor: Bad file descriptor"},
        {AllTools()[3], {"pairphone", "--number", "N=12abc"}, "option --number: 'N=12abc': N is not a whole number"},
        {AllTools()[3],
         {"pairphone", "--author-state", "4294967296"},
         "option --author-state: '4294967296' is out of range (-2147483648 to 4294967295)"},
    };
    for (const auto& c : otherCases) {
        const Program& tool = std::get<0>(c);
        SCOPED_TRACE(std::string(tool.name) + " " + std::get<2>(c));
        // If msgservice or dm-host accepted the bad option, it would start serving instead of
        // ending; RunProgram would then kill it after the patience, and the status would be -1.
        const ProgramRun run = RunProgram(world.Scratch(), tool.path, std::get<1>(c));
        EXPECT_EQ(run.status, kExitUsage);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  std::string(tool.name) + ": " + std::get<2>(c) + "\nTry '" + tool.name + " --help' for the usage.\n");
    }
}

TEST_F(Tools, ControlCharactersThatOthersStoredArePrintedEscaped)
{
    // In the text below, the literal is broken after \x9b because a hexadecimal escape takes in
    // every hexadecimal digit that follows: with the "1" attached it would be read as \x9b1, which
    // does not fit a char.
    StartBoth();
    // A screen clear, a window title, a line break, a C1 control sequence introducer and a byte
    // that is no UTF-8; an 'é' and a backslash stay as they are.
    const std::string stored =
        "{\"t\":\"\x1b[2J\x1b]0;title\x07 one\ntwo\r\t \xc2\x9b"
        "1m \xff \xc3\xa9 \\\\\"}";
    // In the raw parts, \x1b is four printed characters and not an escape byte. The 'é' needs an
    // ordinary literal between them, since a raw string cannot spell its two bytes as escapes.
    const std::string shown = R"({"t":"\x1b[2J\x1b]0;title\x07 one\ntwo\r\t \xc2\x9b1m \xff )"
                              "\xc3\xa9"
                              R"( \\"})";
    ASSERT_EQ(Peer({"set", "present", "odd", stored}).run.status, kExitOk);
    // The stored text holds a real line break, yet each record must come out as one line, both
    // when read by key and when the whole table is listed.
    const PeerRun read = world.Peer({"read", "present", "odd"});
    EXPECT_EQ(read.out, "record " + shown + "\nresult=0\n");
    EXPECT_EQ(world.Peer({"read", "present"}).out, "record " + shown + "\nresult=0\n");

    ASSERT_EQ(Peer({"trust-insert", "dev", "grp", "\x1b[31mred\x1b[0m\n"}).run.status, kExitOk);
    const PeerRun query = world.Peer({"trust-query", "dev", "grp"});
    EXPECT_EQ(query.status, kExitOk);
    // The raw part ends in a backslash and an "n", the escaped line break of the stored text; the
    // "\n" after it is the real end of the printed line.
    EXPECT_NE(query.out.find(R"( extInfo=\x1b[31mred\x1b[0m\n)"
                             "\n"),
              std::string::npos)
        << query.out;
    EXPECT_EQ(query.out.find('\x1b'), std::string::npos);
}

TEST_F(Tools, AFileSizeLimitFailsTheSaveNotTheHost)
{
    StartBoth();
    // The padding makes the database file large, so that a limit of a quarter of its size is well
    // below what a save has to write.
    ASSERT_EQ(Peer({"set", "bound", "big", "{\"pad\":\"" + std::string(40000, 'p') + "\"}"}).run.status, kExitOk);
    ASSERT_EQ(world.StopHost(), 0) << world.HostLog();
    struct stat info {};
    ASSERT_EQ(::stat(world.DeviceDbPath().c_str(), &info), 0);
    // Taken after the host has stopped, when the file has its final size. A file of 48000 bytes
    // would give a limit of 12000.
    const rlim_t limit = static_cast<rlim_t>(info.st_size / 4);
    ASSERT_TRUE(world.StartHost(true, [limit] {
        // Set in the host's process before the exec, which keeps resource limits, so the peers and
        // this test are not bound by it. A write past the limit raises SIGXFSZ, which by default
        // ends a process; that is why the test also checks that the host is alive.
        const rlimit fileSize {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
    })) << world.HostLog();

    const PeerResult set = Peer({"set", "bound", "small", R"({"a":1})"});
    EXPECT_EQ(set.run.status, kExitFailed);
    EXPECT_NE(set.run.out.find(" result=-4992\n"), std::string::npos) << set.run.out << world.HostLog();
    EXPECT_EQ(set.err, "dm-peer: the host answered -4992: saving the database to the file failed\n");
    // The host goes on answering.
    ASSERT_TRUE(world.HostAlive()) << world.HostLog();
    // A delete has to save as well and fails the same way. The trust query after it fails only
    // because the pair does not exist, which shows that the host still answers.
    EXPECT_NE(Peer({"delete", "bound", "small"}).run.out.find(" result=-4992\n"), std::string::npos);
    EXPECT_EQ(Peer({"trust-query", "nobody", "nowhere"}).run.status, kExitFailed);
    EXPECT_TRUE(world.HostAlive()) << world.HostLog();
    // What the file held is still there.
    EXPECT_EQ(world.Peer({"read", "bound", "big"}).status, kExitOk);
}

// A runtime folder that msgservice did not make, and what it must say about it.
struct FolderCase {
    const char* name;
    std::function<bool(const std::string& path)> make;  // false: this machine cannot make it
    // Follows directly after the folder's path in the message, and may stop before the end of the
    // line.
    const char* reason;
};

TEST_F(Tools, TheMessageServiceLeavesAFolderItDidNotMakeAsItIs)
{
    // The folder cases call chmod after mkdir because the umask takes bits away from the mode
    // given to mkdir: 0777 under a umask of 022 would become 0755.
    const std::vector<FolderCase> cases {
        {"sticky, open to all",
         [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 01777) == 0; },
         "is open to other users (mode 1777); close it (chmod 700 "},
        {"readable by all",
         [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0755) == 0; },
         "is open to other users (mode 0755); close it (chmod 700 "},
        {"a file",
         [](const std::string& path) {
             std::ofstream(path) << "kept";
             return true;
         },
         "is not a directory (another kind of file); remove it or "},
        {"another user's",
         [](const std::string& path) {
             // Only root can give a folder away; elsewhere the case cannot be made.
             return ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), 4242, 4242) == 0;
         },
         "belongs to another user (uid 4242); "},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from the element's position in the vector, giving folder-0, folder-1 and
        // so on. This works only because c is a reference into cases; a copy would have an
        // unrelated address.
        const std::string path = (world.Scratch() / (std::string("folder-") + std::to_string(&c - &cases[0]))).string();
        if (!c.make(path)) {
            std::printf("[ SKIPPED  ] case \"%s\": this machine cannot make it\n", c.name);
            continue;
        }
        // lstat looks at the entry itself and would not follow a link, so the comparison after the
        // run notices a replaced entry too.
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        const ScopedEnv folder("TARN_IPC_RUNTIME_DIR", path);
        const ProgramRun run = RunProgram(world.Scratch(), MSGSERVICE_BINARY, {});
        EXPECT_EQ(run.status, kExitFailed);
        EXPECT_NE(run.err.find("Message service cannot start: runtime folder " + path + " " + c.reason),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("point TARN_IPC_RUNTIME_DIR at a folder of your own"), std::string::npos) << run.err;
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        // For the plain file this is the 4 bytes of "kept", so a service that emptied or overwrote
        // it with another length would be caught.
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_NE(::access((path + "/QvDistributedMainService.sock").c_str(), F_OK), 0);
    }

    // A folder it makes itself is its own: made private, and served.
    const std::string fresh = (world.Scratch() / "fresh" / "run").string();
    // Neither "fresh" nor "run" exists yet, so the service has to make both levels. The scope
    // lasts to the end of the test, as the service is started under it.
    const ScopedEnv folder("TARN_IPC_RUNTIME_DIR", fresh);
    ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
    struct stat made {};
    ASSERT_EQ(::stat(fresh.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700U);
}

// Runs in the host's process before it starts: a mount namespace of its own in which the data
// folder is read-only. Ends the process with status 77 when the machine does not allow it.
void MountReadOnly(const char* folder)
{
    // The steps depend on their order. Making "/" private keeps the later mounts from spreading to
    // the rest of the machine. Binding the folder onto itself turns it into a mount point, and
    // only a second call, a remount, can make that bind mount read-only.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder, folder, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::_exit(77);
    }
}

// Whether this machine lets a process make the mount namespace above.
bool CanMountReadOnly(const std::string& folder)
{
    // Tried in a child, because a process that has entered a new mount namespace stays in it and
    // this test process would then see the read-only folder itself.
    const pid_t pid = ::fork();
    if (pid == 0) {
        MountReadOnly(folder.c_str());
        ::_exit(0);
    }
    int status = 0;
    // A failed fork, a child ended by a signal and the status 77 all count as no; only a child
    // that got through every mount exits with 0.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Tools, AFailureLineCarriesTheSystemsReasonAndThePath)
{
    ASSERT_TRUE(world.StartMessageService()) << world.ServiceLog();
    // A data folder below a regular file: every folder of it fails with ENOTDIR. The host says
    // why, serves anyway, and every change is answered with the store's failure.
    const std::string file = (world.Scratch() / "not-a-folder").string();
    std::ofstream(file) << "x";
    {
        // The host and the peers of this block inherit the broken data folder. The host is stopped
        // before the block ends, so the later one starts with the former setting.
        const ScopedEnv data("XDG_DATA_HOME", file);
        ASSERT_TRUE(world.StartHost()) << world.HostLog();
        EXPECT_NE(world.HostLog().find("dm-host serves without its lock: cannot make the data folder " + file +
                                       "/Qorix: Not a directory"),
                  std::string::npos)
            << world.HostLog();
        const PeerResult set = Peer({"set", "bound", "k", R"({"a":1})"});
        EXPECT_EQ(set.run.status, kExitFailed) << set.run.out << set.err;
        // A set first deletes the old records of its key, and it already fails there, so the
        // answer names the deletion and not the adding.
        EXPECT_EQ(set.err, "dm-peer: the host answered -4994: deleting the key id's records failed\n");
        EXPECT_EQ(world.StopHost(), 0) << world.HostLog();

        // The read command opens the database file itself, which is why it can name the path and
        // the reason with the host already stopped.
        const ProgramRun read = RunProgram(world.Scratch(), DM_PEER_BINARY, {"read", "bound"});
        EXPECT_EQ(read.status, kExitFailed);
        EXPECT_NE(read.err.find("dm-peer: cannot read " + file + "/Qorix/DeviceMgr/DeviceManager.db: Not a directory"),
                  std::string::npos)
            << read.err;
    }
    {
        const ScopedEnv registry("QV_REGISTRY_ROOT", file + "/hive");
        const ProgramRun write = RunProgram(world.Scratch(), DM_REGWRITE_BINARY, {"pairphone", "--text", "A=b"});
        EXPECT_EQ(write.status, kExitFailed);
        EXPECT_NE(write.err.find("(registry at " + file + "/hive): cannot make " + file + "/hive: Not a directory"),
                  std::string::npos)
            << write.err;
    }

    // A read-only data folder, where the machine lets a process mount one for itself: the host
    // and its store both name the file and the reason, and a set is answered with the failure.
    const std::string folder = world.DataDir() + "/Qorix/DeviceMgr";
    // Made while the folder can still be written. Otherwise the host would fail at making folders,
    // and the two lock files named below would never be tried.
    ASSERT_EQ(::mkdir((world.DataDir() + "/Qorix").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Held in a local so that the text exists before the host's process is made; the code that
    // runs there may only make system calls.
    const std::string data = world.DataDir();
    if (!CanMountReadOnly(data)) {
        // The cases above stand; this one needs a mount namespace that this machine refuses.
        std::printf("[   NOTE   ] no mount namespace of its own here: the read-only folder case is left out\n");
        return;
    }
    ASSERT_TRUE(world.StartHost(true, [&data] { MountReadOnly(data.c_str()); })) << world.HostLog();
    const std::string log = world.HostLog();
    // Two different locks: the host's own ends in .host.lock, the store's in .lock, and each must
    // report the path and the reason for itself.
    EXPECT_NE(log.find("dm-host serves without its lock: cannot open the host lock " + folder +
                       "/DeviceManager.db.host.lock: Read-only file system"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Database lock cannot be opened: " + folder + "/DeviceManager.db.lock: Read-only file system"),
              std::string::npos)
        << log;
    const PeerResult set = Peer({"set", "bound", "k", R"({"a":1})"});
    EXPECT_EQ(set.run.status, kExitFailed) << set.run.out << set.err;
    // The folder is read-only only in the host's own mount namespace. The peer still reaches it
    // through the message service and gets the failure as a normal answer, not a timeout.
    EXPECT_NE(set.run.out.find(" result=-4994\n"), std::string::npos) << set.run.out << world.HostLog();
}

}  // namespace
