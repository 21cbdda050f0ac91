#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent_server/JSONLine.h"
#include "app/agent_server/MCP.h"
#include "app/agent_server/MCPServer.h"
#include "tests/agent_server/FuzzCorpus.h"
#include "tests/agent_server/SocketClient.h"
#include "tests/support/TestSupport.h"

using nlohmann::json;

// The hostile corpus against the real server over a real socket, one line at a time, each
// followed by a marker request: whatever came back before the marker's reply is that line's
// answer. Every answer keeps the protocol's rules, a line gets exactly one answer when the shared
// reply rule (the bridge's too) says it expects one and none otherwise, clients that leave
// mid-line hurt nobody, and the server is still serving at the end.
TEST(MCPServerFuzz, AnswersHostileLinesByTheRulesAndKeepsServing) {
    testsupport::TemporaryHome home;
    testsupport::ensureApplication();
    ToolRegistry tools;
    MCPServer server(tools);
    server.start();
    ASSERT_TRUE(server.isListening());
    SocketClient client(MCP::socketURL());
    ASSERT_TRUE(client.connected());

    const auto lines = fuzz::corpus(fuzz::corpusSize(8000));
    std::size_t answered = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        const auto marker = "m" + std::to_string(i);
        client.send(line + "\n" + R"({"jsonrpc":"2.0","method":"ping","id":")" + marker + "\"}\n");
        std::vector<std::string> replies;
        for (;;) {
            const auto got = client.lines(1, std::chrono::seconds(20));
            ASSERT_EQ(got.size(), 1u)
                << "no answer to the marker after line " << i << ": " << line.substr(0, 200);
            if (got[0].find("\"" + marker + "\"") != std::string::npos)
                break;
            replies.push_back(got[0]);
        }
        SCOPED_TRACE("line " + std::to_string(i) + ": " + line.substr(0, 200));
        ASSERT_EQ(replies.size(), JSONLine::expectsAnswer(line) ? 1u : 0u);
        for (const auto& reply : replies)
            ASSERT_EQ(fuzz::replyProblem(reply), "") << reply.substr(0, 300);
        answered += replies.size();

        if (i % 400 == 0) {
            // Another client leaves in the middle of a line.
            SocketClient leaving(MCP::socketURL());
            leaving.send(line.substr(0, line.size() / 2));
            ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 2; }));
        }
    }
    EXPECT_GT(answered, lines.size() / 2);
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.connectionCount().get() == 1; }));
    client.send(R"({"jsonrpc":"2.0","id":"last","method":"ping"})"
                "\n");
    const auto last = client.lines(1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(json::parse(last[0]), json::parse(R"({"jsonrpc":"2.0","id":"last","result":{}})"));
}
