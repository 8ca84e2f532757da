#include "ModuleFixture.h"

#include <thread>

#include "ChildProcess.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using Req = SimWifiModule::HttpRequest;
using Rep = SimWifiModule::HttpReply;

TEST_F(ModuleTest, HttpServerAndPortForms)
{
    initOnline();
    sim.setHttpHandler([](const Req &) { return Rep{200, "OK", "fine", '0'}; });
    struct {
        std::string server;
        bool ssl;
        std::string host, port;
    } cases[] = {{"logs.example.com:8443", true, "logs.example.com", "8443"},
                 {"logs.example.com", true, "logs.example.com", "443"},
                 {"plain.example.com", false, "plain.example.com", "80"}};
    for (const auto &c : cases) {
        std::string resp;
        EXPECT_TRUE(drv->sendHttpData(c.server, "/x", nullptr, &resp, false, c.ssl, 10));
        EXPECT_EQ(resp, "fine");
        Req r = sim.httpRequests().back();
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.ssl, c.ssl);
        EXPECT_EQ(r.headers.at(11), c.host);
    }
}

TEST_F(ModuleTest, HttpHeadersAreSentOnlyOnChange)
{
    initOnline();
    sim.setHttpHandler([](const Req &r) { return Rep{200, "OK", "echo:" + r.body, '0'}; });
    std::string body = "a=1&b=2", resp;
    ASSERT_TRUE(drv->sendHttpData("srv.example", "/post", &body, &resp, true, true, 10));
    EXPECT_EQ(resp, "echo:a=1&b=2");
    ASSERT_TRUE(drv->sendHttpData("srv.example", "/post", &body, &resp, true, true, 10));
    EXPECT_EQ(commandsFrom("AT+HTTPCONF=7,").size(), 1u);
    EXPECT_EQ(commandsFrom("AT+HTTPCONF=5,").size(), 2u);
    EXPECT_EQ(commandsFrom("AT+HTTPCONF=20,GS1k").size(), 1u);
    EXPECT_EQ(commandsFrom("AT+HTTPCONF=3,keep-alive").size(), 1u);
    EXPECT_EQ(commandsFrom("AT+HTTPCONF=11,srv.example").size(), 1u);

    Req r = sim.httpRequests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/post");
    EXPECT_EQ(r.headers.at(5), "7");
    EXPECT_EQ(r.headers.at(7), "application/x-www-form-urlencoded");

    // A plain request removes both content headers; the next post sets both again.
    sim.clearCommands();
    ASSERT_TRUE(drv->sendHttpData("srv.example", "/get?q=1", nullptr, &resp, false, true, 10));
    EXPECT_EQ(commandsFrom("AT+HTTPCONFDEL=").size(), 2u);
    EXPECT_EQ(sim.httpRequests().back().headers.count(5), 0u);
    EXPECT_EQ(sim.httpRequests().back().path, "/get?q=1");
    ASSERT_TRUE(drv->sendHttpData("srv.example", "/post", &body, &resp, true, true, 10));
    EXPECT_EQ(commandsFrom("AT+HTTPCONF=7,").size(), 1u);
    EXPECT_EQ(commandsFrom("AT+HTTPCONF=5,").size(), 1u);
    // Every exchange that reached the reply closes the connections.
    EXPECT_EQ(commandsFrom("AT+NCLOSEALL").size(), 2u);
}

TEST_F(ModuleTest, HttpFixedHeaderFailureIsRetriedWhole)
{
    initOnline();
    sim.setHttpHandler([](const Req &) { return Rep{200, "OK", "", '0'}; });
    sim.failCommand("AT+HTTPCONF=3,", "1");
    std::string resp;
    EXPECT_FALSE(drv->sendHttpData("srv.example", "/", nullptr, &resp, false, true, 10));
    EXPECT_NE(logText().find("Could not set header: AT+HTTPCONF=3,keep-alive"), std::string::npos);
    EXPECT_TRUE(sim.httpRequests().empty());
    sim.clearOverrides();
    sim.clearCommands();
    EXPECT_TRUE(drv->sendHttpData("srv.example", "/", nullptr, &resp, false, true, 10));
    EXPECT_EQ(commandsFrom("AT+HTTPCONF=20,").size(), 1u);
    EXPECT_EQ(commandsFrom("AT+HTTPCONFDEL=").size(), 2u);
    EXPECT_EQ(commandsFrom("AT+HTTPCONF=3,").size(), 1u);

    // A header removal answered with an unexpected code fails the request.
    gs1000 fresh(log);
    ASSERT_TRUE(fresh.init(sim.device(), 115200));
    sim.failCommand("AT+HTTPCONFDEL=5", "4");
    EXPECT_FALSE(fresh.sendHttpData("srv.example", "/", nullptr, &resp, false, true, 10));
    EXPECT_NE(logText().find("Could not reset header: AT+HTTPCONFDEL=5"), std::string::npos);
}

