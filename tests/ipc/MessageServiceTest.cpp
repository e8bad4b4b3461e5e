// Modules in separate processes talking through a real message service process.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>

#include "IpcTestSupport.h"
#include "wire/Frame.h"
#include "wire/SocketIo.h"

namespace {

using namespace ipctest;
namespace wire = tarn_ipc::wire;

// Runs the message service and a peer program as child processes and drives them through the
// client calls, checking delivery, sender ids, refusals, and how the service starts and ends. The
// fixture posts items to the peer, the answers come back through callbacks into one process-wide
// Inbox, and a test waits there by message id before it reads. That Inbox must be reset before a
// client registers its callbacks, or items of an earlier test would count. The bad frame cases
// write raw bytes to the service's socket, then use the fixture's client to show that service
// still works. The lifecycle tests build their own world, because they decide when the service
// starts, stops or finds something in its way.
constexpr int32_t kTesterId = 100;
constexpr int32_t kPeerId = 200;
constexpr int32_t kSecondPeerId = 300;
constexpr int32_t kSync = 77;

// Handlers of kBurstItem wait here until kBurstSize of them run at the same time.
constexpr int kBurstSize = 3;
// Guards burstEntered. burstMet is atomic instead, because the test thread reads it without this
// lock.
std::mutex burstMutex;
std::condition_variable burstChanged;
// Nothing sets this back to zero, so the meeting is only meaningful for one burst per process.
int burstEntered = 0;
std::atomic<int> burstMet {0};

// Holds its thread until kBurstSize handlers have entered. With one delivering thread the first
// call would wait out kPatience alone and leave burstMet untouched. The item is collected last, so
// once the Inbox holds all three items, every handler has already made its change to burstMet.
void OnBurstItem(CordaneIPCMessageItem* item)
{
    std::unique_lock<std::mutex> lock(burstMutex);
    ++burstEntered;
    burstChanged.notify_all();
    // The predicate is tested before sleeping, so the third handler passes at once and its
    // notify_all releases the other two. On a timeout the call returns the predicate's value,
    // which is false if fewer than three came.
    if (burstChanged.wait_for(lock, kPatience, [] { return burstEntered >= kBurstSize; })) {
        ++burstMet;
    }
    // Released before collecting, since the woken handlers need this mutex to leave their own
    // wait.
    lock.unlock();
    Collect(item);
}

class MessageServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world_.StartService(service_));
        ASSERT_TRUE(world_.StartPeer(peer_, kPeerId));
        // Comes before the client exists, so no callback of this test can be wiped by the reset.
        Inbox::Get().Reset();
        client_ = CreateIPCMessageClient(kTesterId, 0, 0, kPipeName);
        ASSERT_NE(client_, nullptr);
        // Every id a test waits for needs its callback here, except kBurstItem, which has its own
        // handler below. kSync is the tester's own id for items it sends to itself or names as a
        // reply id.
        for (int32_t id : {peer::kEchoReply, peer::kNewsSeen, peer::kPeerNews, peer::kForged, kSync}) {
            ASSERT_EQ(CordaneRegisterMessageCallback(client_, id, Collect), 0);
        }
        ASSERT_EQ(CordaneRegisterMessageCallback(client_, peer::kBurstItem, OnBurstItem), 0);
    }

    // Also runs when an assertion in SetUp failed, so client_ may still be null. Callbacks are
    // removed first, then the client is destroyed while the service and the peer still run.
    void TearDown() override
    {
        if (client_ != nullptr) {
            UnRegisterMessageCallbackAllIPCMessageClient(client_);
            DestoryIPCMessageClient(client_);
        }
    }

    // One echo through the peer; the reply's payload fields.
    struct Echo {
        // While this is false the other fields hold only their defaults, so callers assert it
        // before they look at the rest.
        bool arrived = false;
        Message item;
        int32_t seenFrom = 0;
        std::string text;
        int32_t seenTo = 0;
    };
    // Posts a text to the peer and waits for one more kEchoReply than there was before. It uses
    // EXPECT for the post because a fatal assertion cannot be used in a function that returns a
    // value. The reply taken is the newest one, so echoes must run one after another, not from
    // several threads.
    Echo EchoThroughPeer(const std::string& text, int32_t claimedFrom = 0, int32_t syncMsgId = 0)
    {
        Echo echo;
        // Counted before posting: a fast reply counted as an old one would make the wait below ask
        // for an item that never comes.
        const size_t before = Inbox::Get().Of(peer::kEchoReply).size();
        // The writer's buffer is sized from the text, as its default of 4096 bytes could not hold
        // the 200000 byte echo. The extra 64 bytes leave room for what the stream adds to the
        // text.
        EXPECT_EQ(PostTo(client_, kPeerId, peer::kEcho, peer::Writer(text.size() + 64).Text(text).Bytes(),
                         peer::kEchoReply, claimedFrom, syncMsgId),
                  0);
        if (!Inbox::Get().WaitFor(peer::kEchoReply, before + 1)) {
            return echo;
        }
        echo.arrived = true;
        echo.item = Inbox::Get().Of(peer::kEchoReply).back();
        // The fields must be read in the order the peer writes them: sender seen, text, receiver
        // seen.
        Reader reader(echo.item.payload);
        echo.seenFrom = reader.Int();
        echo.text = reader.Text();
        echo.seenTo = reader.Int();
        return echo;
    }

    // Members are destroyed in reverse order, so the peer goes first, then the service, and the
    // world they ran in last.
    IpcWorld world_;
    ChildProcess service_;
    ChildProcess peer_;
    void* client_ = nullptr;
};

