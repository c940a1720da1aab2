/*
 * Checks the planned refresh commands for a known user, for no user and for a partial search path,
 * without starting any of them. render turns each entry into one line with a "user:" or "root:"
 * prefix, so a single vector comparison covers the words, the account and the order.
 */
#include "caches.h"

#include <gtest/gtest.h>
#include <set>

namespace {
std::vector<std::string> render(const std::vector<ComandoCache>& plan) {
    std::vector<std::string> out;
    for (const auto& c : plan) {
        std::string line = c.comoUsuario ? "user:" : "root:";
        for (const auto& w : c.words)
            line += " " + w;
        out.push_back(line);
    }
    return out;
}
} // namespace

TEST(Caches, PlanWithAndWithoutUser) {
    auto all = [](const std::string&) { return true; };
    EXPECT_EQ(render(planoCaches("ana", all)),
              (std::vector<std::string>{"root: update-desktop-database /usr/share/applications",
                                        "root: gtk-update-icon-cache -f -t /usr/share/icons/hicolor",
                                        "user: kbuildsycoca6 --noincremental",
                                        "user: kbuildsycoca5 --noincremental", "user: xfce4-panel -r",
                                        "user: mate-panel --reset"}));
    // With an empty user the two KDE lines change from "user:" to "root:" and the two panel lines
    // go, which leaves four of six.
    EXPECT_EQ(render(planoCaches("", all)),
              (std::vector<std::string>{"root: update-desktop-database /usr/share/applications",
                                        "root: gtk-update-icon-cache -f -t /usr/share/icons/hicolor",
                                        "root: kbuildsycoca6 --noincremental",
                                        "root: kbuildsycoca5 --noincremental"}));
    // One name comes from the fixed list and one from the panel checks, so both places that ask
    // the predicate are exercised.
    std::set<std::string> some = {"kbuildsycoca5", "mate-panel"};
    auto onSome = [&](const std::string& p) { return some.count(p) > 0; };
    EXPECT_EQ(render(planoCaches("ana", onSome)),
              (std::vector<std::string>{"user: kbuildsycoca5 --noincremental", "user: mate-panel --reset"}));
    EXPECT_TRUE(planoCaches("ana", [](const std::string&) { return false; }).empty());
}