TEST_F(ModuleTest, HttpReplyBodyForms)
{
    initOnline();
    std::string big(3000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    struct {
        Rep rep;
        int chunk;
        bool ok;
        std::string resp;
    } cases[] = {
        {{200, "OK", "{\"a\":1}", '0'}, 1024, true, "{\"a\":1}"},
        // Header lines go; a status other than 200 stays in front.
        {{404, "Not Found", "gone", '0'}, 1024, true, "404 Not Found\r\ngone"},
        // A closing failure code is a failed exchange.
        {{200, "OK", "body", '1'}, 1024, false, "body"},
        // The module's reset banner inside the server's body is only text.
        {{200, "OK", "x Serial2WiFi APP Reset- y", '0'}, 9, true, "x Serial2WiFi APP Reset- y"},
        // A body that repeats the status line is kept whole.
        {{200, "OK", "200 OK\r\nagain", '0'}, 1024, true, "200 OK\r\nagain"},
        {{200, "OK", big, '0'}, 3100, true, big},
        {{200, "OK", big, '0'}, 100, true, big},
    };
    // The module's status line, with or without the protocol name in front.
    for (auto form : {SimWifiModule::StatusLine::CODE_ONLY, SimWifiModule::StatusLine::WITH_VERSION})
    for (const auto &c : cases) {
        sim.setHttpStatusLine(form);
        const bool versioned = form == SimWifiModule::StatusLine::WITH_VERSION;
        sim.setHttpChunkSize(c.chunk);
        Rep rep = c.rep;
        sim.setHttpHandler([rep](const Req &) { return rep; });
        std::string resp;
        EXPECT_EQ(drv->sendHttpData("srv.example", "/", nullptr, &resp, false, true, 10), c.ok);
        EXPECT_EQ(resp, (versioned && c.rep.status != 200 ? "HTTP/1.1 " : "") + c.resp)
            << c.rep.status << " chunk " << c.chunk << (versioned ? " with version" : "");
        EXPECT_FALSE(drv->gotReset());
    }
    // Without a status line in front, lines that look like headers are the server's text.
    sim.replyRaw("at+httpsend=", "\x1bH00009a: b\r\n\r\nc\r\n0\r\n");
    std::string resp;
    EXPECT_TRUE(drv->sendHttpData("srv.example", "/", nullptr, &resp, false, true, 10));
    EXPECT_EQ(resp, "a: b\r\n\r\nc");
    // The module's own form: the bare status line, then a body that holds a
    // "name: value" line and a blank line. All of the body is the server's.
    sim.replyRaw("at+httpsend=", "\x1bH00017200 OK\r\na: b\r\n\r\nc\r\n0\r\n");
    EXPECT_TRUE(drv->sendHttpData("srv.example", "/", nullptr, &resp, false, true, 10));
    EXPECT_EQ(resp, "a: b\r\n\r\nc");
}

TEST_F(ModuleTest, HttpAcceptLineAtTheBufferEndStaysInside)
{
    initOnline();
    // The module's text before it takes the body fills the reply buffer to
    // its last byte with the accept line; the final result line follows.
    sim.replyRaw("at+httpsend=", std::string(1024 - 5, 'x') + "\r\n0\r\n" + "\x1bH00004done\r\n0\r\n");
    std::string body = "k=v", resp;
    EXPECT_TRUE(drv->sendHttpData("srv.example", "/", &body, &resp, true, true, 10));
    EXPECT_EQ(resp, "done");
}

TEST_F(ModuleTest, HttpFailures)
{
    initOnline();
    sim.setHttpHandler([](const Req &) { return Rep{200, "OK", "x", '0'}; });
    std::string body = "k=v", resp;

    sim.failCommand("at+httpopen=", "1");
    EXPECT_FALSE(drv->sendHttpData("srv.example", "/", &body, &resp, true, true, 10));
    EXPECT_NE(logText().find("Could not open connection to server: srv.example"), std::string::npos);
    EXPECT_TRUE(commandsFrom("AT+NCLOSEALL").empty());

    // The module refuses the body.
    sim.clearOverrides();
    sim.replyRaw("at+httpsend=", "\r\n1\r\n");
    sim.clearCommands();
    EXPECT_FALSE(drv->sendHttpData("srv.example", "/", &body, &resp, true, true, 10));
    EXPECT_EQ(commandsFrom("AT+NCLOSEALL").size(), 1u);

    // The module restarts in the middle of the reply.
    sim.replyRaw("at+httpsend=", "\r\nSerial2WiFi APP Reset-\r\n");
    sim.clearCommands();
    EXPECT_FALSE(drv->sendHttpData("srv.example", "/", nullptr, &resp, false, true, 10));
    EXPECT_TRUE(drv->gotReset());
    EXPECT_TRUE(commandsFrom("AT+NCLOSEALL").empty());
}

TEST_F(ModuleTest, HttpTimeLimitFlushesWithFiller)
{
    initOnline();
    // Reply chunks arrive but the closing result line never does.
    sim.setHttpHandler([](const Req &) { return Rep{200, "OK", "partial", 0}; });
    std::string body(400, 'b'), resp;
    EXPECT_FALSE(drv->sendHttpData("srv.example", "/", &body, &resp, true, true, 1));
    EXPECT_EQ(resp, "partial");
    auto filler = commandsFrom("aaaa");
    ASSERT_EQ(filler.size(), 1u);
    EXPECT_EQ(filler[0], std::string(1600, 'a'));
    // The line carries the filler first.
    EXPECT_TRUE(waitFor([&] { return commandsFrom("AT+NCLOSEALL").size() == 1u; }, 5000));

    // An empty body sends no filler.
    sim.clearCommands();
    EXPECT_FALSE(drv->sendHttpData("srv.example", "/", nullptr, &resp, false, true, 1));
    EXPECT_TRUE(commandsFrom("aaaa").empty());

    // A large body does not make the filler large: minutes on the serial line.
    sim.clearCommands();
    std::string large(100000, 'b');
    EXPECT_FALSE(drv->sendHttpData("srv.example", "/", &large, &resp, true, true, 1));
    size_t fillerBytes = 0;
    for (const std::string &c : commandsFrom("aaaa"))
        fillerBytes += c.size();
    EXPECT_GT(fillerBytes, 0u);
    EXPECT_LE(fillerBytes, 1600u);
}

TEST_F(ModuleTest, HttpMultipartUpload)
{
    initOnline();
    sim.setHttpHandler([](const Req &) { return Rep{200, "OK", "stored", '0'}; });
    std::string data = "line1\nline2\n", resp;
    ASSERT_TRUE(drv->sendHttpFile("srv.example", "/upload", "log.txt", &data, &resp, true, 10));
    EXPECT_EQ(resp, "stored");
    Req r = sim.httpRequests().back();
    EXPECT_EQ(r.method, "POST");
    const std::string type = r.headers.at(7);
    const std::string prefix = "multipart/form-data; boundary=----ZIDavover";
    ASSERT_EQ(type.compare(0, prefix.size(), prefix), 0);
    std::string boundary = type.substr(std::string("multipart/form-data; boundary=").size());
    std::string want = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; "
                       "filename=\"log.txt\"\r\nContent-Type: text/plain\r\n\r\n" + data +
                       "\r\n--" + boundary + "--";
    EXPECT_EQ(r.body, want);
    EXPECT_EQ(r.headers.at(5), std::to_string(want.size()));
}

TEST_F(ModuleTest, SslSwitchAndCertificate)
{
    initConfigured();
    EXPECT_TRUE(drv->setSSLVerification(false));
    EXPECT_TRUE(drv->setSSLVerification(true));
    EXPECT_EQ(commandsFrom("at+srvvalidationen="),
              (std::vector<std::string>{"at+srvvalidationen=1", "at+srvvalidationen=0"}));

    // 98 bytes and the line feed the reader adds.
    root.writeFile("/tmp/short.pem", std::string(98, 'c'));
    sim.clearCommands();
    EXPECT_FALSE(drv->setSSLCertificate(root.path("/tmp/short.pem"), false));
    auto cmds = sim.commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].compare(0, 11, "at+settime="), 0);
    EXPECT_EQ(cmds[1], "at+tcertdel=cacert");

    std::string pem = "-----BEGIN CERTIFICATE-----\n" + std::string(120, 'Q') +
                      "\n-----END CERTIFICATE-----";
    root.writeFile("/tmp/ca.pem", pem);
    pem += "\n"; // the text reader ends every line with one
    EXPECT_TRUE(drv->setSSLCertificate(root.path("/tmp/ca.pem"), false));
    EXPECT_EQ(commandsFrom("at+tcertadd=").back(),
              "at+tcertadd=cacert,1," + std::to_string(pem.size()) + ",1");
    EXPECT_EQ(sim.certificate(), pem);

    sim.failCommand("at+tcertadd=", "1");
    sim.clearCommands();
    EXPECT_FALSE(drv->setSSLCertificate(root.path("/tmp/ca.pem"), true));
    EXPECT_EQ(commandsFrom("at+tcertadd=").size(), 3u); // tried again
    EXPECT_FALSE(drv->certificateInstalled());
}