TEST_F(MessageServiceTest, PostedItemReachesPeerAndItsReplyComesBack)
{
    const Echo echo = EchoThroughPeer("hello", 0, 7);
    ASSERT_TRUE(echo.arrived);
    EXPECT_EQ(echo.seenFrom, kTesterId);
    EXPECT_EQ(echo.seenTo, kPeerId);
    EXPECT_EQ(echo.text, "hello");
    EXPECT_EQ(echo.item.fromModuleId, kPeerId);
    EXPECT_EQ(echo.item.toModuleId, kTesterId);
    EXPECT_EQ(echo.item.syncMsgId, 7);
}

// Sender ids must come from the connection, not from the item. The test claims 300 and the peer
// still sees 100; the peer claims kForgedId, 4242, and the test still sees 200.
TEST_F(MessageServiceTest, ModuleThatClaimsAnotherIdIsStillSeenAsItself)
{
    // Our false sender id, as the peer sees it.
    const Echo echo = EchoThroughPeer("who am I", kSecondPeerId);
    ASSERT_TRUE(echo.arrived);
    EXPECT_EQ(echo.seenFrom, kTesterId);

    // The peer's false sender id, as we see it.
    ASSERT_EQ(PostTo(client_, kPeerId, peer::kForge, std::string()), 0);
    ASSERT_TRUE(Inbox::Get().WaitFor(peer::kForged, 1));
    const Message forged = Inbox::Get().Of(peer::kForged).front();
    EXPECT_EQ(forged.fromModuleId, kPeerId);
    EXPECT_EQ(Reader(forged.payload).Text(), "forged");
}

TEST_F(MessageServiceTest, PublicationsReachEveryRegisteredModuleBothWays)
{
    ChildProcess second;
    ASSERT_TRUE(world_.StartPeer(second, kSecondPeerId));

    CordaneIPCMessageItem news;
    InitCordaneIPCMessageItem(&news);
    const std::string payload = peer::Writer().Text("fresh").Bytes();
    news.msgId = peer::kNews;
    news.fromModuleId = kPeerId;  // a false sender id changes nothing here either
    news.msgLen = static_cast<int32_t>(payload.size());
    // The item only points at the bytes, so payload has to outlive the publish call. The cast is
    // needed because msgData is not const.
    news.msgData = const_cast<char*>(payload.data());
    ASSERT_EQ(CordanePublishIPCMessage(client_, &news), 0);
    ASSERT_TRUE(Inbox::Get().WaitFor(peer::kNewsSeen, 2));
    // A set of senders, because a count of two would also be reached by one module answering
    // twice.
    std::set<int32_t> readers;
    for (const Message& seen : Inbox::Get().Of(peer::kNewsSeen)) {
        readers.insert(seen.fromModuleId);
        Reader reader(seen.payload);
        EXPECT_EQ(reader.Int(), kTesterId);
        EXPECT_EQ(reader.Text(), "fresh");
    }
    EXPECT_EQ(readers, (std::set<int32_t> {kPeerId, kSecondPeerId}));

    // The other direction: the peer publishes and this client hears it through the callback
    // registered in SetUp.
    ASSERT_EQ(PostTo(client_, kPeerId, peer::kAskPublish, peer::Writer().Text("from the peer").Bytes()), 0);
    ASSERT_TRUE(Inbox::Get().WaitFor(peer::kPeerNews, 1));
    const Message heard = Inbox::Get().Of(peer::kPeerNews).front();
    EXPECT_EQ(heard.fromModuleId, kPeerId);
    EXPECT_EQ(Reader(heard.payload).Text(), "from the peer");
}

