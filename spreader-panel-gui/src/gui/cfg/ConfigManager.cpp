/*
 * Holds the configuration pages in one stack and keeps them in step with the active body and the
 * loaded profile. The first load builds a fixed run of pages, then two body pages, then as many
 * function-group pages as the lists call for. Body and group pages point into lists that a profile
 * load replaces, so they are deleted and rebuilt, under listLock and not while a dialog is open.
 * Work that cannot be done at once is marked pending, and slowUpdate retries it while the screen
 * is visible. Each rebuild ends in settleCurrent, which picks the page to show.
 */
#include "ConfigManager.h"

#include "SettingRows.h"

#include "ButtonLabel.h"
#include "TextFit.h"
#include "cfgFrame.h"
#include "tvCore.h"

#include "datalogging1_c.h"
#include "datalogging2_c.h"
#include "datalogging3_c.h"
#include "profile_c.h"
#include "sys_c.h"
#include "wifi_c.h"

#include "global1_c.h"
#include "global2_c.h"
#include "spreader1_c.h"
#include "spreader2_c.h"
#include "spreader3_c.h"
#include "spreader4_c.h"
#include "liquid_c.h"
#include "antiice_c.h"
#include "auxspread_c.h"
#include "body_c.h"
#include "dynamic_c.h"

#include <QApplication>
#include <QStackedLayout>

#include <cstdio>

namespace {
// Lies past the end of the stack before load has run, so page() answers null for it and slowUpdate
// leaves the skip flags alone.
const uint8_t NOT_BUILT = 255;
// The lists are swapped in under listLock by a configuration load.
const int LIST_LOCK_MS = 200;
}

ConfigManager::ConfigManager(QCoreApplication *app, tvCore *&core, QWidget *parent)
    : Window(core, parent), cfgStack(new QStackedLayout), loaded(false), sprdPresetsPage(NOT_BUILT),
      antiIcePage(NOT_BUILT), dynamicCfgStart(NOT_BUILT), bodyCfgStart(NOT_BUILT), lastBody(0)
{
    ButtonLabel *title = new ButtonLabel("This is a title", this);
    title->setObjectName("cfg_title");
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(10, 10, 460, 30);
    namedObjects["title"] = title;
    connect(title, &ButtonLabel::clicked, this, &ConfigManager::toFirstPage);
    if (app)
        connect(this, &ConfigManager::quitApp, app, &QCoreApplication::quit);
}

ConfigManager::~ConfigManager()
{
    // The layout was made without a parent, so nothing else deletes it. Deleting it does not
    // delete the page widgets.
    delete cfgStack;
}

void ConfigManager::appendPage(cfgFrame *p)
{
    cfgStack->addWidget(p);
}

void ConfigManager::load()
{
    if (loaded)
        return;
    loaded = true;

    tvCore *&core = csys;
    appendPage(new sys_c(core, this));
    appendPage(new profile_c(core, this));
    appendPage(new datalogging1_c(core, this));
    appendPage(new datalogging2_c(core, this));
    appendPage(new datalogging3_c(core, this));
    appendPage(new wifi_c(core, this));
    appendPage(new global1_c(core, this));
    appendPage(new global2_c(core, this));
    appendPage(new spreader1_c(core, this));
    appendPage(new spreader2_c(core, this));
    appendPage(new spreader3_c(core, this));
    // Remembered right after the append, so the number follows the order of the calls: this is
    // index 10, the anti-ice page 13, the body pages 15 and 16, and the group pages start at 17.
    sprdPresetsPage = uint8_t(cfgStack->count() - 1);
    appendPage(new spreader4_c(core, this));
    appendPage(new liquid_c(core, this));
    appendPage(new antiice_c(core, this));
    antiIcePage = uint8_t(cfgStack->count() - 1);
    auxspread_c *aux = new auxspread_c(core, this);
    appendPage(aux);

    bodyCfgStart = uint8_t(cfgStack->count());
    lastBody = csys->spreader.gen.bodyIndex;
    // Blank body pages hold places 15 and 16, so dynamicCfgStart is right even when the lock below
    // cannot be had.
    appendPage(new body_c(nullptr, 0, core, this));
    appendPage(new body_c(nullptr, 1, core, this));

    dynamicCfgStart = uint8_t(cfgStack->count());
    // A load may be swapping the lists in: bound only under their lock.
    if (csys->listLock.tryLock(LIST_LOCK_MS)) {
        bindBodyPages();
        setupDynamicWindows();
        csys->listLock.unlock();
    } else {
        // The profile rebuild covers both the body and the group pages, so this one flag is
        // enough.
        pendingProfile = true;
    }

    cfgStack->setCurrentIndex(0);
    updateStatic();
}

