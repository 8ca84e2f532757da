// The body button of the two pages that host it (the diagnostics connection
// screen and the auxiliary equipment page) reads the body list only under
// its lock: while a load holds the list (reordered, renamed, grown) the
// button is blank and a tap picks nothing; the page's next tick fills it.
#include "CfgFixture.h"

#include "ListButton.h"
#include "auxspread_c.h"
#include "wifi.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using BodyButtonHosts = CfgFixture;

TEST_F(BodyButtonHosts, BlankWhileALoadHoldsTheListAndFilledOnTheNextTick)
{
    struct Host {
        const char *name;
        std::function<void()> make;
        std::function<ListButton *()> button;
        std::function<void()> refresh; // what the page does when told to show the list again
        std::function<void()> tick;    // its next refresh
    };
    std::unique_ptr<wifi> screen;
    auxspread_c *aux = nullptr;
    const Host hosts[] = {
        {"diagnostics connection screen",
         [&] {
             screen.reset(new wifi(corePtr, host()));
             screen->show();
         },
         [&] { return qobject_cast<ListButton *>(screen->named("body")); },
         [&] {
             core->runtime.fullGuiRefresh = true;
             screen->slowUpdate();
         },
         [&] { screen->slowUpdate(); }},
        {"auxiliary equipment page", [&] { aux = pageOf<auxspread_c>(); },
         [&] { return child<ListButton>(aux, "body"); }, [&] { aux->updateStatic(); },
         [&] {
             aux->update();
             child<ListButton>(aux, "body")->process();
         }},
    };
    for (const Host &h : hosts) {
        SCOPED_TRACE(h.name);
        core->body.resize(1);
        core->body[0].name = "Dump";
        core->spreader.gen.bodyIndex = 0;
        core->spreader.gen.bodyChanged = false;
        h.make();
        h.refresh();
        ListButton *button = h.button();
        ASSERT_NE(button, nullptr);
        ASSERT_EQ(button->text(), "Body: Dump");

        // A load swaps a new list in on another thread and holds it.
        std::atomic<bool> held{false}, letGo{false};
        std::thread load([&] {
            core->listLock.lock();
            std::vector<Body> fresh(2);
            fresh[0].name = "Plow";
            fresh[1].name = "Tanker";
            core->body.swap(fresh);
            held = true;
            while (!letGo)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            core->listLock.unlock();
        });
        while (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h.refresh();
        const QString shown = button->text();
        const bool enabled = button->isEnabled();
        QTest::mouseClick(button, Qt::LeftButton);
        const unsigned index = core->spreader.gen.bodyIndex;
        letGo = true;
        load.join();
        EXPECT_EQ(shown, "") << "no name from either list";
        EXPECT_FALSE(enabled);
        EXPECT_EQ(index, 0u) << "a tap on the blank button moved the body";
        EXPECT_FALSE(core->spreader.gen.bodyChanged);

        h.tick();
        EXPECT_EQ(button->text(), "Body: Plow");
        EXPECT_TRUE(button->isEnabled());
        tap(button);
        EXPECT_EQ(core->spreader.gen.bodyIndex, 1);
        EXPECT_TRUE(core->spreader.gen.bodyChanged);
        EXPECT_EQ(button->text(), "Body: Tanker");
    }
}

} // namespace