TEST_F(MessageServiceTest, HandlersRunOnSeveralThreadsAtOnce)
{
    ASSERT_EQ(PostTo(client_, kPeerId, peer::kBurst, peer::Writer().Int(kBurstSize).Bytes()), 0);
    ASSERT_TRUE(Inbox::Get().WaitFor(peer::kBurstItem, kBurstSize));
    // Every handler saw all of them running together, so they ran on distinct threads.
    EXPECT_EQ(burstMet.load(), kBurstSize);
    // A second proof beside burstMet: three different thread ids for three items.
    std::set<std::thread::id> threads;
    for (const Message& item : Inbox::Get().Of(peer::kBurstItem)) {
        threads.insert(item.thread);
        EXPECT_EQ(item.fromModuleId, kPeerId);
    }
    EXPECT_EQ(threads.size(), static_cast<size_t>(kBurstSize));
}

TEST_F(MessageServiceTest, LargePayloadsArriveWhole)
{
    std::string text(200000, '\0');
    // The pattern repeats only every 256 bytes, as 7 is odd: it starts 3, 10, 17, reaches 255 at
    // index 36 and goes on with 6. It contains zero bytes too, so cutting at a terminator, or
    // losing a piece whose size is not a multiple of 256, changes the text.
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>(i * 7 + 3);
    }
    const Echo echo = EchoThroughPeer(text);
    ASSERT_TRUE(echo.arrived);
    // Compared as a whole, so that a failure does not print 200000 bytes.
    EXPECT_TRUE(echo.text == text) << echo.text.size();

    // The largest payload an item may carry, to ourselves.
    const std::string biggest(static_cast<size_t>(kTarnIpcMaxPayload), 'b');
    // The limit itself is still accepted; BadArgumentsAreRefused checks that one byte more is not.
    ASSERT_EQ(PostTo(client_, kTesterId, kSync, biggest), 0);
    ASSERT_TRUE(Inbox::Get().WaitFor(kSync, 1));
    EXPECT_TRUE(Inbox::Get().Of(kSync).front().payload == biggest) << Inbox::Get().Of(kSync).front().payload.size();
}

TEST_F(MessageServiceTest, ItemForAbsentModuleIsDroppedWithLogLine)
{
    // The post succeeds although module 777 does not exist. The sender gets no error for an absent
    // receiver, and the drop shows only in the service's log.
    ASSERT_EQ(PostTo(client_, 777, 5, "lost"), 0);
    // Our frames are handled in order: after this round trip the drop has happened.
    ASSERT_TRUE(EchoThroughPeer("after").arrived);
    EXPECT_NE(world_.ServiceLog().find("Item 5 from module 100 dropped: module 777 is not connected."),
              std::string::npos);
}