void ConfigManager::setupDynamicWindows()
{
    // Page numbers count from 1, stack indexes from 0: with the group pages starting at index 17,
    // the first is numbered 18. A group with two pages takes 18 and 19, and the next group starts
    // at 20.
    int pageNum = dynamicCfgStart + 1;
    for (auto &group : csys->cylinders) {
        for (int cpage = 0;; ++cpage) {
            dynamic_c *p = new dynamic_c(&group.second, cpage, pageNum, csys, this);
            // A page that has nothing to show is dropped before it enters the stack, which also
            // ends its group without using up a number.
            if (p->canRemovePage()) {
                delete p;
                break;
            }
            const bool more = p->drawNextPage();
            appendPage(p);
            ++pageNum;
            if (!more)
                break;
        }
    }
}

void ConfigManager::setTitle(const QString &text)
{
    if (QLabel *title = qobject_cast<QLabel *>(named("title")))
        TextFit::setText(title, text);
}

void ConfigManager::nextPage()
{
    const int count = cfgStack->count();
    if (count == 0)
        return;
    // At most one full turn: a stack where every page is skipped stays put.
    for (int n = 0; n < count; ++n) {
        int next = cfgStack->currentIndex() + 1;
        if (next >= count)
            next = 0;
        cfgStack->setCurrentIndex(next);
        // The skip flags are those of the last slow tick. With the presets page skipped, a step
        // from index 9 passes 10 and stops at 11.
        if (!page(next)->skip)
            break;
    }
    updateStatic();
}

void ConfigManager::prevPage()
{
    const int count = cfgStack->count();
    if (count == 0)
        return;
    for (int n = 0; n < count; ++n) {
        int cur = cfgStack->currentIndex();
        // Going back from index 0 sets cur to count, so the step below lands on the last page.
        if (cur <= 0)
            cur = count;
        cfgStack->setCurrentIndex(cur - 1);
        if (!page(cur - 1)->skip)
            break;
    }
    updateStatic();
}

void ConfigManager::toFirstPage()
{
    if (csys->runtime.noPageChange || cfgStack->count() == 0)
        return;
    cfgStack->setCurrentIndex(0);
    updateStatic();
}

void ConfigManager::showPage(int index)
{
    if (index < 0 || index >= cfgStack->count())
        return;
    cfgStack->setCurrentIndex(index);
    updateStatic();
}

void ConfigManager::exitConfig()
{
    emit saveAndExit();
}

void ConfigManager::sendQuitApp()
{
    emit quitApp();
}

void ConfigManager::checkUSB()
{
    if (csys->runtime.usbConnected)
        csys->umountFlashDrive();
    csys->checkUSB();
}

void ConfigManager::fastUpdate() {}

void ConfigManager::slowUpdate()
{
    // Pending rebuilds also wait here until the configuration screen is visible.
    if (!isVisible())
        return;
    if (csys->runtime.loading)
        --csys->runtime.loading;

    // A rebuild put off while a dialog was open.
    if (!dialogOpen()) {
        // The profile comes first because its rebuild includes the body pages.
        if (pendingProfile)
            rebuildProfile();
        else if (pendingBody)
            rebuildBody();
    }

    if (cfgFrame *p = currentPage()) {
        if (csys->runtime.fullGuiRefresh) {
            csys->runtime.fullGuiRefresh = false;
            p->updateStatic();
        }
        p->update();
    }

    // A page that becomes skipped while it is shown stays up; the flag counts at the next page
    // change.
    if (cfgFrame *p = page(sprdPresetsPage))
        p->skip = csys->spreader.auger.preset.fixedMode == 0;
    if (cfgFrame *p = page(antiIcePage))
        p->skip = !SettingRows::offered(*csys, "cfg.liq.pm");

    if (loaded && csys->spreader.gen.bodyIndex != lastBody)
        updateBody();
}

