/*
 * Tests interproc over real Unix sockets, mostly against RawPeer, which handles raw bytes so that
 * the exact wire form can be checked. A written frame is the command, ";;", the payload, ";;", an
 * escape byte and a newline. Most tests connect first and accept afterwards on the same thread,
 * which works because the kernel queues the connection on the listening socket. The last part runs
 * interproc on both ends and tries a path too long for a socket.
 */
#include "interproc.h"

#include "ChildProcess.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {
// A plain listening socket that sends and receives raw bytes.
class RawPeer
{
public:
    explicit RawPeer(const std::string &path)
    {
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        // The structure starts zeroed and one byte is left out of the copy, so the path stays
        // terminated.
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        unlink(path.c_str());
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 5) != 0)
            ADD_FAILURE() << "listener failed";
    }
    ~RawPeer()
    {
        dropClient();
        close(listener_);
    }
    // Polls first, so that a client that never connects fails the test instead of hanging it. A
    // new client replaces the former one, whose descriptor is closed.
    bool accept(int timeoutMs = 5000)
    {
        struct pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        dropClient();
        conn_ = ::accept(listener_, nullptr, nullptr);
        ++accepted;
        return conn_ >= 0;
    }
    // Waits up to 200 ms for a connection without accepting it; a false answer takes the whole
    // wait.
    bool pending() const
    {
        struct pollfd p = {listener_, POLLIN, 0};
        return poll(&p, 1, 200) == 1;
    }
    void send(const std::string &bytes) { ASSERT_EQ(::send(conn_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }
    // want is a lower mark, not a cap: one recv may bring up to 256 bytes and all are returned.
    // Less comes back when the time runs out or the other side closes.
    std::string receive(size_t want, int timeoutMs = 5000)
    {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {conn_, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                char buf[256];
                ssize_t n = recv(conn_, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
        }
        return got;
    }
    // Resetting to -1 lets the destructor and the next accept call this again without closing a
    // descriptor number that may have been reused.
    void dropClient()
    {
        if (conn_ >= 0)
            close(conn_);
        conn_ = -1;
    }
    int accepted = 0;

private:
    int listener_ = -1;
    int conn_ = -1;
};

class Interproc : public ::testing::Test
{
protected:
    TempRoot root;
    // Built from root, so it must stay declared after it: members are initialised in the order of
    // declaration.
    std::string sock = root.path("/tmp/wifi.sock");
};
}

TEST_F(Interproc, NotOpenDoesNothing)
{
    interproc link;
    // Filled beforehand to show that a read on a link never opened leaves both strings untouched.
    std::string cmd = "c", payload = "p";
    EXPECT_FALSE(link.isConnected());
    EXPECT_FALSE(link.writeCommand("get_mac", ""));
    EXPECT_FALSE(link.readCommand(cmd, payload));
    EXPECT_EQ(cmd, "c");
    EXPECT_EQ(payload, "p");
    EXPECT_FALSE(link.proc_connect(false, sock.c_str())); // no daemon
    // Now something exists at the path but is no socket, which is refused with a message, unlike
    // the missing path above.
    root.writeFile("/tmp/wifi.sock", "plain file");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(link.proc_connect(false, sock.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not a socket\n");
}

TEST_F(Interproc, WritesFramesExactly)
{
    RawPeer peer(sock);
    interproc link;
    ASSERT_TRUE(link.proc_connect(false, sock.c_str()));
    ASSERT_TRUE(peer.accept());
    EXPECT_TRUE(link.writeCommand("get_mac", ""));
    EXPECT_EQ(peer.receive(12), "get_mac;;;;\x1b\n");
    // A single ";" inside the payload goes out as it is; only the double one separates.
    EXPECT_TRUE(link.writeCommand("set_ssid", "a;b c"));
    EXPECT_EQ(peer.receive(20), "set_ssid;;a;b c;;\x1b\n");
}

TEST_F(Interproc, ReadsFramesAsTheReaderRulesSay)
{
    // The payload ends at the first ";;", so "a;;;" gives "a" and later text is dropped, while a
    // single ";" stays in it. In the command a single ";" vanishes: "ge;t" gives "get". A newline
    // ends a frame that has no separator, leaving the escape byte in the command, but inside a
    // payload it is kept.
    struct Case {
        std::string wire, cmd, payload;
    } cases[] = {
        {"get_mac;;;;\x1b\n", "get_mac", ""},
        {"get_mac;;00:1d:c9;;\x1b\n", "get_mac", "00:1d:c9"},
        {"c;;a;b;;\x1b\n", "c", "a;b"},
        {"c;;a;;;\x1b\n", "c", "a"},
        {"c;;a;;rest dropped;;\x1b\n", "c", "a"},
        {"ge;t;;x;;\x1b\n", "get", "x"},
        {"abc\x1b\n", "abc\x1b", ""},
        {"c;;multi\nline;;\x1b\n", "c", "multi\nline"},
    };
    RawPeer peer(sock);
    interproc link;
    ASSERT_TRUE(link.proc_connect(false, sock.c_str()));
    ASSERT_TRUE(peer.accept());
    // All cases share one link, so a read that left bytes of its frame behind would spoil the next
    // case.
    for (const auto &c : cases) {
        peer.send(c.wire);
        std::string cmd, payload;
        ASSERT_TRUE(link.readCommand(cmd, payload)) << c.wire;
        EXPECT_EQ(cmd, c.cmd) << c.wire;
        EXPECT_EQ(payload, c.payload) << c.wire;
    }
}

TEST_F(Interproc, FramesTogetherAndInPieces)
{
    RawPeer peer(sock);
    interproc link;
    ASSERT_TRUE(link.proc_connect(false, sock.c_str()));
    ASSERT_TRUE(peer.accept());
    std::string cmd, payload;
    // Both frames may arrive in one read; the second must still be there for the next call.
    peer.send("one;;1;;\x1b\ntwo;;2;;\x1b\n");
    ASSERT_TRUE(link.readCommand(cmd, payload));
    EXPECT_EQ(cmd + payload, "one1");
    ASSERT_TRUE(link.readCommand(cmd, payload));
    EXPECT_EQ(cmd + payload, "two2");

    // The frame's 12 bytes arrive one by one, 5 ms apart, so the reader has to put them together
    // over many reads.
    std::thread slow([&] {
        for (char ch : std::string("three;;3;;\x1b\n")) {
            peer.send(std::string(1, ch));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_TRUE(link.readCommand(cmd, payload));
    slow.join();
    EXPECT_EQ(cmd + payload, "three3");
}

TEST_F(Interproc, PeerClosingMidFrameAndReconnect)
{
    RawPeer peer(sock);
    interproc link;
    ASSERT_TRUE(link.proc_connect(false, sock.c_str()));
    ASSERT_TRUE(peer.accept());
    // Connecting an open link reports success but must not dial again, which the empty queue of
    // the listener proves.
    EXPECT_TRUE(link.proc_connect(false, sock.c_str())) << "open link stays";
    EXPECT_FALSE(peer.pending()) << "no second connection while open";

    peer.send("get_ip;;10.0");
    peer.dropClient();
    std::string cmd, payload;
    // A frame cut off by the close is a failure, yet the parts read so far are handed out and the
    // link counts as closed.
    EXPECT_FALSE(link.readCommand(cmd, payload));
    EXPECT_EQ(cmd, "get_ip");
    EXPECT_EQ(payload, "10.0");
    EXPECT_FALSE(link.isConnected());

    ASSERT_TRUE(link.proc_connect(false, sock.c_str()));
    ASSERT_TRUE(peer.accept());
    peer.send("get_ip;;10.0.0.2;;\x1b\n");
    ASSERT_TRUE(link.readCommand(cmd, payload));
    EXPECT_EQ(payload, "10.0.0.2");
}

TEST_F(Interproc, ReplyWaitIsBoundedThenLinkReconnects)
{
    RawPeer peer(sock);
    interproc link; // default bound
    ASSERT_TRUE(link.proc_connect(false, sock.c_str()));
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(link.writeCommand("get_status", ""));
    // The connection stays open here, so only the reader's own time bound can end the wait; the
    // test accepts anything under 10 seconds.
    peer.send("get_sta"); // a reply that never completes
    std::string cmd, payload;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.readCommand(cmd, payload));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(cmd, "get_sta");
    EXPECT_FALSE(link.isConnected());
    // The request was never read by the peer, so it still lies in the socket's buffer after the
    // client has closed.
    EXPECT_EQ(peer.receive(1, 1000), "get_status;;;;\x1b\n") << "peer sees the close after the request";

    ASSERT_TRUE(link.proc_connect(false, sock.c_str()));
    ASSERT_TRUE(peer.accept());
    // The second accept shows a fresh connection, so the half reply "get_sta" cannot mix with the
    // new one.
    EXPECT_EQ(peer.accepted, 2);
    peer.send("get_status;;ok;;\x1b\n");
    ASSERT_TRUE(link.readCommand(cmd, payload));
    EXPECT_EQ(payload, "ok");
}

TEST_F(Interproc, WritingToAGonePeerDoesNotKillTheProcess)
{
    // With the default action a SIGPIPE would end the test program itself, so reaching the checks
    // below is part of the proof. The results of the writes are not looked at.
    signal(SIGPIPE, SIG_DFL);
    RawPeer peer(sock);
    interproc link;
    ASSERT_TRUE(link.proc_connect(false, sock.c_str()));
    ASSERT_TRUE(peer.accept());
    peer.dropClient();
    for (int i = 0; i < 5; ++i)
        link.writeCommand("get_mac", std::string(1000, 'x'));
    std::string cmd, payload;
    EXPECT_FALSE(link.readCommand(cmd, payload));
    EXPECT_FALSE(link.isConnected());
}

TEST_F(Interproc, OwnServerSideServesAClient)
{
    interproc server(0);
    ASSERT_TRUE(server.proc_connect(true, sock.c_str()));
    // Listening alone is not a connection; that comes with waitForConnection.
    EXPECT_FALSE(server.isConnected());
    std::thread serve([&] {
        testing::internal::CaptureStdout();
        bool ok = server.waitForConnection();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, "found client\n");
        std::string cmd, payload;
        // Echoes each command with "!" added to its payload, or "ack" for an empty one, until a
        // read fails.
        while (server.readCommand(cmd, payload))
            server.writeCommand(cmd, payload == "" ? "ack" : payload + "!");
    });
    interproc client;
    ASSERT_TRUE(waitFor([&] { return client.proc_connect(false, sock.c_str()); }, 5000));
    std::string cmd, payload;
    ASSERT_TRUE(client.writeCommand("set_mode", ""));
    ASSERT_TRUE(client.readCommand(cmd, payload));
    EXPECT_EQ(cmd, "set_mode");
    EXPECT_EQ(payload, "ack");
    ASSERT_TRUE(client.writeCommand("echo", "hi"));
    ASSERT_TRUE(client.readCommand(cmd, payload));
    EXPECT_EQ(payload, "hi!");
    // This ends the server's read loop; without it the join below could wait on a server still
    // reading.
    client.disconnect();
    serve.join();
    EXPECT_FALSE(server.isConnected());
}

TEST_F(Interproc, TooLongPathIsRefused)
{
    interproc link;
    // A Unix socket address on Linux holds 108 bytes of path, and the 120 letters alone exceed
    // that. Both the client and the server side must refuse it.
    std::string longPath = root.path("/tmp/") + std::string(120, 'x');
    EXPECT_FALSE(link.proc_connect(false, longPath.c_str()));
    EXPECT_FALSE(link.proc_connect(true, longPath.c_str()));
}