TEST_F(MessageServiceTest, TakenModuleIdIsRefusedUntilItFreesThenTaken)
{
    ClientLog log;
    void* rival = CreateIPCMessageClient(kTesterId, 0, 0, kPipeName);
    ASSERT_NE(rival, nullptr);
    ASSERT_EQ(CordaneRegisterMessageCallback(rival, kSync, Collect), 0);
    // The client object exists, but without an accepted connection its posts fail at once.
    EXPECT_EQ(PostTo(rival, kTesterId, kSync, "too early"), kTarnIpcDisconnected);
    // The module that holds the id keeps it.
    const Echo echo = EchoThroughPeer("still here");
    ASSERT_TRUE(echo.arrived);
    EXPECT_EQ(echo.seenFrom, kTesterId);

    // Several refusals on the service's side, one line on the client's.
    const std::string refused = "Module 100 refused: the module id is already connected.";
    // Three refusals show that the rival keeps trying by itself, which the takeover below depends
    // on.
    ASSERT_TRUE(Eventually([&] { return CountOf(world_.ServiceLog(), refused) >= 3; })) << world_.ServiceLog();
    EXPECT_EQ(log.Count("connection refused: module id 100 is taken by another connection", 6), 1u) << log.All();

    // Once the holder goes, the rival takes the id.
    DestoryIPCMessageClient(client_);
    // From here TearDown owns the rival. Without this it would destroy the old client a second
    // time and leak the new one.
    client_ = rival;
    // The id frees at some moment after the destroy, so the post is repeated until it succeeds.
    // Failed posts deliver nothing, so a single item arrives.
    ASSERT_TRUE(Eventually([&] { return PostTo(rival, kTesterId, kSync, "mine now") == kTarnIpcOk; }));
    ASSERT_TRUE(Inbox::Get().WaitFor(kSync, 1));
    EXPECT_EQ(Inbox::Get().Of(kSync).front().fromModuleId, kTesterId);
    EXPECT_EQ(log.Count("IPC client of module 100 connected to the message service", 5), 1u) << log.All();
}

// The first echo asks for a reply id that no longer has a callback, the second for kSync,
// registered again after the removal. The kSync reply is the marker: both echoes took the same
// route, the unheard one first, so the check for silence needs no fixed sleep.
TEST_F(MessageServiceTest, UnregisterAllStopsDelivery)
{
    ASSERT_EQ(UnRegisterMessageCallbackAllIPCMessageClient(client_), 0);
    ASSERT_EQ(CordaneRegisterMessageCallback(client_, kSync, Collect), 0);
    ASSERT_EQ(PostTo(client_, kPeerId, peer::kEcho, peer::Writer().Text("nobody listens").Bytes(), peer::kEchoReply),
              0);
    ASSERT_EQ(PostTo(client_, kPeerId, peer::kEcho, peer::Writer().Text("sync").Bytes(), kSync), 0);
    ASSERT_TRUE(Inbox::Get().WaitFor(kSync, 1));
    EXPECT_TRUE(Inbox::Get().Of(peer::kEchoReply).empty());
}

TEST_F(MessageServiceTest, BadArgumentsAreRefused)
{
    CordaneIPCMessageItem item;
    InitCordaneIPCMessageItem(&item);
    EXPECT_EQ(item.replyMsgId, -1);
    EXPECT_EQ(item.msgData, nullptr);
    EXPECT_EQ(CordanePostIPCMessageClient(nullptr, &item), kTarnIpcNoClient);
    EXPECT_EQ(CordanePublishIPCMessage(nullptr, &item), kTarnIpcNoClient);
    EXPECT_EQ(CordaneRegisterMessageCallback(nullptr, 1, Collect), kTarnIpcNoClient);
    EXPECT_EQ(UnRegisterMessageCallbackAllIPCMessageClient(nullptr), kTarnIpcNoClient);
    EXPECT_EQ(DestoryIPCMessageClient(nullptr), kTarnIpcNoClient);
    EXPECT_EQ(CordanePostIPCMessageClient(client_, nullptr), kTarnIpcBadArgument);
    EXPECT_EQ(CordaneRegisterMessageCallback(client_, 1, nullptr), kTarnIpcBadArgument);

    struct Case {
        int32_t msgLen;
        bool withData;
    };
    char data[8] = {};
    // A negative length, a length without data, and one byte above the limit. In the last case
    // data has only 8 bytes, so the call must refuse the length before it touches the buffer.
    for (const Case c : {Case {-1, true}, Case {4, false}, Case {kTarnIpcMaxPayload + 1, true}}) {
        item.toModuleId = kPeerId;
        item.msgLen = c.msgLen;
        item.msgData = c.withData ? data : nullptr;
        EXPECT_EQ(CordanePostIPCMessageClient(client_, &item), kTarnIpcBadArgument) << c.msgLen;
    }
    // The refusals must leave the connection usable.
    ASSERT_TRUE(EchoThroughPeer("fine").arrived);
}

