#include "answers.h"
#include "autostart.h"

#include <ext/stdio_filebuf.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {
// A reader may outlive the call that started it, so its stream lives as long as the test program (and
// stays reachable, for the leak checker).
template <class T, class... A> T& keptForever(A&&... args) {
    static auto* kept = new std::vector<std::shared_ptr<void>>();
    auto p = std::make_shared<T>(std::forward<A>(args)...);
    kept->push_back(p);
    return *p;
}
} // namespace

TEST(Answers, NormalisedAndDeclined) {
    struct Case {
        std::string typed;
        bool declines;
    };
    const Case cases[] = {{"", false},     {"n", true},  {"N", true},     {"Não", true},
                          {"NÃO", true},   {"NO", true}, {"nao", true},   {" n \r", true},
                          {"nada", false}, {"s", false}, {"nope", false}, {"Sim", false}};
    for (const auto& c : cases)
        EXPECT_EQ(respostaNegativa(normalizarResposta(c.typed)), c.declines) << "[" << c.typed << "]";
    EXPECT_EQ(normalizarResposta("ÀÉÍÓÚÇ×"), "àéíóúç×");
}

TEST(Answers, TheReinstallAnswerIsItsFirstWord) {
    struct Case {
        std::string typed;
        bool declines;
    };
    const Case cases[] = {
        {"n foo", true}, {"  NÃO quero\r", true}, {"no\tthanks", true}, {"nfoo", false}, {"sim n", false},
        {"", false},     {"   ", false},          {"n", true},          {"s n", false}};
    for (const auto& c : cases)
        EXPECT_EQ(recusaReinstalacao(c.typed), c.declines) << "[" << c.typed << "]";
}

TEST(AutostartAnswer, OneLineFromTheStream) {
    struct Case {
        std::string input;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"\n", ""},
        {"  NÃO \nsim\n", "não"},
        {"nada", "nada"}, // a last line without a new line counts
        {"", std::nullopt},
        {std::string(kMaxAnswerLine + 1, 'x') + "\n", std::nullopt}, // too long: a read error
    };
    for (const auto& c : cases) {
        auto& in = keptForever<std::istringstream>(c.input);
        auto timeout = c.want ? std::chrono::milliseconds(5s) : 200ms; // no answer: wait less
        EXPECT_EQ(aguardarResposta(in, timeout), c.want) << c.input.substr(0, 20);
    }
}

TEST(AutostartAnswer, NoAnswerInTimeLeavesTheReaderBehind) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto& buf = keptForever<__gnu_cxx::stdio_filebuf<char>>(fds[0], std::ios::in);
    auto& in = keptForever<std::istream>(&buf);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(aguardarResposta(in, 100ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // Nobody waits any more; a late answer must not disturb anything.
    ASSERT_EQ(::write(fds[1], "n\n", 2), 2);
}

// The reader blocked on standard input after the time-out neither keeps the process alive nor crashes it
// at exit, and nothing buffered by an earlier read of std::cin is lost.
TEST(AutostartAnswerDeathTest, AbandonedReaderOnStdinEndsWithTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int fds[2];
            if (::pipe(fds) != 0)
                std::exit(3);
            ::dup2(fds[0], 0);
            const std::string typed = "s\nNÃO\n"; // both lines arrive at once, the second stays buffered
            if (::write(fds[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
                std::exit(4);
            std::string first;
            std::getline(std::cin, first); // as the reinstall question does
            if (first != "s" || aguardarResposta(std::cin, 1s) != std::optional<std::string>("não"))
                std::exit(5);
            if (aguardarResposta(std::cin, 50ms).has_value()) // the write end stays open: no answer
                std::exit(6);
            std::cout << "done" << std::endl;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