void ConfigManager::updateStatic()
{
    if (cfgFrame *p = currentPage()) {
        p->updateStatic();
        p->update();
    }
}

bool ConfigManager::dialogOpen() const
{
    return csys->runtime.noPageChange || QApplication::activeModalWidget() != nullptr;
}

void ConfigManager::updateBody()
{
    if (!loaded)
        return;
    // Marked before the dialog test, so that a request made under an open dialog is picked up by a
    // later tick.
    pendingBody = true;
    if (!dialogOpen())
        rebuildBody();
}

void ConfigManager::profileLoaded()
{
    if (!loaded)
        return;
    pendingProfile = true;
    if (!dialogOpen())
        rebuildProfile();
}

void ConfigManager::rebuildBody()
{
    std::printf("UPDATE BODY\n");
    std::fflush(stdout);
    const int wanted = cfgStack->currentIndex();
    // Recorded even if the lock is then refused; from there pendingBody carries the retry.
    lastBody = csys->spreader.gen.bodyIndex;
    pendingBody = false;
    if (!csys->listLock.tryLock(LIST_LOCK_MS)) {
        // A load is swapping the lists: the old pages may point into the list
        // it freed, so skipped blank pages stand in until the next tick.
        pendingBody = true;
        placeBodyPages(nullptr);
        settleCurrent(wanted);
        return;
    }
    bindBodyPages();
    csys->listLock.unlock();
    settleCurrent(wanted);
}

void ConfigManager::bindBodyPages()
{
    // The list is never empty; an index past its end means the last body.
    size_t at = csys->spreader.gen.bodyIndex;
    // An index of 7 with three bodies becomes 2. For an empty list the subtraction wraps to a huge
    // number, but the call below then passes null and never uses it.
    if (at >= csys->body.size())
        at = csys->body.size() - 1;
    placeBodyPages(csys->body.empty() ? nullptr : &csys->body[at]);
}

void ConfigManager::placeBodyPages(Body *b)
{
    for (int n = 0; n < 2 && bodyCfgStart < cfgStack->count(); ++n) {
        // The same index is read on both turns, because removing the first page moves the second
        // down into its place. Pages behind them shift by two and return when the new pair is
        // inserted.
        QWidget *old = cfgStack->widget(bodyCfgStart);
        cfgStack->removeWidget(old);
        delete old;
    }
    cfgStack->insertWidget(bodyCfgStart, new body_c(b, 0, csys, this));
    cfgStack->insertWidget(bodyCfgStart + 1, new body_c(b, 1, csys, this));
}

void ConfigManager::rebuildProfile()
{
    // Kept from before the deletions, which can move the current index. An operator on a group
    // page gets the same index back if it still exists.
    const int wanted = cfgStack->currentIndex();
    pendingProfile = false;
    while (dynamicCfgStart < cfgStack->count()) {
        QWidget *old = cfgStack->widget(cfgStack->count() - 1);
        cfgStack->removeWidget(old);
        delete old;
    }
    // Every body page points into the list that the load replaced.
    rebuildBody();
    if (csys->listLock.tryLock(LIST_LOCK_MS)) {
        setupDynamicWindows();
        csys->listLock.unlock();
    } else {
        pendingProfile = true;
    }
    settleCurrent(wanted);
}

void ConfigManager::settleCurrent(int wanted)
{
    const int count = cfgStack->count();
    if (count == 0)
        return;
    if (wanted < 0)
        wanted = 0;
    // A shorter stack can leave the wanted page past the end; the first page is shown instead.
    if (wanted >= count)
        wanted = 0;
    cfgStack->setCurrentIndex(wanted);
    if (page(wanted)->skip) {
        nextPage();
        return;
    }
    if (isVisible())
        updateStatic();
}

int ConfigManager::pageCount() const
{
    return cfgStack->count();
}

int ConfigManager::currentIndex() const
{
    return cfgStack->currentIndex();
}

cfgFrame *ConfigManager::page(int index) const
{
    if (index < 0 || index >= cfgStack->count())
        return nullptr;
    // The cast relies on the stack being filled only with cfgFrame pages, through appendPage and
    // placeBodyPages.
    return static_cast<cfgFrame *>(cfgStack->widget(index));
}

cfgFrame *ConfigManager::currentPage() const
{
    return page(cfgStack->currentIndex());
}