TEST_F(MessageServiceTest, PostAfterServiceEndedReportsDisconnected)
{
    ASSERT_TRUE(service_.Signal(SIGTERM));
    // Waiting for the exit first means the service's end of the connection is closed before the
    // post below.
    const int status = service_.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(PostTo(client_, kPeerId, peer::kEcho, "x"), kTarnIpcDisconnected);
}

// Raw frames that a broken or hostile module could send.
enum class Expect { kClosedByService, kNothing };
// One raw input. With greetFirst the bytes follow a valid greeting, so the service judges them as
// coming from a known module. kNothing means that no close is awaited: the test hangs up itself
// and only checks that the service goes on.
struct BadFrameCase {
    const char* name;
    // A function, so the bytes are built when the test runs and not while the cases are being
    // registered.
    std::function<std::string()> bytes;
    bool greetFirst;
    Expect expect;
};

// Encodes a header alone. The length is only announced, so a caller that wants a payload appends
// it. The default sender, 500, differs from the ids of the fixture's modules, which would
// otherwise make the greeting fail for a different reason.
std::string Header(wire::FrameType type, uint32_t length, int32_t from = 500)
{
    wire::FrameHeader header;
    header.type = type;
    header.fromModuleId = from;
    header.toModuleId = kPeerId;
    header.msgId = peer::kEcho;
    header.payloadLength = length;
    unsigned char bytes[wire::kHeaderSize];
    wire::EncodeHeader(header, bytes);
    return std::string(reinterpret_cast<char*>(bytes), wire::kHeaderSize);
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// object's raw bytes.
void PrintTo(const BadFrameCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case gets a fresh service, peer and client from the base fixture, so damage from one cannot
// reach the next.
class BadFrameTest : public MessageServiceTest, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadFrameTest, ServiceSurvivesIt)
{
    const BadFrameCase& c = GetParam();
    std::string error;
    const int fd = wire::ConnectUnix(world_.SocketPath(), &error);
    ASSERT_GE(fd, 0) << error;
    std::string bytes = c.greetFirst ? Header(wire::FrameType::kHello, 0) : std::string();
    bytes += c.bytes();
    // MSG_NOSIGNAL turns a connection closed early into a failed assertion; a SIGPIPE would end
    // the whole test program.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    if (c.expect == Expect::kClosedByService) {
        // Whatever the service answered first, the connection then ends.
        bool ended = false;
        // Reads and drops answers, such as the one to the greeting, until the connection ends. A
        // minute of silence leaves ended false and fails the case.
        for (;;) {
            pollfd waiting {fd, POLLIN, 0};
            if (::poll(&waiting, 1, 60000) != 1) {
                break;
            }
            char sink[256];
            const ssize_t got = ::recv(fd, sink, sizeof(sink), 0);
            // Zero is an orderly close. An error counts as well, because closing a socket that
            // still has unread input can reach this side as a reset.
            if (got <= 0) {
                ended = true;
                break;
            }
        }
        EXPECT_TRUE(ended);
    }
    ::close(fd);
    const Echo echo = EchoThroughPeer("after bad frame");
    ASSERT_TRUE(echo.arrived);
    EXPECT_EQ(echo.text, "after bad frame");
}

// The closing cases break the framing rules: for example a length one above the limit, a post
// before any greeting, or a second greeting as 501 after 500. The others stop early, such as 1000
// payload bytes announced and 100 sent, or are well framed with odd content. That last payload
// passes its size, 6, to std::string because the literal contains zero bytes, which would
// otherwise end it early.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    ::testing::Values(
        BadFrameCase {"Garbage", [] { return std::string(64, 'x'); }, false, Expect::kClosedByService},
        BadFrameCase {"HugeLength", [] { return Header(wire::FrameType::kPost, 0xffffffffU); }, true,
                      Expect::kClosedByService},
        BadFrameCase {"JustOverLimit", [] { return Header(wire::FrameType::kPost, wire::kMaxPayload + 1); }, true,
                      Expect::kClosedByService},
        BadFrameCase {"UnknownType", [] { return Header(static_cast<wire::FrameType>(99), 0); }, true,
                      Expect::kClosedByService},
        BadFrameCase {"PostBeforeGreeting", [] { return Header(wire::FrameType::kPost, 0); }, false,
                      Expect::kClosedByService},
        BadFrameCase {"SecondGreeting", [] { return Header(wire::FrameType::kHello, 0, 501); }, true,
                      Expect::kClosedByService},
        BadFrameCase {"DeliverFromModule", [] { return Header(wire::FrameType::kDeliver, 0); }, true,
                      Expect::kClosedByService},
        BadFrameCase {"TruncatedHeaderThenGone", [] { return Header(wire::FrameType::kHello, 0).substr(0, 10); }, false,
                      Expect::kNothing},
        BadFrameCase {"PayloadCutOffThenGone",
                      [] { return Header(wire::FrameType::kPost, 1000) + std::string(100, 'p'); }, true,
                      Expect::kNothing},
        BadFrameCase {"PayloadLargerThanItsMessage",
                      [] { return Header(wire::FrameType::kPost, 6) + std::string("\x7f\x00\x00\x00zz", 6); }, true,
                      Expect::kNothing}),
    [](const ::testing::TestParamInfo<BadFrameCase>& info) { return std::string(info.param.name); });