// The certificate file is sent to the module only as a plain file of a
// certificate's size; a FIFO in its place is never waited on.
TEST_F(ModuleTest, CertificateIsReadWithinItsBound)
{
    initConfigured();
    const std::string path = root.path("/tmp/ca.pem");
    auto pem = [](size_t size) {
        const std::string head = "-----BEGIN CERTIFICATE-----\n", tail = "\n-----END CERTIFICATE-----";
        return head + std::string(size - head.size() - tail.size(), 'Q') + tail;
    };
    struct Case {
        const char *name;
        std::function<void()> lay;
        bool sent;
    } cases[] = {
        {"as large as a certificate may be", [&] { root.writeFile("/tmp/ca.pem", pem(gs1000::MAX_CERT_BYTES)); }, true},
        {"one byte larger", [&] { root.writeFile("/tmp/ca.pem", pem(gs1000::MAX_CERT_BYTES + 1)); }, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        ASSERT_NO_FATAL_FAILURE(c.lay());
        sim.clearCommands();
        std::atomic<bool> done{false}, released{false};
        std::thread releaser([&] {
            for (int i = 0; i < 250 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (done)
                return;
            // Lets a reader that waits for a writer go, so a failing test ends.
            released = true;
            int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0)
                ::close(w);
        });
        const bool installed = drv->setSSLCertificate(path, false);
        done = true;
        releaser.join();
        EXPECT_FALSE(released) << "waited on the certificate file";
        EXPECT_EQ(installed, c.sent);
        EXPECT_EQ(!commandsFrom("at+tcertadd=").empty(), c.sent);
    }
    std::remove(path.c_str());
}

// The module answers the certificate's bytes with its result line in the
// form its mode gives: a digit once numeric codes are set.
TEST_F(ModuleTest, CertificateReplyFormAndRetry)
{
    std::string pem = "-----BEGIN CERTIFICATE-----\n" + std::string(120, 'Q') + "\n-----END CERTIFICATE-----";
    root.writeFile("/tmp/ca.pem", pem);
    for (bool numeric : {true, false}) {
        SimWifiModule module;
        gs1000 g(log);
        module.setConfigured(numeric);
        ASSERT_TRUE(gs1000Access::open(g, module.device()));
        EXPECT_TRUE(g.setSSLCertificate(root.path("/tmp/ca.pem"), false)) << numeric;
        EXPECT_TRUE(g.certificateInstalled());
        EXPECT_EQ(module.certificate(), pem + "\n");
    }
    openOnly();
    // One refused attempt is followed by another.
    sim.setConfigured(true);
    sim.replyRawOnce("at+tcertadd=", "\r\n1\r\n");
    sim.clearCommands();
    EXPECT_TRUE(drv->setSSLCertificate(root.path("/tmp/ca.pem"), false));
    EXPECT_GE(commandsFrom("at+tcertadd=").size(), 2u);
}

// The module opens HTTP only over a joined network, and HTTPS only while the
// server certificate check is on and a CA certificate is installed.
TEST_F(ModuleTest, HttpNeedsANetworkAndHttpsTheCertificateCheck)
{
    initOnline();
    sim.setHttpHandler([](const Req &) { return Rep{200, "OK", "fine", '0'}; });
    struct Step {
        const char *what;
        std::function<void()> change;
        bool ssl, ok;
        int refusals; // HTTPS refusals so far
    } steps[] = {
        {"joined, checked", [] {}, true, true, 0},
        {"check off", [&] { ASSERT_TRUE(drv->setSSLVerification(true)); }, true, false, 1},
        {"plain HTTP needs no check", [] {}, false, true, 1},
        {"check on again", [&] { ASSERT_TRUE(drv->setSSLVerification(false)); }, true, true, 1},
        {"network lost", [&] { sim.dropAssociation(); }, false, false, 1},
        {"joined again", [&] { sim.setAssociated("Depot WiFi"); }, true, true, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        std::string resp;
        EXPECT_EQ(drv->sendHttpData("srv.example", "/", nullptr, &resp, false, s.ssl, 5), s.ok);
        EXPECT_EQ(resp, s.ok ? "fine" : "");
        EXPECT_EQ(sim.httpsRefusals(), s.refusals);
    }
    EXPECT_EQ(sim.httpRequests().size(), 4u);
}