// Start and end of the service itself.

TEST(MessageServiceLifecycleTest, ClientMadeBeforeTheServiceConnectsWhenItComes)
{
    IpcWorld world;
    ClientLog log;
    Inbox::Get().Reset();
    void* client = CreateIPCMessageClient(kTesterId, 0, 0, kPipeName);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(CordaneRegisterMessageCallback(client, kSync, Collect), 0);
    EXPECT_EQ(PostTo(client, kTesterId, kSync, "nobody there"), kTarnIpcDisconnected);

    ChildProcess service;
    ASSERT_TRUE(world.StartService(service));
    ASSERT_TRUE(Eventually([&] { return PostTo(client, kTesterId, kSync, "here now") == kTarnIpcOk; }));
    ASSERT_TRUE(Inbox::Get().WaitFor(kSync, 1));
    // The first item is the later text, so the post made without a service was refused and not
    // kept for delivery.
    EXPECT_EQ(Inbox::Get().Of(kSync).front().payload, "here now");
    // The folder appeared and then the socket: still one absence, then one arrival.
    EXPECT_EQ(log.Count("the message service is not reachable", 6), 1u) << log.All();
    EXPECT_EQ(log.Count("connected to the message service", 5), 1u) << log.All();
    DestoryIPCMessageClient(client);
}

TEST(MessageServiceLifecycleTest, EndsCleanlyOnEitherSignalAndRemovesItsSocket)
{
    // Each signal gets its own world, so the second service cannot profit from files the first one
    // left.
    for (const int signo : {SIGTERM, SIGINT}) {
        IpcWorld world;
        ChildProcess service;
        ASSERT_TRUE(world.StartService(service));
        struct stat folder {};
        ASSERT_EQ(::stat(world.RunDir().c_str(), &folder), 0);
        // The mask drops the file type bits and leaves the permissions: access for the owner only.
        EXPECT_EQ(folder.st_mode & 0777, 0700U);
        EXPECT_EQ(::access(world.SocketPath().c_str(), F_OK), 0);
        ASSERT_TRUE(service.Signal(signo));
        const int status = service.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << signo;
        EXPECT_EQ(WEXITSTATUS(status), 0) << signo;
        EXPECT_NE(::access(world.SocketPath().c_str(), F_OK), 0) << signo;
    }
}

TEST(MessageServiceLifecycleTest, StaleSocketIsReplacedAndLiveOneIsKept)
{
    IpcWorld world;
    ASSERT_EQ(::mkdir(world.RunDir().c_str(), 0700), 0);
    // A socket file that nobody listens on, as a killed service leaves it.
    {
        // bind creates the socket file, and without listen nobody can connect to it. Closing the
        // descriptor does not remove the file, so the service finds it when it starts.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = world.SocketPath();
        // The extra byte copies the terminator. Path and terminator together must fit into
        // sun_path, as memcpy does not check.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    ChildProcess service;
    ASSERT_TRUE(world.StartService(service));
    void* client = CreateIPCMessageClient(kTesterId, 0, 0, kPipeName);
    ASSERT_NE(client, nullptr);

    ChildProcess rival;
    // Runs while the first service is listening and logs to its own file, so its message cannot be
    // confused with the first service's log.
    ASSERT_TRUE(rival.Start(MSGSERVICE_BINARY, {}, (world.Scratch() / "rival.log").string()));
    const int status = rival.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadFile((world.Scratch() / "rival.log").string()).find("Message service is already running on"),
              std::string::npos);

    // The first service still serves its module: a post to ourselves comes back.
    Inbox::Get().Reset();
    ASSERT_EQ(CordaneRegisterMessageCallback(client, kSync, Collect), 0);
    ASSERT_EQ(PostTo(client, kTesterId, kSync, "me"), 0);
    ASSERT_TRUE(Inbox::Get().WaitFor(kSync, 1));
    EXPECT_EQ(Inbox::Get().Of(kSync).front().fromModuleId, kTesterId);
    DestoryIPCMessageClient(client);
}

TEST(MessageServiceLifecycleTest, ClientRefusesFolderOpenToOthersUntilItIsClosed)
{
    IpcWorld world;
    ChildProcess service;
    ASSERT_TRUE(world.StartService(service));
    // Adds read and search rights for group and others to the 0700 folder, after the service has
    // already started in it.
    ASSERT_EQ(::chmod(world.RunDir().c_str(), 0755), 0);
    ClientLog log;
    Inbox::Get().Reset();
    void* client = CreateIPCMessageClient(kTesterId, 0, 0, kPipeName);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(CordaneRegisterMessageCallback(client, kSync, Collect), 0);
    EXPECT_EQ(PostTo(client, kTesterId, kSync, "refused"), kTarnIpcDisconnected);
    // Attempts are at most a second apart: after this, at least one more was refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(PostTo(client, kTesterId, kSync, "refused"), kTarnIpcDisconnected);
    // Several attempts were refused by now, yet the reason is logged once and not for each retry.
    EXPECT_EQ(log.Count("connection refused: runtime folder " + world.RunDir() + " is open to other users", 6), 1u)
        << log.All();
    // The service never saw the module connect, so the refusal is the client's own decision.
    EXPECT_EQ(world.ServiceLog().find("Module 100 connected."), std::string::npos);

    // The same client recovers: its next attempt after the folder is closed succeeds, with no need
    // to create it again.
    ASSERT_EQ(::chmod(world.RunDir().c_str(), 0700), 0);
    ASSERT_TRUE(Eventually([&] { return PostTo(client, kTesterId, kSync, "accepted") == kTarnIpcOk; }));
    ASSERT_TRUE(Inbox::Get().WaitFor(kSync, 1));
    EXPECT_EQ(log.Count("connected to the message service", 5), 1u) << log.All();
    DestoryIPCMessageClient(client);
}

// A pipe name can be given as a narrow or a wide string. An unknown but usable name still yields a
// client, which just stays disconnected, while a null name or one that ends in only dots yields no
// client. The modules use different ids because one id can belong to one connection only.
TEST(MessageServiceLifecycleTest, PipeNameMayBeNarrowOrWideAndNamesTheSocket)
{
    IpcWorld world;
    ChildProcess service;
    ASSERT_TRUE(world.StartService(service));
    void* narrow = CreateIPCMessageClient(kTesterId, 0, 0, std::string(kPipeName));
    EXPECT_NE(narrow, nullptr);
    void* wide = CreateIPCMessageClient(kPeerId, 0, 0, L"\\\\.\\Pipe\\QvDistributedMainService");
    EXPECT_NE(wide, nullptr);
    // Another pipe's service may come later; a name with nothing usable never names a socket.
    void* other = CreateIPCMessageClient(kSecondPeerId, 0, 0, "\\\\.\\Pipe\\SomeOtherService");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(PostTo(other, kSecondPeerId, kSync, "x"), kTarnIpcDisconnected);
    DestoryIPCMessageClient(other);
    EXPECT_EQ(CreateIPCMessageClient(kSecondPeerId, 0, 0, "\\\\.\\Pipe\\.."), nullptr);
    // The cast gives the null a narrow string type, so it is taken as a missing name.
    EXPECT_EQ(CreateIPCMessageClient(kSecondPeerId, 0, 0, static_cast<const char*>(nullptr)), nullptr);
    DestoryIPCMessageClient(narrow);
    DestoryIPCMessageClient(wide);
}

}  // namespace
